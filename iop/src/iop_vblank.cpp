/*
 * Handles the guest's vblank calls: waits give delayCurrentThread an absolute cycle count worked
 * out from now, while the register and release calls only report success.
 */
#include "kiln/iop/detail/iop_vblank.h"

#include "kiln/iop/detail/iop_thread_manager.h"

namespace kiln::iop::detail {

uint64_t nextVblankStart(uint64_t now) {
    // Strictly later than now: a call exactly on a frame start waits a whole frame.
    return (now / kIopCyclesPerFrame + 1) * kIopCyclesPerFrame;
}

uint64_t nextVblankEnd(uint64_t now) {
    // Before the first end, the subtraction below would wrap.
    if (now < kIopVblankEndOffset) return kIopVblankEndOffset;
    return ((now - kIopVblankEndOffset) / kIopCyclesPerFrame + 1) * kIopCyclesPerFrame + kIopVblankEndOffset;
}

bool vblankHle(uint32_t function, IopCpuContext& context, uint64_t now, IopThreadManager& threads) {
    switch (function) {
    case 4:
    case 6:  // WaitVblankStart, WaitVblank
        threads.delayCurrentThread(nextVblankStart(now), context);
        break;
    case 5:
    case 7:  // WaitVblankEnd, WaitNonVblank
        threads.delayCurrentThread(nextVblankEnd(now), context);
        break;
    case 8:
    case 9: break;  // RegisterVblankHandler, ReleaseVblankHandler
    default: return false;
    }
    // Not reached for an unknown function, which leaves the context untouched.
    context.gpr[kRegV0] = 0;
    return true;
}

}  // namespace kiln::iop::detail
