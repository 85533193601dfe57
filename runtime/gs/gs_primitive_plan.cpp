/*
 * Turns one primitive's registers and vertices into a plan and later draws from it. The
 * constructor sets up the geometry, then the pixel and texture state, and picks the span kernels
 * only if the formats, the coordinate range and the touched memory pages allow it. Otherwise the
 * path stays on the per-pixel reference, or becomes nothing when no pixel can result.
 * drawPlannedPrimitive only reads the plan and applies the calling thread's row window, so several
 * bands can draw from one finished plan.
 */
#include "gs_primitive_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gs_cpu_settings.h"
#include "gs_float_convert.h"
#include "gs_local_memory.h"
#include "gs_psm.h"
#include "gs_row_window.h"

namespace {

inline uint32_t vertexColour(const GsVertex& v) {
  return uint32_t(v.r) | (uint32_t(v.g) << 8) | (uint32_t(v.b) << 16) | (uint32_t(v.a) << 24);
}

// Box bound clamped into the scissor: below the lower bound gives the lower
// bound, else the minimum with the upper bound.
inline int32_t clampToScissor(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : std::min(v, hi); }

// The triangle's set-up; false when it draws nothing whatever the rows.
bool setUpTriangle(const GsPrimitive& p, GsSpanTriangle& t) {
  const GsVertex* v = p.vertices;
  const GsScissor& sc = p.context.scissor;
  // The shift drops the offset's four fraction bits, so the window origin is a whole pixel.
  const float ox = float(p.context.xyoffset.OFX >> 4), oy = float(p.context.xyoffset.OFY >> 4);
  const float x0 = v[0].x - ox, x1 = v[1].x - ox, x2 = v[2].x - ox;
  const float y0 = v[0].y - oy, y1 = v[1].y - oy, y2 = v[2].y - oy;

  // Twice the signed area; its sign gives the winding. Vertices (0,0), (10,0), (0,10) give -10 *
  // -10 + 0 * -10 = 100.
  const float area = std::fma(x2 - x1, y0 - y2, (x0 - x2) * (y1 - y2));
  if (!(std::fabs(area) >= 0.001f)) return false;  // also rejects NaN

  t.xmin = clampToScissor(saturatingFloor32(std::min({x0, x1, x2})), sc.SCAX0, sc.SCAX1);
  t.xmax = clampToScissor(saturatingCeil32(std::max({x0, x1, x2})), sc.SCAX0, sc.SCAX1);
  t.ymin = clampToScissor(saturatingFloor32(std::min({y0, y1, y2})), sc.SCAY0, sc.SCAY1);
  t.ymax = clampToScissor(saturatingCeil32(std::max({y0, y1, y2})), sc.SCAY0, sc.SCAY1);
  // A box wholly outside the scissor collapses onto its border instead of becoming empty: rows
  // 700..800 in a scissor of 0..447 give 447..447. With ordered scissor rows ymin therefore cannot
  // pass ymax, and this catches inverted ones.
  if (t.ymin > t.ymax) return false;

  const float r = 1.0f / std::fabs(area);
  t.invA = double(area < 0 ? -r : r);
  // A0 and A1 are the changes of the first two vertex weights per pixel in x, and S is their sum,
  // so the third weight changes by -S. In the example of area 100, A0 = -10 / 100 = -0.1, A1 = 0.1
  // and S = 0.
  t.A0 = double(y1 - y2) * t.invA;
  t.A1 = double(y2 - y0) * t.invA;
  t.S = (double(y2 - y0) + double(y1 - y2)) * t.invA;
  // The distance in x over which a weight changes by 0.001: a slope of 0.1 gives 0.01 pixel. The
  // floor of 1e-12 avoids dividing by zero when a weight is constant along the row.
  t.m0 = 0.001 / std::max(std::fabs(t.A0), 1e-12);
  t.m1 = 0.001 / std::max(std::fabs(t.A1), 1e-12);
  t.m2 = 0.001 / std::max(std::fabs(t.S), 1e-12);
  t.x2MinusX1 = x2 - x1;
  t.y1MinusY2 = y1 - y2;
  t.x0MinusX2 = x0 - x2;
  t.y2MinusY0 = y2 - y0;

  // Multiplying by the winding's sign lets the edge coefficients go with the positive r: a0 * r
  // has the same sign as A0 for either winding.
  const float sign = area < 0 ? -1.0f : 1.0f;
  t.x2 = x2;
  t.y2 = y2;
  t.a0 = sign * (y1 - y2);
  t.b0 = sign * (x2 - x1);
  t.a1 = sign * (y2 - y0);
  t.b1 = sign * (x0 - x2);
  t.r = r;

  t.gouraud = p.IIP != 0;
  t.textured = p.TME != 0;
  t.fst = p.FST != 0;
  t.fog = p.FGE != 0;
  // The last vertex supplies the flat colour.
  t.flatColour = vertexColour(v[2]);
  for (int i = 0; i < 3; ++i) {
    t.red[i] = float(v[i].r);
    t.green[i] = float(v[i].g);
    t.blue[i] = float(v[i].b);
    t.alpha[i] = float(v[i].a);
    t.fogs[i] = float(v[i].fog);
    t.z[i] = v[i].z;
    t.u[i] = float(v[i].u);
    t.v[i] = float(v[i].v);
    t.s[i] = v[i].s;
    t.t[i] = v[i].t;
    t.q[i] = v[i].q;
  }
  return true;
}

// The sprite's set-up; false when its rectangle misses the scissor.
bool setUpSprite(const GsPrimitive& p, GsSpanSprite& r) {
  const GsVertex& v0 = p.vertices[0];
  const GsVertex& v1 = p.vertices[1];
  const GsScissor& sc = p.context.scissor;
  const int64_t ox = p.context.xyoffset.OFX >> 4, oy = p.context.xyoffset.OFY >> 4;
  // Corners are truncated to whole pixels before the offset is taken off, and the subtraction is
  // done in 64 bits so that a saturated coordinate cannot overflow.
  const int64_t xa = saturatingTrunc32(v0.x) - ox, ya = saturatingTrunc32(v0.y) - oy;
  const int64_t xb = saturatingTrunc32(v1.x) - ox, yb = saturatingTrunc32(v1.y) - oy;
  r.left = std::min(xa, xb);
  r.top = std::min(ya, yb);
  // Corners that fall on the same column or row still cover one pixel.
  r.width = std::max<int64_t>(std::llabs(xb - xa), 1);
  r.height = std::max<int64_t>(std::llabs(yb - ya), 1);
  const int64_t colLo = std::max<int64_t>(r.left, sc.SCAX0);
  // The far edge is exclusive: corners at 10 and 26 give width 16 and columns 10 to 25.
  const int64_t colHi = std::min<int64_t>(r.left + r.width - 1, sc.SCAX1);
  const int64_t rowLo = std::max<int64_t>(r.top, sc.SCAY0);
  const int64_t rowHi = std::min<int64_t>(r.top + r.height - 1, sc.SCAY1);
  if (colLo > colHi || rowLo > rowHi) return false;
  // Inside the scissor now, so within 0 .. 2047.
  r.colLo = int32_t(colLo);
  r.colHi = int32_t(colHi);
  r.rowLo = int32_t(rowLo);
  r.rowHi = int32_t(rowHi);
  // Depth, colour and fog are constant over a sprite and come from its second vertex.
  r.z = depthFromDouble(v1.z);
  r.colour = vertexColour(v1);
  r.fog = v1.fog;
  r.textured = p.TME != 0;
  r.fst = p.FST != 0;
  r.tw = float(p.textureWidth);
  r.th = float(p.textureHeight);
  if (r.fst) {
    // Fixed-point texel coordinates lose their four fraction bits here: u = 264 becomes 16.
    r.ua = float(v0.u >> 4);
    r.va = float(v0.v >> 4);
    r.ub = float(v1.u >> 4);
    r.vb = float(v1.v >> 4);
  } else {
    // A q that is zero, tiny or NaN counts as 1, which keeps the division finite for ordinary s
    // and t. With s = 0.5, q = 0.5 and a width of 256 the coordinate is 256 texels.
    const float q0 = std::fabs(v0.q) > 1e-8f ? v0.q : 1.0f;
    const float q1 = std::fabs(v1.q) > 1e-8f ? v1.q : 1.0f;
    r.ua = v0.s / q0 * r.tw;
    r.va = v0.t / q0 * r.th;
    r.ub = v1.s / q1 * r.tw;
    r.vb = v1.t / q1 * r.th;
  }
  r.fw = float(r.width);
  r.fh = float(r.height);
  return true;
}

GsSpanBuffer spanBuffer(uint32_t psm, uint32_t bp, uint32_t bw) {
  const GsSwizzleLayout l = swizzleLayout(psm);
  GsSpanBuffer b;
  // The low five bits of bp are the block within a page and select one page-sized section of the
  // swizzle table; the rest is the page number. For bp = 69 that is block 5 of page 2.
  b.table = l.table + ((bp & 31u) << (l.rowShift + l.columnShift));
  b.pageBase = (bp & 0xFFFFu) >> 5;
  b.width = (bw & 0xFFFFu) >> l.widthShift;
  b.rowShift = l.rowShift;
  b.columnShift = l.columnShift;
  b.pageUnitShift = l.pageUnitShift;
  b.unitShiftLeft = l.unitShiftLeft;
  b.unitShiftRight = l.unitShiftRight;
  return b;
}

// The pages of local memory that pixels x0..x1, y0..y1 (non-negative) of a
// buffer can touch, [start, end) before the wrap at 512 pages: from the page
// of the first pixel to the one after the page of the last, whose blocks may
// reach into the next page.
struct PageSpan {
  uint64_t start, end;
};

// Page numbers grow with x and y, so the two corners bound the whole rectangle, provided x0 <= x1
// and y0 <= y1. With pages of 64 by 32 pixels, a width of 10 pages and base 0, pixels 0..639 by
// 0..447 give page 13 * 10 + 9 = 139 last, hence [0, 141).
PageSpan touchedPages(uint32_t psm, uint32_t bp, uint32_t bw, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  const GsSwizzleLayout l = swizzleLayout(psm);
  const uint64_t width = (bw & 0xFFFFu) >> l.widthShift, base = (bp & 0xFFFFu) >> 5;
  const auto page = [&](int32_t x, int32_t y) {
    return (uint64_t(uint16_t(y)) >> l.rowShift) * width + base + (uint64_t(uint16_t(x)) >> l.columnShift);
  };
  return {page(x0, y0), page(x1, y1) + 2};
}

// Tests two spans on the ring of pages. Each start is reduced into the ring while its end may run
// past it, so the spans are also compared with either one moved up a full turn. For example,
// 510..514 and 1..3 meet only once the second becomes 513..515. A span as long as the ring meets
// everything.
bool pagesMeet(PageSpan a, PageSpan b) {
  constexpr uint64_t kPages = kGsLocalMemorySize / kGsPageBytes;
  if (a.end - a.start >= kPages || b.end - b.start >= kPages) return true;
  const uint64_t a0 = a.start % kPages, a1 = a0 + (a.end - a.start);
  const uint64_t b0 = b.start % kPages, b1 = b0 + (b.end - b.start);
  const auto meet = [](uint64_t s0, uint64_t e0, uint64_t s1, uint64_t e1) { return s0 < e1 && s1 < e0; };
  return meet(a0, a1, b0, b1) || meet(a0 + kPages, a1 + kPages, b0, b1) || meet(a0, a1, b0 + kPages, b1 + kPages);
}

// The coordinates one CLAMP mode can give: each mode keeps them within these.
void wrapExtent(uint32_t mode, int32_t size, int32_t lo, int32_t hi, int32_t& first, int32_t& last) {
  // Modes 0 and 1 stay inside the texture, mode 2 between its bounds, and the last mode computes
  // (coordinate & lo) | hi. With lo = 0x3F and hi = 0x100 that gives 0x100 to 0x13F. The minimum
  // in mode 2 keeps first at or below last when lo exceeds hi.
  switch (mode) {
    case 0:
    case 1: first = 0, last = size - 1; break;
    case 2: first = std::min(lo, hi), last = hi; break;
    default: first = hi, last = hi | lo; break;
  }
}

void setWrap(uint32_t mode, int32_t size, int32_t lo, int32_t hi, int32_t& low, int32_t& high, int32_t& mask,
             int32_t& bits) {
  // Each mode fills in either the limits or the mask and bits, and leaves the other pair neutral,
  // so one clamp-and-mask formula can serve all four. In mode 0 a size of 256 gives mask 255,
  // which takes 300 to 44; such a mask wraps correctly only for power-of-two sizes.
  switch (mode) {
    case 0: low = INT32_MIN, high = INT32_MAX, mask = size - 1, bits = 0; break;
    case 1: low = 0, high = size - 1, mask = -1, bits = 0; break;
    case 2: low = lo, high = hi, mask = -1, bits = 0; break;
    default: low = INT32_MIN, high = INT32_MAX, mask = lo, bits = hi; break;
  }
}

void setUpSpanTexture(const GsRasterTarget& target, const GsPrimitive& p, GsSpanTexture& t) {
  const GsTex0& tex0 = p.context.tex0;
  const uint32_t tpsm = tex0.PSM & 0x3F;
  using Ld = GsTexelLoad;
  using Dc = GsTexelDecode;
  // How a texel is fetched and how its bits become a colour are chosen separately, so formats can
  // share either half. An unknown format gets kMagenta, for which no buffer is set up and no
  // texture pages are checked.
  switch (tpsm) {
    case PSMCT32: case PSMZ32: t.load = Ld::kWord, t.decode = Dc::kDirect; break;
    case PSMZ24: t.load = Ld::kWord24, t.decode = Dc::kDirect; break;
    case PSMCT24: t.load = Ld::kWord24, t.decode = Dc::kTexa24; break;
    case PSMCT16: case PSMCT16S: t.load = Ld::kHalf, t.decode = Dc::kTexa16; break;
    case PSMZ16: case PSMZ16S: t.load = Ld::kHalf, t.decode = Dc::kWiden16; break;
    case PSMT8: t.load = Ld::kByte, t.decode = Dc::kClut; break;
    case PSMT4: t.load = Ld::kNibble, t.decode = Dc::kClut; break;
    case PSMT8H: t.load = Ld::kTopByte, t.decode = Dc::kClut; break;
    case PSMT4HL: t.load = Ld::kTopLowNibble, t.decode = Dc::kClut; break;
    case PSMT4HH: t.load = Ld::kTopHighNibble, t.decode = Dc::kClut; break;
    default: t.decode = Dc::kMagenta; break;
  }
  if (t.decode != Dc::kMagenta) t.buffer = spanBuffer(tpsm, tex0.TBP0, tex0.TBW);
  t.linear = p.linearFilter != 0;
  // A size of 0 is raised to 1 so that size - 1 stays a usable limit and mask.
  const int32_t width = std::max<int32_t>(p.textureWidth, 1), height = std::max<int32_t>(p.textureHeight, 1);
  const uint64_t clamp = p.context.CLAMP;
  // CLAMP holds the two modes in bits 0 to 3, followed by four 10-bit fields: the u bounds from
  // bits 4 and 14, the v bounds from 24 and 34.
  setWrap(uint32_t(clamp & 3), width, int32_t((clamp >> 4) & 0x3FF), int32_t((clamp >> 14) & 0x3FF), t.uLow, t.uHigh,
          t.uMask, t.uBits);
  setWrap(uint32_t((clamp >> 2) & 3), height, int32_t((clamp >> 24) & 0x3FF), int32_t((clamp >> 34) & 0x3FF), t.vLow,
          t.vHigh, t.vMask, t.vBits);
  t.width = float(width);
  t.height = float(height);
  t.ta0 = p.TA0;
  t.ta1 = p.TA1;
  t.aem = p.AEM != 0;
  t.clut = target.clut;
  const bool clut16 = isSixteenBitColourPsm(tex0.CPSM);
  t.clutKind = tex0.CPSM == PSMCT32 ? GsClutKind::k32
               : tex0.CPSM == PSMCT24 ? GsClutKind::k24
               : clut16               ? GsClutKind::k16
                                      : GsClutKind::kMagenta;
  // CSA counts in steps of 16 entries. A 16-bit palette indexes 512 entries and keeps five bits of
  // it, the others 256 entries and four bits: CSA 17 gives base 272 for the former and 16 for the
  // latter.
  t.clutMask = clut16 ? 0x1FF : 0xFF;
  t.clutBase = clut16 ? ((uint32_t(tex0.CSA) << 4) & 0x1F0) : ((uint32_t(tex0.CSA) << 4) & 0xF0);
  t.clutFourBit = isFourBitIndexPsm(tpsm);
  t.clutCsm0Eight = tex0.CSM == 0 && !clut16 && isEightBitIndexPsm(tpsm);
  t.tfx = tex0.TFX & 3;
  t.tcc = tex0.TCC != 0;
}

// The pixel state the kernels need; false for a frame or Z format they do not draw into.
bool setUpSpanPixel(const GsPrimitive& p, const GsPixelSetup& s, GsSpanPixel& k) {
  switch (s.framePsm) {
    case PSMCT32: k.frameKind = GsSpanFrameKind::k32; break;
    case PSMCT24: k.frameKind = GsSpanFrameKind::k24; break;
    case PSMCT16: case PSMCT16S: k.frameKind = GsSpanFrameKind::k16; break;
    default: return false;
  }
  const uint32_t zpsm = p.context.zbuf.PSM & 0x3F;
  k.ztst = s.ztst;
  k.zWrite = !s.zmsk;
  // Z memory matters only if the test compares (2 and up) or Z is written. Otherwise the Z format
  // is not examined and cannot force the reference path.
  if (k.ztst >= 2 || k.zWrite) {
    switch (zpsm) {
      case PSMZ32: k.depthKind = GsSpanDepthKind::k32; break;
      case PSMZ24: k.depthKind = GsSpanDepthKind::k24; break;
      case PSMZ16: case PSMZ16S: k.depthKind = GsSpanDepthKind::k16; break;
      default: return false;
    }
    // The Z buffer has no width of its own and uses the frame's.
    k.depth = spanBuffer(zpsm, s.zBp, s.width);
  }
  k.frame = spanBuffer(s.framePsm, s.frameBp, s.width);
  k.fog = s.fog;
  k.fcr = s.fcr;
  k.fcg = s.fcg;
  k.fcb = s.fcb;
  k.ate = s.ate;
  k.atst = s.atst;
  k.aref = s.aref;
  k.afail = s.afail;
  // With afail 3 a pixel failing the alpha test still writes its colour but must keep the stored
  // alpha, which matters here only for a 32-bit frame.
  k.rgbOnly = s.ate && s.afail == 3 && s.frame32;
  // A 24-bit frame stores no alpha, so the destination alpha test is dropped for it, as is the
  // forced alpha bit below.
  k.date = s.date && (s.frame32 || s.frame16);
  k.datm = s.datm ? 1 : 0;
  k.abe = s.abe;
  k.pabe = s.pabe;
  k.blendA = s.blendA;
  k.blendB = s.blendB;
  k.blendC = s.blendC;
  k.blendD = s.blendD;
  k.blendFix = s.blendFix;
  k.fbaBits = s.fba && !s.frame24 ? 0x80000000u : 0;
  k.fbmsk = s.fbmsk;
  // Any of these needs the old pixel: the alpha test on it, bits preserved by the mask, its kept
  // alpha, or blending.
  k.readDestination = k.date || k.fbmsk != 0 || k.rgbOnly || k.abe;
  return true;
}

// Whether a chunk's reads could meet its writes: the texture and the written
// frame or Z, or Z and the frame.
bool readsMeetWrites(const GsPrimitive& p, const GsSpanPixel& k, const GsSpanTexture& tex, int32_t x0, int32_t x1,
                     int32_t y0, int32_t y1) {
  const GsDrawContext& c = p.context;
  const uint32_t width = std::max<uint32_t>(c.frame.FBW, 1);
  // Frame and Z pointers count pages, while touchedPages expects blocks, 32 to a page: FBP 70
  // becomes 2240.
  const PageSpan frame = touchedPages(c.frame.PSM, c.frame.FBP * 32, width, x0, x1, y0, y1);
  const bool depthTouched = k.depthKind != GsSpanDepthKind::kNone;
  const PageSpan depth = touchedPages(c.zbuf.PSM, c.zbuf.ZBP * 32, width, x0, x1, y0, y1);
  // This applies even if Z is only tested, because frame writes could change Z values that the
  // chunk has already read.
  if (depthTouched && pagesMeet(frame, depth)) return true;
  if (!p.TME || tex.decode == GsTexelDecode::kMagenta) return false;
  const uint64_t clamp = c.CLAMP;
  int32_t u0, u1, v0, v1;
  wrapExtent(uint32_t(clamp & 3), std::max<int32_t>(p.textureWidth, 1), int32_t((clamp >> 4) & 0x3FF),
             int32_t((clamp >> 14) & 0x3FF), u0, u1);
  wrapExtent(uint32_t((clamp >> 2) & 3), std::max<int32_t>(p.textureHeight, 1), int32_t((clamp >> 24) & 0x3FF),
             int32_t((clamp >> 34) & 0x3FF), v0, v1);
  const PageSpan texture = touchedPages(c.tex0.PSM, c.tex0.TBP0, c.tex0.TBW, u0, u1, v0, v1);
  // The texture may share pages with a Z buffer that is only read, since two reads cannot disturb
  // each other.
  return pagesMeet(texture, frame) || (k.zWrite && pagesMeet(texture, depth));
}

// A sprite whose coordinates the kernels compute in 32-bit lanes and floats exactly.
bool spriteFitsLanes(const GsSpanSprite& r) {
  // With these limits left + width is at most 3 * 2^20, well below the 2^24 up to which a float
  // holds every integer.
  constexpr int64_t kLimit = int64_t(1) << 20;
  return std::llabs(r.left) <= kLimit && std::llabs(r.top) <= kLimit && r.width <= 2 * kLimit &&
         r.height <= 2 * kLimit;
}

}  // namespace

