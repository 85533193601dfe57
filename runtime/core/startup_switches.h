// The process-wide switches and start times that are fixed before main runs.
// Each switch is read once, by the static initialiser in
// startup_switches.cpp, into the unit that consults it; this record keeps
// what was found. A variable counts as set when it exists, whatever its
// value ("0" and "" included), unless a switch names a value.
//
//   BMQAC_MOVIELOG     set: the movie player writes its "[movie]" lines
//   BMQAC_FPTRAP       set: float-trap reports (the SIGFPE handler is installed)
//   BMQAC_FRAMESTATS   set: the scheduler's frame statistics and the
//                      dispatcher's per-pair call counts
//   BMQAC_VBLANKCLOCK  exactly "cycles": vertical blanks follow EE cycles alone
//   BMQAC_VIF1_STATS   set: the VIF1 worker's statistics
// The native VU1 programs' switches (VU1C_NATIVE, BMQAC_VU1CAPTURE and the
// others, vu1_native_switches.h) are read here too, by vu1CaptureInit.
//
// The same initialiser installs the host shell's run-loop hooks (pacing,
// presentation, overlay, picture area) and keeps hidden runs on the
// performance cores (BMQAC_PCORES, KILN_HIDDEN).
#pragma once

#include <chrono>
#include <cstdint>

struct StartupSwitches {
  std::chrono::steady_clock::time_point diagStartTime;
  std::chrono::steady_clock::time_point vu1CaptureStartTime;
  std::chrono::steady_clock::time_point spriteLogStartTime;
  bool movieLogEnabled = false;
  bool fpTrapEnabled = false;
  bool frameStatsEnabled = false;
  uint8_t vblankClockMode = 1;  // 0: cycles alone, 1: cycles and the host clock
  bool callCountsEnabled = false;
  bool vif1StatsEnabled = false;
};

// What the static initialiser found (the same record for the whole process).
const StartupSwitches& startupSwitches();

// The switches as an environment lookup gives them, without side effects
// (tests); the start times are "now".
StartupSwitches readStartupSwitches(const char* (*lookup)(const char* name));
