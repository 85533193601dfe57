#include "gs_deferred_batch.h"

#include <algorithm>

#include "gs_float_convert.h"
#include "gs_psm.h"

namespace {
GsPageRange bufferPages(uint32_t basePage, uint32_t fbw, uint32_t rowShift, const GsScissor& sc) {
  const uint32_t w = std::max<uint32_t>(fbw, 1);
  return {basePage + w * (uint32_t(sc.SCAY0) >> rowShift), basePage + w * ((uint32_t(sc.SCAY1) >> rowShift) + 1)};
}
}  // namespace

GsPageRange framePageRange(const GsDrawContext& c) {
  return bufferPages(c.frame.FBP, c.frame.FBW, isSixteenBitColourPsm(c.frame.PSM) ? 6 : 5, c.scissor);
}

GsPageRange depthPageRange(const GsDrawContext& c) {
  if (c.zbuf.ZMSK) return {};
  const bool z16 = c.zbuf.PSM == PSMZ16 || c.zbuf.PSM == PSMZ16S;
  return bufferPages(c.zbuf.ZBP, c.frame.FBW, z16 ? 6 : 5, c.scissor);
}

GsPageRange texturePageRange(const GsPrimitive& p) {
  const GsTex0& t = p.context.tex0;
  const uint32_t start = t.TBP0 >> 5;
  const uint32_t rows = (std::max<uint32_t>(p.textureHeight, 1) >> 5) + 2;
  return {start, start + 1 + std::max<uint32_t>(t.TBW, 1) * rows};
}

uint64_t batchKey(const GsDrawContext& c) {
  return uint64_t(c.frame.FBP & 0x1FF) | (uint64_t(c.frame.FBW & 0x3F) << 9) | (uint64_t(c.frame.PSM & 0x3F) << 15) |
         (uint64_t(c.zbuf.ZBP & 0x1FF) << 21) | (uint64_t(c.zbuf.PSM & 0x3F) << 30) |
         (uint64_t(c.zbuf.ZMSK & 1) << 36);
}

bool hasBandableTargets(const GsDrawContext& c) {
  return isFrameColourPsm(c.frame.PSM) && (c.zbuf.ZMSK || isDepthPsm(c.zbuf.PSM));
}

bool samplesOwnTargets(const GsPrimitive& p) {
  if (!p.TME) return false;
  const GsPageRange tex = texturePageRange(p);
  const GsPageRange z = depthPageRange(p.context);
  return pageRangesOverlap(tex, framePageRange(p.context)) || (!z.empty() && pageRangesOverlap(tex, z));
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
  const int64_t lo = std::max<int64_t>(sc.SCAY0, int64_t(saturatingTrunc32(minY - oy)) - 1);
  const int64_t hi = std::min<int64_t>(sc.SCAY1, int64_t(saturatingTrunc32(maxY - oy)) + 1);
  const int64_t colLo = std::max<int64_t>(sc.SCAX0, int64_t(saturatingTrunc32(minX - ox)) - 1);
  const int64_t colHi = std::min<int64_t>(sc.SCAX1, int64_t(saturatingTrunc32(maxX - ox)) + 1);
  if (hi - lo < 48 || colHi - colLo <= 0 || (hi - lo) * (colHi - colLo) < 6000) return false;
  rowLo = int32_t(lo);
  rowHi = int32_t(hi);
  return true;
}
