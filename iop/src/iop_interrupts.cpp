/*
 * Emulates the intrman calls and runs the guest's interrupt handlers. Handlers and enable flags
 * sit in maps keyed by interrupt number, filled by intrmanHle and read by dispatchInterrupt. The
 * mask and the global enable bit also go to the emulated registers in IopMemory, where guest code
 * can read them.
 */
#include "kiln/iop/detail/iop_interrupts.h"

#include "kiln/iop/detail/iop_guest_executor.h"
#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

// Numbers outside 0 to 31 have no mask bit, and shifting by them would be undefined; their state
// is kept in enabled_ alone.
void setMaskBit(IopMemory& memory, int32_t interrupt, bool on) {
    if (interrupt < 0 || interrupt >= 32) return;
    uint32_t mask = memory.read32(kIopInterruptMask);
    uint32_t bit = 1u << interrupt;
    memory.write32(kIopInterruptMask, on ? (mask | bit) : (mask & ~bit));
}

}  // namespace

void IopInterruptState::resetInterrupts() {
    handlers_.clear();
    enabled_.clear();
}

bool IopInterruptState::interruptsEnabled() const {
    return (memory_.interruptControl() & 1) != 0;
}

// An interrupt that was never enabled has no entry and counts as disabled.
bool IopInterruptState::isEnabled(int32_t interrupt) const {
    auto found = enabled_.find(interrupt);
    return found != enabled_.end() && found->second;
}

const IopInterruptHandler* IopInterruptState::handler(int32_t interrupt) const {
    auto found = handlers_.find(interrupt);
    return found == handlers_.end() ? nullptr : &found->second;
}

bool IopInterruptState::intrmanHle(uint32_t function, IopCpuContext& context, IopGuestExecutor& executor) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    uint32_t a2 = context.gpr[kRegA2];
    uint32_t a3 = context.gpr[kRegA3];
    int32_t interrupt = static_cast<int32_t>(a0);
    uint32_t& v0 = context.gpr[kRegV0];
    switch (function) {
    case 4:  // RegisterIntrHandler(interrupt, mode, handler, argument)
        // A second registration replaces the first. The caller's gp is stored so the handler later
        // runs with its own module's gp.
        handlers_[interrupt] = {a2, a3, context.gpr[kRegGp]};
        v0 = 0;
        return true;
    case 5:  // ReleaseIntrHandler
        handlers_.erase(interrupt);
        v0 = 0;
        return true;
    case 6:  // EnableIntr
        enabled_[interrupt] = true;
        setMaskBit(memory_, interrupt, true);
        v0 = 0;
        return true;
    case 7:  // DisableIntr(interrupt, result)
        if (a1 != 0) memory_.write32(a1, a0);
        setMaskBit(memory_, interrupt, false);
        enabled_[interrupt] = false;
        v0 = 0;
        return true;
    case 8:  // CpuDisableIntr
        memory_.write32(kIopInterruptControl, 0);
        v0 = 0;
        return true;
    case 9:  // CpuEnableIntr
        memory_.write32(kIopInterruptControl, 1);
        v0 = 0;
        return true;
    case 14:  // CpuInvokeInKmode(function, a, b, c)
        v0 = a0 == 0 ? 0 : executor.callGuestFunctionBudgeted(a0, a1, a2, a3, 0, context.gpr[kRegGp],
                                                               kIopHandlerBudget);
        return true;
    case 17:  // CpuSuspendIntr(state)
        // The old state must be saved before the bit is cleared, or the guest would read back 0.
        // In nested use the inner suspend saves 0, so its resume leaves interrupts off until the
        // outer one.
        if (a0 != 0) memory_.write32(a0, memory_.interruptControl());
        memory_.write32(kIopInterruptControl, 0);
        v0 = 0;
        return true;
    case 18:  // CpuResumeIntr(state)
        // a0 is the saved state itself here, not a pointer to it as in CpuSuspendIntr.
        memory_.write32(kIopInterruptControl, a0 != 0 ? 1 : 0);
        v0 = 0;
        return true;
    case 3:
    case 15:
    case 16:
    case 23:
    case 24:
    case 25:
    case 28:
    case 30: v0 = 0; return true;
    default: return false;
    }
}

// False means nothing ran: the interrupt is disabled or has no handler. The global enable bit is
// not tested here, and the handler's result is dropped.
bool IopInterruptState::dispatchInterrupt(int32_t interrupt, IopGuestExecutor& executor) {
    const IopInterruptHandler* registered = handler(interrupt);
    if (!isEnabled(interrupt) || registered == nullptr || registered->handler == 0) return false;
    IopInterruptHandler call = *registered;  // the handler may release itself
    executor.callGuestFunctionBudgeted(call.handler, call.argument, 0, 0, 0, call.gp, kIopHandlerBudget);
    return true;
}

}  // namespace kiln::iop::detail
