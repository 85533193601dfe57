#pragma once
// Per-pixel diagnostics of the software rasterizer: outcome counters for the
// textured primitives of one texture, and the record of every write to one
// traced pixel. Both are process-wide objects with one default instance.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// While one lives on a thread, that thread's pixels are neither counted nor
// traced: the parallel check draws each batch a second time, and its pixels
// were counted and traced the first time.
class GsPixelDiagnosticsPause {
 public:
  GsPixelDiagnosticsPause();
  ~GsPixelDiagnosticsPause();
  GsPixelDiagnosticsPause(const GsPixelDiagnosticsPause&) = delete;
  GsPixelDiagnosticsPause& operator=(const GsPixelDiagnosticsPause&) = delete;
  static bool active();

 private:
  bool wasActive_;
};

enum class GsPixelOutcome { kScissor, kAlphaMask, kDate, kZFail, kWritten };

class GsPixelStatistics {
 public:
  // Counts one outcome and prints the totals whenever they reach a multiple of 4096.
  void count(GsPixelOutcome outcome, int64_t tbp);
  uint64_t value(GsPixelOutcome outcome) const;
  static GsPixelStatistics& process();

 private:
  std::atomic<uint64_t> counters_[5] = {};
};

struct GsPixelTraceEntry {
  uint32_t FBP = 0;
  uint8_t type = 0, TME = 0, ABE = 0;
  uint32_t TBP0 = 0;
  uint8_t TPSM = 0;
  uint16_t textureWidth = 0, textureHeight = 0;
  uint8_t TFX = 0, TCC = 0, CPSM = 0, CSA = 0;
  uint32_t alphaWord = 0;  // FIX << 8 | ALPHA bits 0-7
  uint32_t test = 0;       // TEST bits 0-31
  uint32_t z = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0, fog = 0;
  uint32_t before = 0, after = 0;  // frame pixel as read with the frame PSM
};

class GsPixelTraceList {
 public:
  // Appends an entry; past 4096 entries the oldest 2048 are dropped first.
  void append(const GsPixelTraceEntry& entry);
  std::vector<GsPixelTraceEntry> entries() const;
  // The report half, run when a picture is shown: reads pixel (x, y) and the
  // reference pixel (320, 120) of the displayed frame (as PSMCT32, block
  // pointer fbp x 32, width fbw with 0 as 1) from vram, and when the
  // reference is bright, the traced pixel black and a textured write to that
  // frame is on record, prints the last writes to it (at most four reports a
  // list). The frame's entries are then dropped, reported or not.
  void reportDisplayedPixel(const uint8_t* vram, uint32_t fbp, uint32_t fbw, int32_t x, int32_t y);
  uint32_t reportsPrinted() const;
  std::mutex& mutex() { return mutex_; }
  // Caller holds mutex().
  std::vector<GsPixelTraceEntry>& lockedEntries() { return entries_; }
  static GsPixelTraceList& process();

 private:
  mutable std::mutex mutex_;
  std::vector<GsPixelTraceEntry> entries_;
  uint32_t reports_ = 0;
};
