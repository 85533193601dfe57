#pragma once
// Counters of the worker-thread GS backend's synchronous calls and transfer
// starts (BMQAC_GS_THREAD_STATS), in one process-wide block with one default
// instance. (The graphics library's frame swaps are counted by the kernel's
// guestFrameSwapCount.)

#include <atomic>
#include <cstdint>
#include <string>

class GsThreadStats {
 public:
  enum Counter {
    kPresent,
    kClear,
    kLocalToHostRead,
    kPixelRead,
    kTransferHostToLocal,
    kTransferLocalToHost,
    kTransferLocalToLocal,
    kTransferIdle,
    kCounterCount,
  };

  explicit GsThreadStats(bool enabled) : enabled_(enabled) {}

  // Counts when enabled, and prints the line when the counter reaches a
  // multiple of 600 or, for any counter but present, while it is at most 3.
  void count(Counter counter);
  uint64_t value(Counter counter) const { return counters_[counter].load(std::memory_order_relaxed); }
  bool enabled() const { return enabled_; }
  std::string formatLine() const;

  // The process's block, enabled by BMQAC_GS_THREAD_STATS (read once).
  static GsThreadStats& process();

 private:
  const bool enabled_;
  std::atomic<uint64_t> counters_[kCounterCount] = {};
};

inline GsThreadStats& gsThreadStats() { return GsThreadStats::process(); }
