// The loop poll: generated code calls it at every taken back edge, with the
// loop head already stored as the pc and the pending count taken.
#include <xmmintrin.h>

#include "dispatch_signals.h"
#include "dispatch_switches.h"
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kLegacyPollCharge = 32;
constexpr unsigned kRoundingField = 0x6000;      // MXCSR RC; 0x6000 rounds toward zero
constexpr unsigned kTrapMasks = (1u << 7) | (1u << 9);  // invalid operation, divide by zero
constexpr unsigned kUnmaskTrapsKeep = 0xFFFFFD40u;      // clears both masks and the six flags

// Guest floats round toward zero. Other code on the game thread (host
// libraries, a handler) may have changed the mode since the last poll; only
// a change is written back, since loading MXCSR is costly.
void keepRoundTowardZero() {
  const unsigned csr = _mm_getcsr();
  if ((csr & kRoundingField) != kRoundingField) _mm_setcsr(csr | kRoundingField);
}

// A float trap masks traps again on the thread that took it; the next poll
// unmasks them so that the next fault is seen too.
void keepFloatTrapsUnmasked() {
  const unsigned csr = _mm_getcsr();
  if ((csr & kTrapMasks) != 0) _mm_setcsr(csr & kUnmaskTrapsKeep);
}

}  // namespace

bool PS2Runtime::loopPoll(uint32_t instructions) {
  closeInlineCharges();
  const DispatchSwitches& switches = dispatchSwitches();
  if (switches.eeChop) keepRoundTowardZero();
  if (switches.fpTrap) keepFloatTrapsUnmasked();

  // The pc seen here is that of the context that last went through the
  // dispatcher, which is the polling loop's own while it runs on that
  // context.
  R5900Context* last = lastDispatchContext();
  if (last != nullptr && hookTable->count() > 0) {
    const uint32_t pc = last->pc;
    for (int i = 0; i < hookTable->count(); ++i) {
      const PcHook& hook = hookTable->at(i);
      if (hook.pc != pc || !vif1JobPending()) continue;
      if (!hook.predicate(ps2Memory.rdram())) continue;
      // The loop only spins until the VIF1 job is done: wait for it here and
      // let the scheduler run the thread again afterwards.
      waitVif1Idle();
      if (eeScheduler != nullptr) eeScheduler->chargeGuestCycles(instructions);
      setYieldPending();
      return true;
    }
  }
  if (last != nullptr) profile_->charge(last->pc, instructions);
  if (eeScheduler == nullptr) return false;
  const bool leave = eeScheduler->chargeGuestCycles(switches.legacyCharging ? kLegacyPollCharge : instructions);
  if (!leave) openInlineCharges();
  return leave;
}
