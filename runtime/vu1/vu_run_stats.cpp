/*
 * Builds the process-wide statistics on first use, rations the cut-off reports and copies the
 * native run counters for readers.
 */
#include "vu_run_stats.h"

#include <cstdlib>

VuRunStatistics& VuRunStatistics::instance() {
  static VuRunStatistics stats([] {
    const char* text = std::getenv("BMQAC_VULOG");
    return text ? std::atol(text) : 0L;
  }());
  return stats;
}

bool VuRunStatistics::takeCutoffReport() {
  long printed = cutoffReportsPrinted_.load(std::memory_order_relaxed);
  while (printed < cutoffReportLimit_) {
    // A failed exchange reloads printed, so the limit is tested again before each retry; limit 2
    // grants two calls in total.
    if (cutoffReportsPrinted_.compare_exchange_weak(printed, printed + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

NativeRunCounts VuRunStatistics::nativeCounts() const {
  NativeRunCounts c;
  // The loads are separate, so the five values need not belong to one instant.
  c.ended = native.ended.load(std::memory_order_relaxed);
  c.bailed = native.bailed.load(std::memory_order_relaxed);
  c.unknown = native.unknown.load(std::memory_order_relaxed);
  c.compared = native.compared.load(std::memory_order_relaxed);
  c.mismatched = native.mismatched.load(std::memory_order_relaxed);
  return c;
}

NativeRunCounts vu1NativeStats() { return VuRunStatistics::instance().nativeCounts(); }
