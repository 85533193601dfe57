// Frame statistics of the scheduler (BMQAC_FRAMESTATS): running totals kept
// by the charge path and the loop, and what the per-frame report remembers
// between two reports.
#pragma once

#include <array>
#include <cstdint>

struct EeFrameCounters {
  uint64_t cyclesCharged = 0;
  uint64_t idleSkipCycles = 0;
  uint64_t eightUnitCycles = 0;  // cycles charged in 8-instruction units ("calls")
  uint64_t checkpointCharges = 0;
  uint64_t checkpointCycles = 0;
  int64_t paceWaitNs = 0;
  int64_t vif1WaitNs = 0;
  int64_t idleWaitNs = 0;
  uint64_t dispatches = 0;
  uint64_t abandonedDispatches = 0;
};

struct EeFrameReportState {
  bool havePrevious = false;
  uint64_t vblankCount = 0;
  EeFrameCounters totals;
  uint64_t gsWaitNs = 0;
  int64_t hostTime = 0;
  uint64_t reports = 0;
  std::array<uint64_t, 8> histogram{};  // bins 1..7 used (7 = 7 or more)
  uint64_t twoVblankFrames = 0;
  double twoVblankEe = 0, twoVblankIdleSkips = 0, twoVblankCalls = 0, twoVblankIdleMs = 0;
  uint64_t checkpointChargesSince = 0;
  uint64_t checkpointCyclesSince = 0;
};
