/*
 * Reads the kernel's switches from the environment and keeps one copy for the process.
 */
#include "ee_kernel_switches.h"

#include <cstdlib>
#include <cstring>

#include "dispatch_switches.h"
#include "ps2_recompiled.h"

// Generated back edges charge inline only at their own rate; at the default
// one they must.
static_assert(EeKernelSwitches{}.cyclesPerEightInstructions == EeInlineCharges::kBackEdgeCyclesPerEight);

EeKernelSwitches readEeKernelSwitches() {
  EeKernelSwitches s;
  if (const char* cpi = std::getenv("BMQAC_CPI")) s.cyclesPerEightInstructions = static_cast<uint32_t>(std::atoi(cpi));
  // Only an exact match turns pacing off; an empty or different value leaves it on.
  if (const char* clock = std::getenv("BMQAC_VBLANKCLOCK")) s.vblankPacing = std::strcmp(clock, "cycles") != 0;
  const DispatchSwitches& dispatch = dispatchSwitches();
  s.legacyCharging = dispatch.legacyCharging;
  s.frameStats = dispatch.frameStats;
  return s;
}

const EeKernelSwitches& eeKernelSwitches() {
  // Initialized once even if threads race here.
  static const EeKernelSwitches switches = readEeKernelSwitches();
  return switches;
}
