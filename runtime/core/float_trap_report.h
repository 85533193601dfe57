// The float-trap report of BMQAC_FPTRAP: with invalid-operation and
// divide-by-zero traps unmasked on the game thread (the loop poll does that),
// each trap reaches the SIGFPE handler, which masks the traps again on the
// trapping thread and hands the trap here. At most two reports per guest pc
// and 600 in all.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/float_trap.h"

class FloatTrapReport {
 public:
  static constexpr int kReportLimit = 600;
  static constexpr int kReportsPerPc = 2;

  // The process's report, which the SIGFPE handler feeds.
  static FloatTrapReport& processDefault();

  // Counts the trap at the guest pc and, within the limits, writes
  // "[fptrap] %.1fs %s at guest pc %08x in %s (mxcsr %04lx)". The kind comes
  // from the saved MXCSR's flags: invalid operation first, then division by
  // zero.
  void report(const kiln::platform::FloatTrapEvent& event, uint32_t guestPc, std::FILE* out);

  int reportsPrinted() const;
  int trapsAt(uint32_t guestPc) const;

  // "invalid (NaN)", "divide by zero" or "float trap" for a saved MXCSR.
  static const char* kindOf(uint32_t mxcsr);

 private:
  mutable std::mutex mutex_;
  int reports_ = 0;
  std::unordered_map<uint32_t, int> countsByPc_;
  std::chrono::steady_clock::time_point timeBase_;
};

// Installs the SIGFPE handler with the process's report (BMQAC_FPTRAP) and
// writes "[fptrap] float traps on (EE thread)". False when the handler
// cannot be installed.
bool installFloatTrapReport();
