#include "gs_pixel_diagnostics.h"

#include <cstdio>

void GsPixelStatistics::count(GsPixelOutcome outcome, int64_t tbp) {
  counters_[int(outcome)].fetch_add(1, std::memory_order_relaxed);
  uint64_t v[5];
  uint64_t sum = 0;
  for (int i = 0; i < 5; ++i) sum += (v[i] = counters_[i].load(std::memory_order_relaxed));
  if (sum % 4096 == 0) {
    std::fprintf(stderr, "[pix] tbp=%ld scissor=%llu alphamask=%llu date=%llu zfail=%llu written=%llu\n", long(tbp),
                 (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2],
                 (unsigned long long)v[3], (unsigned long long)v[4]);
  }
}

uint64_t GsPixelStatistics::value(GsPixelOutcome outcome) const {
  return counters_[int(outcome)].load(std::memory_order_relaxed);
}

GsPixelStatistics& GsPixelStatistics::process() {
  static GsPixelStatistics stats;
  return stats;
}

void GsPixelTraceList::append(const GsPixelTraceEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() > 4096) entries_.erase(entries_.begin(), entries_.begin() + 2048);
  entries_.push_back(entry);
}

std::vector<GsPixelTraceEntry> GsPixelTraceList::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

GsPixelTraceList& GsPixelTraceList::process() {
  static GsPixelTraceList list;
  return list;
}
