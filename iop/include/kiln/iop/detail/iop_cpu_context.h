// Register state of one emulated IOP thread or guest call. Plain data: the
// interpreter, the emulator's step and the kernel-library emulation all read
// and write it directly.
#pragma once

#include <cstdint>

namespace kiln::iop::detail {

// General register numbers the emulator fills in or reads by name.
inline constexpr uint32_t kRegV0 = 2;
inline constexpr uint32_t kRegV1 = 3;
inline constexpr uint32_t kRegA0 = 4;
inline constexpr uint32_t kRegA1 = 5;
inline constexpr uint32_t kRegA2 = 6;
inline constexpr uint32_t kRegA3 = 7;
inline constexpr uint32_t kRegGp = 28;
inline constexpr uint32_t kRegSp = 29;
inline constexpr uint32_t kRegRa = 31;

// Coprocessor-0 registers with a meaning of their own.
inline constexpr uint32_t kCop0BadVAddr = 8;
inline constexpr uint32_t kCop0Status = 12;
inline constexpr uint32_t kCop0Cause = 13;
inline constexpr uint32_t kCop0Epc = 14;

inline constexpr uint32_t kStatusBev = 1u << 22;
inline constexpr uint32_t kCauseBranchDelay = 1u << 31;

struct IopCpuContext {
    uint32_t gpr[32] = {};
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t pc = 0;
    uint32_t cop0[32] = {};
    uint32_t pendingLoadRegister = 0;
    uint32_t pendingLoadValue = 0;
    bool loadPending = false;
    bool branchPending = false;
    uint32_t branchTarget = 0;
    bool halted = false;
    bool yieldRequested = false;
    bool exceptionRaised = false;
};

// Lands a load that is still in flight, as the next instruction would. Native
// code that takes over from guest code at an arbitrary point (an import call)
// must see the register the way the guest left it.
inline void commitPendingLoad(IopCpuContext& context) {
    if (context.loadPending && context.pendingLoadRegister != 0 && context.pendingLoadRegister < 32) {
        context.gpr[context.pendingLoadRegister] = context.pendingLoadValue;
    }
    context.loadPending = false;
}

}  // namespace kiln::iop::detail
