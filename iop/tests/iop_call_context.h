// The context a library handler is called with in tests: a0 to a3 from the
// first four arguments, any further ones on the stack at sp + 16 upwards (as
// o32 callers leave them), gp, and a marker in v0 to see whether it changed.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kiln/iop/detail/iop_cpu_context.h"
#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail::testing {

inline constexpr uint32_t kUnsetV0 = 0xDEADBEEF;

inline IopCpuContext callContext(std::initializer_list<uint32_t> arguments, uint32_t gp = 0,
                                 IopMemory* memory = nullptr, uint32_t sp = 0) {
    IopCpuContext context;
    context.gpr[kRegSp] = sp;
    context.gpr[kRegGp] = gp;
    context.gpr[kRegV0] = kUnsetV0;
    uint32_t slot = 0;
    for (uint32_t argument : arguments) {
        if (slot < 4) {
            context.gpr[kRegA0 + slot] = argument;
        } else if (memory != nullptr) {
            memory->write32(sp + 4 * slot, argument);
        }
        ++slot;
    }
    return context;
}

}  // namespace kiln::iop::detail::testing
