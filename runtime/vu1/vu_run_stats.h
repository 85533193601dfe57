#pragma once
// Process-wide run statistics of the vector units, read by the developer
// tools from another thread.

#include <array>
#include <atomic>
#include <cstdint>

struct Vu1RunCounters {
  std::atomic<uint64_t> runsEnded{0};
  std::atomic<uint64_t> runsCutOff{0};
  std::atomic<uint64_t> lastStart{0};
};

class VuRunStatistics {
 public:
  static constexpr uint32_t kHistogramSize = 2048;

  // The default instance takes its cut-off report limit from BMQAC_VULOG.
  static VuRunStatistics& instance();
  explicit VuRunStatistics(long cutoffReportLimit) : cutoffReportLimit_(cutoffReportLimit) {}

  Vu1RunCounters counters;
  // MSCNT starts, indexed by (TPC / 8) modulo 2048.
  std::array<std::atomic<uint32_t>, kHistogramSize> continueStarts{};
  std::atomic<uint64_t> interpreterKicks{0};

  // True while fewer cut-off reports than allowed have been printed; counts one.
  bool takeCutoffReport();

 private:
  long cutoffReportLimit_;
  std::atomic<long> cutoffReportsPrinted_{0};
};