// The path starts as kReference, so a plain return leaves the primitive to the reference, and only
// the last line selects the spans. The geometry is set up before any such return because the
// reference drawing of triangles and sprites reads it too.
GsPrimitivePlan::GsPrimitivePlan(const GsRasterTarget& target, const GsPrimitive& p)
    : kernels(target.kernels),
      pixel(preparePixelSetup(target.vram, *target.functions, p)),
      sampler(target.vram, target.clut, p),
      reach(primitiveRowReach(p)) {
  // The set-up is shared by bands: its rows are the scissor's, the band's
  // window narrows them where it is drawn.
  pixel.rowLow = pixel.scay0;
  pixel.rowHigh = pixel.scay1;
  const bool isTriangle = p.type == kGsTriangle || p.type == kGsTriangleStrip || p.type == kGsTriangleFan;
  isSprite = p.type == kGsSprite;
  textured = p.TME != 0;
  if (isTriangle) {
    if (!setUpTriangle(p, triangle)) {
      path = GsDrawPath::kNothing;
      return;
    }
  } else if (p.type == kGsSprite) {
    if (!setUpSprite(p, sprite)) {
      path = GsDrawPath::kNothing;
      return;
    }
  } else {
    // Points and lines have the lowest type codes; a type beyond the known ones draws nothing.
    path = p.type <= kGsLineStrip ? GsDrawPath::kReference : GsDrawPath::kNothing;
    return;
  }

  // Watched primitives must leave before the shortcut below, or their dropped pixels would never
  // reach the reference pipeline that records them.
  const bool watched = pixel.countStats || pixel.trace || (isTriangle && GsCpuSettings::process().spanCheck);
  if (!kernels || watched) return;
  // Every pixel would be dropped (and nothing watches the drops).
  if (pixel.ztst == 0 || pixel.scax0 > pixel.scax1 || pixel.scay0 > pixel.scay1) {
    path = GsDrawPath::kNothing;
    return;
  }
  if (!setUpSpanPixel(p, pixel, spanPixel)) return;
  if (p.TME) setUpSpanTexture(target, p, spanTexture);
  const bool fits = isTriangle || spriteFitsLanes(sprite);
  // The page test uses the box already clamped to the scissor, so its coordinates are the
  // non-negative ones touchedPages requires.
  const bool apart = isTriangle ? !readsMeetWrites(p, spanPixel, spanTexture, triangle.xmin, triangle.xmax,
                                                   triangle.ymin, triangle.ymax)
                                : !readsMeetWrites(p, spanPixel, spanTexture, sprite.colLo, sprite.colHi,
                                                   sprite.rowLo, sprite.rowHi);
  triangle.depth = spanPixel.depthKind != GsSpanDepthKind::kNone;
  if (fits && apart) path = GsDrawPath::kSpans;
}

