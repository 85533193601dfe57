// The intrman library: interrupt handlers, the per-interrupt enables and the
// CPU's interrupt enable (I_CTRL, kept in IOP memory with I_STAT and I_MASK).
// Guest code is never interrupted asynchronously: the emulator's run loop
// raises an interrupt with dispatchInterrupt, which runs the handler as a
// nested guest call. While I_CTRL is 0 (CpuSuspendIntr, CpuDisableIntr) the
// emulator holds its timed interrupts, timer events and deferred callbacks
// and delivers them once interrupts are enabled again.
// Runs on the thread that runs the emulator; no locks of its own.
#pragma once

#include <cstdint>
#include <map>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopGuestExecutor;
class IopMemory;

inline constexpr uint32_t kIopHandlerBudget = 100'000;

struct IopInterruptHandler {
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
};

class IopInterruptState {
public:
    explicit IopInterruptState(IopMemory& memory) : memory_(memory) {}

    void resetInterrupts();

    bool intrmanHle(uint32_t function, IopCpuContext& context, IopGuestExecutor& executor);
    // Runs the handler of an enabled interrupt; false when it is not enabled
    // or has no handler.
    bool dispatchInterrupt(int32_t interrupt, IopGuestExecutor& executor);
    // I_CTRL: whether the CPU takes interrupts now.
    bool interruptsEnabled() const;

    bool isEnabled(int32_t interrupt) const;
    const IopInterruptHandler* handler(int32_t interrupt) const;

private:
    IopMemory& memory_;
    std::map<int32_t, IopInterruptHandler> handlers_;
    std::map<int32_t, bool> enabled_;
};

}  // namespace kiln::iop::detail
