// The inline-charge window of generated code (EeInlineCharges in
// ps2_recompiled.h): opened after a charge the scheduler answered false,
// settled and closed before anything else of the runtime runs.
#include <xmmintrin.h>

#include <algorithm>

#include "dispatch_signals.h"
#include "dispatch_switches.h"
#include "dispatch_trace.h"
#include "ps2_runtime.h"

namespace {

// Keeps the 64-bit conversion of ee_detail::inlineChargeCycles far from the
// point where the scheduler's 32-bit arithmetic would wrap, for conversions
// of up to 64 cycles per eight instructions.
constexpr uint64_t kLargestWindow = uint64_t{1} << 28;
constexpr uint32_t kLargestInlineCyclesPerEight = 64;
constexpr unsigned kRoundTowardZero = 0x6000;  // MXCSR RC

}  // namespace

void PS2Runtime::openInlineCharges() {
  if (eeScheduler == nullptr) return;
  // Generated code reads the leave request only where the runtime keeps it.
  const uint32_t perEight = eeScheduler->cyclesPerEightInstructions();
  if (eeScheduler->leaveFlag() != &leaveNow || perEight == 0 || perEight > kLargestInlineCyclesPerEight) return;
  const uint64_t quiet = std::min(eeScheduler->quietCycles(), kLargestWindow);
  // A charge is at least one cycle and must stay below the window.
  if (quiet < 2) return;

  const DispatchSwitches& switches = dispatchSwitches();
  const bool profiled = profile_->enabled();
  // A poll that finds the rounding field as it keeps it writes nothing; the
  // field then stays so until code other than generated code runs, which
  // closes the window first.
  const bool roundingHeld = !switches.eeChop || (_mm_getcsr() & kRoundTowardZero) == kRoundTowardZero;
  const bool hookMayFire = hookTable->count() > 0 && vif1JobPending();
  pollsInline = !switches.legacyCharging && !switches.fpTrap && !profiled && !hookMayFire && roundingHeld;
  backEdgesInline = pollsInline && perEight == kBackEdgeCyclesPerEight;
  const bool callsCharge = !switches.legacyCharging && !switches.frameStats && !switches.callLog && !profiled;
  callsInline = 0;
  if (callsCharge) {
    callsInline = kCallsCharge;
    // Generated code calls the functions of its own table directly.
    if (pcTable == &processGuestPcTable()) callsInline |= kCallsDirect;
  }
  if (!pollsInline && callsInline == 0) return;

  tableBase = pcTable->base();
  tableSlotCount = pcTable->attached() ? pcTable->slotCount() : 0u;
  tableSlots = pcTable->slots();
  lookupTrace = &dispatchTraceOfThisThread();
  cyclesPerEight = perEight;
  if (countTableRate != perEight) {
    for (uint32_t n = 0; n + 1 < kCountTable; ++n) cyclesOfCount[n] = static_cast<uint32_t>(ee_detail::inlineChargeCycles(n, perEight));
    cyclesOfCount[kCountTable - 1] = UINT32_MAX;
    countTableRate = perEight;
  }
  cyclesLeft = static_cast<uint32_t>(quiet);
  windowCycles = cyclesLeft;
}

void PS2Runtime::settleInlineCharges() {
  const uint32_t deferred = windowCycles - cyclesLeft;
  cyclesLeft = 0;
  windowCycles = 0;
  pollsInline = false;
  backEdgesInline = false;
  callsInline = 0;
  if (deferred != 0 && eeScheduler != nullptr) eeScheduler->chargeQuietCycles(deferred);
}
