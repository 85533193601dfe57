/*
 * Maps pixel rectangles in GS memory to 8 KB pages and counts the writes to each page. gsPageRange
 * gives one contiguous span that may include untouched pages, while gsTouchedPages names the
 * individual pages. A user can keep a sum over a span and compare it later, since marking only
 * raises counters.
 */
#include "gs_gl_pages.h"

#include <algorithm>

#include "gs_psm.h"

GsPageSize gsPageSize(uint32_t psm) {
  switch (psm) {
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: return {64, 64};
    case PSMT8: return {128, 64};
    case PSMT4: return {128, 128};
    default: return {64, 32};
  }
}

namespace {

// A width of 10 is 640 pixels: 10 pages in PSMCT32, 5 in PSMT8. Width 1 in PSMT8 would give 0 and
// is raised to 1.
uint32_t pagesPerRow(uint32_t bw, const GsPageSize& page) {
  return std::max<uint32_t>(std::max<uint32_t>(bw, 1) * 64 / page.width, 1);
}

uint32_t capPage(uint64_t page) { return uint32_t(std::min<uint64_t>(page, kGsPageCount - 1)); }

}  // namespace

GsPageSpan gsPageRange(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const GsPageSize page = gsPageSize(psm);
  const uint64_t perRow = pagesPerRow(bw, page);
  const uint64_t base = bp / 32;
  const uint64_t first = base + perRow * (y / page.height);
  // An upper bound: a 640x32 PSMCT32 area at 0 with width 10 touches pages 0 to 9 but yields 0 to
  // 20.
  const uint64_t last = base + perRow * ((uint64_t(std::max<uint32_t>(h, 1)) + y - 1) / page.height + 1) +
                        (uint64_t(w) + x + page.width - 1) / page.width;
  return {capPage(first), capPage(last)};
}

GsPageSet gsTouchedPages(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  GsPageSet pages;
  if (w == 0 || h == 0) return pages;
  const GsPageSize page = gsPageSize(psm);
  const uint32_t perRow = pagesPerRow(bw, page);
  const uint32_t base = bp / 32;
  // A base inside a page makes each piece spill into the next one: bp 40 puts column 0 in pages 1
  // and 2.
  const bool straddles = bp % 32 != 0;
  for (uint32_t row = y / page.height; row <= (y + h - 1) / page.height; ++row)
    for (uint32_t column = x / page.width; column <= (x + w - 1) / page.width; ++column) {
      const uint32_t p = base + row * perRow + column;
      // Wraps past the end of memory, where gsPageRange caps.
      pages.set(p % kGsPageCount);
      if (straddles) pages.set((p + 1) % kGsPageCount);
    }
  return pages;
}

void GsPageCounters::mark(const GsPageSpan& span) {
  ++generation_;
  for (uint32_t p = span.first; p <= span.last && p < kGsPageCount; ++p) ++counters_[p];
}

void GsPageCounters::markPixelWrite(uint32_t bp) {
  ++generation_;
  const uint32_t page = std::min<uint32_t>(bp / 32, kGsPageCount - 1);
  ++counters_[page];
  // On the last page both increments hit the same counter.
  ++counters_[std::min<uint32_t>(page + 1, kGsPageCount - 1)];
}

uint64_t GsPageCounters::sum(uint32_t first, uint32_t last) const {
  uint64_t total = 0;
  for (uint32_t p = first; p <= last && p < kGsPageCount; ++p) total += counters_[p];
  return total;
}
