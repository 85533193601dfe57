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
    if (cutoffReportsPrinted_.compare_exchange_weak(printed, printed + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}
