/*
 * Works out which pages and rows a primitive may touch, and uses that to decide what can be drawn
 * together. A draw context yields frame, depth and texture page ranges; accepts compares them with
 * the ranges the batch has gathered, and append widens those ranges. append does no checking
 * itself, so the caller must have had a yes from accepts or start with an empty batch. Separate
 * tests find a single primitive big enough to split by rows and bound the rows it can reach.
 */
#include "gs_deferred_batch.h"

#include <algorithm>

#include "gs_float_convert.h"
#include "gs_psm.h"

namespace {
// SCAY1 is inclusive, hence the + 1. With width 10, shift 5 and rows 0..447 the range is base to
// base + 10 * 14, or 140 pages. A width of 0 counts as 1 so the range is never empty.
GsPageRange bufferPages(uint32_t basePage, uint32_t fbw, uint32_t rowShift, const GsScissor& sc) {
  const uint32_t w = std::max<uint32_t>(fbw, 1);
  return {basePage + w * (uint32_t(sc.SCAY0) >> rowShift), basePage + w * ((uint32_t(sc.SCAY1) >> rowShift) + 1)};
}
}  // namespace

GsPageRange framePageRange(const GsDrawContext& c) {
  // A 16-bit page holds 64 rows and a 32-bit page 32, hence shifts of 6 and 5.
  return bufferPages(c.frame.FBP, c.frame.FBW, isSixteenBitColourPsm(c.frame.PSM) ? 6 : 5, c.scissor);
}

GsPageRange depthPageRange(const GsDrawContext& c) {
  if (c.zbuf.ZMSK) return {};
  const bool z16 = c.zbuf.PSM == PSMZ16 || c.zbuf.PSM == PSMZ16S;
  return bufferPages(c.zbuf.ZBP, c.frame.FBW, z16 ? 6 : 5, c.scissor);
}

GsPageRange texturePageRange(const GsPrimitive& p) {
  const GsTex0& t = p.context.tex0;
  // TBP0 counts 256-byte blocks, 32 to a page.
  const uint32_t start = t.TBP0 >> 5;
  const uint32_t rows = (std::max<uint32_t>(p.textureHeight, 1) >> 5) + 2;
  return {start, start + 1 + std::max<uint32_t>(t.TBW, 1) * rows};
}

// The fields occupy separate bits, so equal keys mean equal targets. The scissor is left out:
// primitives with different scissors can share a batch, which is why append also widens rows and
// page ranges.
uint64_t batchKey(const GsDrawContext& c) {
  return uint64_t(c.frame.FBP & 0x1FF) | (uint64_t(c.frame.FBW & 0x3F) << 9) | (uint64_t(c.frame.PSM & 0x3F) << 15) |
         (uint64_t(c.zbuf.ZBP & 0x1FF) << 21) | (uint64_t(c.zbuf.PSM & 0x3F) << 30) |
         (uint64_t(c.zbuf.ZMSK & 1) << 36);
}

bool hasBandableTargets(const GsDrawContext& c) {
  if (!isFrameColourPsm(c.frame.PSM) || !(c.zbuf.ZMSK || isDepthPsm(c.zbuf.PSM))) return false;
  // SCAX1 is inclusive: a width of 10 allows columns up to 639, and 640 is refused.
  if (uint32_t(c.scissor.SCAX1) >= 64 * std::max<uint32_t>(c.frame.FBW, 1)) return false;
  const GsPageRange z = depthPageRange(c);
  return z.empty() || !pageRangesOverlap(framePageRange(c), z);
}

bool samplesOwnTargets(const GsPrimitive& p) {
  if (!p.TME) return false;
  const GsPageRange tex = texturePageRange(p);
  const GsPageRange z = depthPageRange(p.context);
  return pageRangesOverlap(tex, framePageRange(p.context)) || (!z.empty() && pageRangesOverlap(tex, z));
}

namespace {
// The result also spans any gap between the two ranges, which can only cause extra drains. Empty
// inputs are skipped so that their zero start does not pull the range down to page 0.
GsPageRange cover(GsPageRange a, GsPageRange b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.start, b.start), std::max(a.end, b.end)};
}

GsPageRange writtenPages(const GsDrawContext& c) { return cover(framePageRange(c), depthPageRange(c)); }

int32_t clampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

GsRowReach primitiveRowReach(const GsPrimitive& p) {
  const GsScissor& sc = p.context.scissor;
  // The offset has four fraction bits, which are dropped here.
  const int32_t oy = p.context.xyoffset.OFY >> 4;
  int64_t lo, hi;
  switch (p.type) {
    case kGsPoint:
    case kGsLine:
    case kGsLineStrip:
    case kGsSprite: {
      // These truncate their vertices to whole pixels before the offset.
      const int64_t ya = int64_t(saturatingTrunc32(p.vertices[0].y)) - oy;
      const int64_t yb = p.type == kGsPoint ? ya : int64_t(saturatingTrunc32(p.vertices[1].y)) - oy;
      lo = std::min(ya, yb);
      hi = std::max(ya, yb);
      break;
    }
    case kGsTriangle:
    case kGsTriangleStrip:
    case kGsTriangleFan: {
      const float foy = float(oy);
      const float y0 = p.vertices[0].y - foy, y1 = p.vertices[1].y - foy, y2 = p.vertices[2].y - foy;
      // The default reach spans all rows, so no band skips the primitive.
      if (y0 != y0 || y1 != y1 || y2 != y2) return {};  // not a number: leave it to the rasterizer
      // For y from 100.5 to 120.2 with no offset and scissor rows 0..447, the box is 100..121 and
      // the returned reach 98..123.
      lo = saturatingFloor32(std::min({y0, y1, y2}));
      hi = saturatingCeil32(std::max({y0, y1, y2}));
      break;
    }
    default: return {1, 0};
  }
  // The triangle's coverage tolerance reaches at most about one pixel past its
  // box; two rows of slack on either side keep the bound safe.
  return {clampToInt32(std::max<int64_t>(lo - 2, sc.SCAY0)), clampToInt32(std::min<int64_t>(hi + 2, sc.SCAY1))};
}