void drawPlannedPrimitive(const GsRasterTarget& target, const GsPrimitive& p, const GsPrimitivePlan& plan) {
  const GsRowWindow& window = currentRowWindow();
  if (plan.path == GsDrawPath::kNothing) return;
  if (plan.path == GsDrawPath::kSpans) {
    // The draw holds pointers into the plan, which must therefore outlive the kernel call; an
    // untextured primitive passes a null texture.
    const GsSpanDraw draw{target.vram, &plan.spanPixel, plan.textured ? &plan.spanTexture : nullptr};
    if (plan.isSprite)
      plan.kernels->sprite(draw, plan.sprite, window.low, window.high);
    else
      plan.kernels->triangle(draw, plan.triangle, window.low, window.high);
    return;
  }
  // The set-up is copied because other bands may be reading the plan. The copy gets the caller's
  // primitive, as the one the plan was made from may have been at another address.
  GsPixelSetup s = plan.pixel;
  s.primitive = &p;
  // A scissor of rows 0..447 and a window of 64..127 leave rows 64..127.
  s.rowLow = std::max(s.scay0, window.low);
  s.rowHigh = std::min(s.scay1, window.high);
  switch (p.type) {
    case kGsPoint: drawPointReference(p, s); break;
    case kGsLine:
    case kGsLineStrip: drawLineReference(p, s); break;
    case kGsSprite: drawSpriteReference(p, plan.sprite, s, plan.sampler); break;
    // Only triangle types arrive here, since the constructor gave unknown types kNothing.
    default: drawTriangleReference(p, plan.triangle, s, plan.sampler); break;
  }
}
