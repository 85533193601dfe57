// Environment switches of the call dispatcher and the loop poll, read once
// per process on first use.
//
//   BMQAC_CYCLES=legacy  exactly "legacy": flat charges (8 per dispatch, 32
//                        per poll) instead of the counted instructions
//   BMQAC_CALLLOG        comma-separated hexadecimal targets whose calls are
//                        logged as "[call]" lines
//   BMQAC_EECHOP         on unless it begins with '0': the poll keeps the
//                        game thread in round-toward-zero
//   BMQAC_CYCPROF        present: the per-pc instruction profile is on
//   BMQAC_FPTRAP         present: the poll unmasks invalid-operation and
//                        divide-by-zero traps on the game thread
//   BMQAC_FRAMESTATS     present: dispatches are counted per (from, to) pair
#pragma once

#include <optional>
#include <string>

struct DispatchSwitches {
  bool legacyCharging = false;
  std::optional<std::string> callLog;
  bool eeChop = true;
  bool cycleProfile = false;
  bool fpTrap = false;
  bool frameStats = false;
};

// The switches as the environment gives them now.
DispatchSwitches readDispatchSwitches();

// The process's switches: readDispatchSwitches() on the first call, the same
// values afterwards.
const DispatchSwitches& dispatchSwitches();