bool GsDeferredBatch::accepts(const GsPrimitive& p) const {
  const GsDrawContext& c = p.context;
  if (batchKey(c) != key || primitives.size() >= kMaxPrimitives) return false;
  // framePages includes written Z pages, so a texture read from either target of the batch forces
  // a drain first.
  if (p.TME && pageRangesOverlap(texturePageRange(p), framePages)) return false;
  // The reverse case: writing here could change texels that an earlier, still undrawn primitive
  // has to read.
  if (!texturePages.empty() && pageRangesOverlap(texturePages, writtenPages(c))) return false;
  const GsPageRange z = depthPageRange(c);
  // Equal keys do not rule this out, because scissors differ. With 32-bit formats, width 10, frame
  // page 0 and Z page 70, rows 0..223 use frame pages 0..69 and Z pages 70..139; a later primitive
  // on rows 224..447 has its frame on pages 70..139.
  if (!depthPages.empty() && pageRangesOverlap(framePageRange(c), depthPages)) return false;
  return z.empty() || !pageRangesOverlap(z, colourPages);
}

void GsDeferredBatch::append(const GsPrimitive& p) {
  const GsDrawContext& c = p.context;
  const GsPageRange written = writtenPages(c);
  // Must be tested before push_back. The first primitive sets the ranges outright, so nothing from
  // an earlier batch survives in them.
  if (primitives.empty()) {
    key = batchKey(c);
    texturePages = {};
    framePages = written;
    colourPages = framePageRange(c);
    depthPages = depthPageRange(c);
    rowLo = c.scissor.SCAY0;
    rowHi = c.scissor.SCAY1;
  } else {
    framePages = cover(framePages, written);
    colourPages = cover(colourPages, framePageRange(c));
    depthPages = cover(depthPages, depthPageRange(c));
    rowLo = std::min<int32_t>(rowLo, c.scissor.SCAY0);
    rowHi = std::max<int32_t>(rowHi, c.scissor.SCAY1);
  }
  if (p.TME) texturePages = cover(texturePages, texturePageRange(p));
  primitives.push_back(p);
  last.context = c;
  last.TME = p.TME;
  last.textureHeight = p.textureHeight;
  last.valid = true;
  last.checked = false;
}

bool GsDeferredBatch::repeatsLast(const GsPrimitive& p) {
  if (!last.valid || p.TME != last.TME || p.textureHeight != last.textureHeight || !(p.context == last.context))
    return false;
  // The last one passed the deferral test; whether it would be accepted again
  // depends on the ranges it widened.
  if (!last.checked) {
    last.accepted = accepts(p);
    last.checked = true;
  }
  // The count is tested again because appendRepeat grows the batch without resetting the cached
  // answer.
  return last.accepted && primitives.size() < kMaxPrimitives;
}

bool largePrimitiveRows(const GsPrimitive& p, int32_t& rowLo, int32_t& rowHi) {
  if (!hasBandableTargets(p.context) || p.vertexCount < 2 || samplesOwnTargets(p)) return false;
  const uint32_t n = std::min<uint32_t>(p.vertexCount, 3);
  float minX = p.vertices[0].x, maxX = minX, minY = p.vertices[0].y, maxY = minY;
  for (uint32_t i = 1; i < n; ++i) {
    minX = std::min(minX, p.vertices[i].x);
    maxX = std::max(maxX, p.vertices[i].x);
    minY = std::min(minY, p.vertices[i].y);
    maxY = std::max(maxY, p.vertices[i].y);
  }
  const float ox = float(p.context.xyoffset.OFX >> 4), oy = float(p.context.xyoffset.OFY >> 4);
  const GsScissor& sc = p.context.scissor;
  // One row or column of margin is added on each side before clipping to the scissor.
  const int64_t lo = std::max<int64_t>(sc.SCAY0, int64_t(saturatingTrunc32(minY - oy)) - 1);
  const int64_t hi = std::min<int64_t>(sc.SCAY1, int64_t(saturatingTrunc32(maxY - oy)) + 1);
  const int64_t colLo = std::max<int64_t>(sc.SCAX0, int64_t(saturatingTrunc32(minX - ox)) - 1);
  const int64_t colHi = std::min<int64_t>(sc.SCAX1, int64_t(saturatingTrunc32(maxX - ox)) + 1);
  // The limits apply to the clipped box: a span of 48 rows by 125 columns is exactly 6000 and is
  // split, 48 by 124 is not. The outputs are written only on success.
  if (hi - lo < 48 || colHi - colLo <= 0 || (hi - lo) * (colHi - colLo) < 6000) return false;
  rowLo = int32_t(lo);
  rowHi = int32_t(hi);
  return true;
}
