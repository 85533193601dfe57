// Runs an IOP guest function to completion on behalf of native code (the
// kernel-library emulation's interrupt, timer and RPC server callbacks).
#pragma once

#include <cstdint>

namespace kiln::iop::detail {

inline constexpr uint32_t kDefaultGuestCallBudget = 2'000'000;

class IopGuestExecutor {
public:
    virtual ~IopGuestExecutor() = default;

    // v0 of the called function, after at most kDefaultGuestCallBudget instructions.
    virtual uint32_t callGuestFunction(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                       uint32_t gp) = 0;
    virtual uint32_t callGuestFunctionBudgeted(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2,
                                               uint32_t a3, uint32_t gp, uint32_t instructionBudget) = 0;
};

}  // namespace kiln::iop::detail
