// Environment switches of the EE kernel, read once per process.
//
//   BMQAC_CPI          guest cycles per eight instructions, atoi of the value,
//                      default 6
//   BMQAC_VBLANKCLOCK  exactly "cycles": vertical blanks follow guest cycles
//                      alone and the game thread waits at each one for its host
//                      deadline; otherwise they also wait for the host clock
//   BMQAC_CYCLES       exactly "legacy": every dispatch charges 8 (shared with
//                      the dispatcher)
//   BMQAC_FRAMESTATS   present: the scheduler keeps and prints frame
//                      statistics (shared with the dispatcher)
#pragma once

#include <cstdint>

struct EeKernelSwitches {
  uint32_t cyclesPerEightInstructions = 6;
  bool vblankPacing = true;
  bool legacyCharging = false;
  bool frameStats = false;
};

// The switches as the environment gives them now.
EeKernelSwitches readEeKernelSwitches();

// The process's switches: read on first use, the same values afterwards.
const EeKernelSwitches& eeKernelSwitches();
