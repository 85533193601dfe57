#pragma once
// Process-wide run statistics of the vector units, read by the developer
// tools from another thread.

#include <array>
#include <atomic>
#include <cstdint>

// One more in a counter. Each counter has one writer at a time, the thread
// that runs VU1 (the unit counted; its runs take turns on the VIF1 worker and
// the game thread), so a load and a store do it: the lock of an atomic add
// would cost a short native run a fifth of its time. Readers on other
// threads see whole values.
template <typename T>
inline void vuCountOne(std::atomic<T>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Runs of native programs. The check mode (vu1_native_check.h) adds the
// runs it compared and the mismatches it found.
struct NativeRunStats {
  std::atomic<uint64_t> ended{0};
  std::atomic<uint64_t> bailed{0};
  std::atomic<uint64_t> unknown{0};  // runs for which no program matches micro memory
  std::atomic<uint64_t> compared{0};
  std::atomic<uint64_t> mismatched{0};
};

// A copy of the five counts, in that order.
struct NativeRunCounts {
  uint64_t ended = 0;
  uint64_t bailed = 0;
  uint64_t unknown = 0;
  uint64_t compared = 0;
  uint64_t mismatched = 0;
};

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
  NativeRunStats native;

  NativeRunCounts nativeCounts() const;

  // True while fewer cut-off reports than allowed have been printed; counts one.
  bool takeCutoffReport();

 private:
  long cutoffReportLimit_;
  std::atomic<long> cutoffReportsPrinted_{0};
};

// The process's native run counts.
NativeRunCounts vu1NativeStats();
