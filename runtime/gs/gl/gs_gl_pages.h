#pragma once
// Local memory by 8 KiB pages, as the OpenGL backend tracks it: the pages a
// rectangle of a buffer reaches, the per-page write counters that the texture
// cache revalidates against, and the exact pages a write touched.

#include <array>
#include <bitset>
#include <cstdint>

constexpr uint32_t kGsPageCount = 512;

struct GsPageSize {
  uint32_t width = 64, height = 32;
};

// Page size in pixels of a PSM: 64 x 32 for the 32- and 24-bit formats and the
// formats that live in 32-bit words, 64 x 64 for the 16-bit ones, 128 x 64 for
// PSMT8 and 128 x 128 for PSMT4.
GsPageSize gsPageSize(uint32_t psm);

// An inclusive page range.
struct GsPageSpan {
  uint32_t first = 0, last = 0;
  bool overlaps(const GsPageSpan& o) const { return first <= o.last && o.first <= last; }
};

// The pages a rectangle of the buffer at block pointer bp (64-word blocks),
// width bw (64-pixel units) and psm may reach. The last page lies one page row
// beyond the rectangle's own, plus the page columns x + w reaches; both ends
// are capped at 511.
GsPageSpan gsPageRange(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// The pages a write to that rectangle really touches (wrapping at 4 MiB), with
// the next page as well for a block pointer inside a page.
using GsPageSet = std::bitset<kGsPageCount>;
GsPageSet gsTouchedPages(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// One counter per page and a generation that moves once per counted write.
class GsPageCounters {
 public:
  // One write event over the span: the generation and every counter in it move.
  void mark(const GsPageSpan& span);
  // A single pixel write at block pointer bp: the page of bp and the one after it.
  void markPixelWrite(uint32_t bp);
  // Sum of the counters first..last; 0 when last < first.
  uint64_t sum(uint32_t first, uint32_t last) const;
  uint64_t generation() const { return generation_; }
  uint32_t counter(uint32_t page) const { return counters_[page]; }

 private:
  std::array<uint32_t, kGsPageCount> counters_{};
  uint64_t generation_ = 1;
};
