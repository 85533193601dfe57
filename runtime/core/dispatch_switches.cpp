/*
 * Turns the environment into one DispatchSwitches value, cached on first use, so later changes to
 * the variables reach only direct callers of readDispatchSwitches.
 */
#include "dispatch_switches.h"

#include <cstdlib>
#include <cstring>

DispatchSwitches readDispatchSwitches() {
  DispatchSwitches s;
  const char* cycles = std::getenv("BMQAC_CYCLES");
  s.legacyCharging = cycles != nullptr && std::strcmp(cycles, "legacy") == 0;
  if (const char* log = std::getenv("BMQAC_CALLLOG")) s.callLog = std::string(log);
  const char* chop = std::getenv("BMQAC_EECHOP");
  s.eeChop = !(chop != nullptr && chop[0] == '0');
  // These three test presence alone: even an empty value or "0" turns them on.
  s.cycleProfile = std::getenv("BMQAC_CYCPROF") != nullptr;
  s.fpTrap = std::getenv("BMQAC_FPTRAP") != nullptr;
  s.frameStats = std::getenv("BMQAC_FRAMESTATS") != nullptr;
  return s;
}

const DispatchSwitches& dispatchSwitches() {
  static const DispatchSwitches switches = readDispatchSwitches();
  return switches;
}
