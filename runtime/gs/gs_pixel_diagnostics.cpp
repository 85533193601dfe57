/*
 * Counts what became of drawn pixels and keeps a bounded list of traced writes. Pixels come in
 * through count and append, which do nothing while the calling thread is paused;
 * reportDisplayedPixel later inspects a shown frame, prints its latest entries if the traced pixel
 * came out dark, and drops them. The counters are atomics, while one mutex guards the list and its
 * report count.
 */
#include "gs_pixel_diagnostics.h"

#include <algorithm>
#include <cstdio>

#include "gs_local_memory.h"

namespace {
thread_local bool tPaused = false;
}  // namespace

// Saving the old flag lets pauses nest: the end of an inner one restores true, and the outermost
// one resumes counting.
GsPixelDiagnosticsPause::GsPixelDiagnosticsPause() : wasActive_(tPaused) { tPaused = true; }
GsPixelDiagnosticsPause::~GsPixelDiagnosticsPause() { tPaused = wasActive_; }
bool GsPixelDiagnosticsPause::active() { return tPaused; }

void GsPixelStatistics::count(GsPixelOutcome outcome, int64_t tbp) {
  if (GsPixelDiagnosticsPause::active()) return;
  // The outcome's number is the index, so the enumerators must stay in the order of the printed
  // labels.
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
  if (GsPixelDiagnosticsPause::active()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the push, so the list peaks at 4097; the next append cuts it to 2049 and leaves
  // 2050.
  if (entries_.size() > 4096) entries_.erase(entries_.begin(), entries_.begin() + 2048);
  entries_.push_back(entry);
}

std::vector<GsPixelTraceEntry> GsPixelTraceList::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

namespace {
uint32_t channelSum(uint32_t rgba) { return (rgba & 0xFF) + ((rgba >> 8) & 0xFF) + ((rgba >> 16) & 0xFF); }
}  // namespace

void GsPixelTraceList::reportDisplayedPixel(const uint8_t* vram, uint32_t fbp, uint32_t fbw, int32_t x, int32_t y) {
  if (!vram) return;
  const uint32_t width = fbw ? fbw : 1;
  const uint32_t traced = readPixel32(vram, fbp * 32, width, x, y);
  const uint32_t reference = readPixel32(vram, fbp * 32, width, 320, 120);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto ofFrame = [fbp](const GsPixelTraceEntry& e) { return e.FBP == fbp; };
  const bool textured =
      std::any_of(entries_.begin(), entries_.end(), [fbp](const GsPixelTraceEntry& e) { return e.FBP == fbp && e.TME; });
  // The sums cover three channels, so bright means averaging above 50 and black below 10;
  // 0x00404040 sums to 192 and is bright.
  if (channelSum(reference) > 150 && channelSum(traced) < 30 && textured && reports_ < 4) {
    ++reports_;
    std::fprintf(stderr, "[pixtrace] displayed fbp=%u pixel (%d,%d)=%08x is black; last writes to that buffer:\n", fbp,
                 x, y, traced);
    int printed = 0;
    // Newest first; entries of other frames are skipped without using up the 40.
    for (auto it = entries_.rbegin(); it != entries_.rend() && printed < 40; ++it) {
      if (!ofFrame(*it)) continue;
      ++printed;
      const GsPixelTraceEntry& e = *it;
      std::fprintf(stderr,
                   "  prim=%u tme=%u abe=%u tbp=%u tpsm=%u %ux%u tfx=%u tcc=%u cpsm=%u csa=%u alpha=%04x test=%05x "
                   "z=%08x src=%u,%u,%u,%u fog=%u  %08x -> %08x\n",
                   e.type, e.TME, e.ABE, e.TBP0, e.TPSM, e.textureWidth, e.textureHeight, e.TFX, e.TCC, e.CPSM, e.CSA,
                   e.alphaWord, e.test & 0x7FFFF, e.z, e.r, e.g, e.b, e.a, e.fog, e.before, e.after);
    }
  }
  // remove_if keeps the other entries in order, which the newest-first walk and the dropping of
  // the oldest rely on.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), ofFrame), entries_.end());
}

uint32_t GsPixelTraceList::reportsPrinted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

GsPixelTraceList& GsPixelTraceList::process() {
  static GsPixelTraceList list;
  return list;
}
