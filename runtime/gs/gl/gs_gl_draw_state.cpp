/*
 * Turns one GsPrimitive into a GlDrawState and a run of GlVertex entries with the drawing offset
 * removed. makeGlDrawState comes first, because appendGlVertices reads the depth format, filter
 * and texture handle from the state; the handle has to be filled in between the two calls for a
 * texture range to be written. Sprites are expanded from two corners into two triangles, while the
 * other types convert their vertices one by one. Nothing is kept between calls, and vertices are
 * appended behind those already in the caller's vector.
 */
#include "gs_gl_draw_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gs_psm.h"

uint8_t glPrimitiveClass(uint8_t type) {
  if (type == kGsPoint) return kGlClassPoint;
  if (type == kGsLine || type == kGsLineStrip) return kGlClassLine;
  return kGlClassTriangle;
}

GlDrawState makeGlDrawState(const GsPrimitive& p) {
  const GsDrawContext& c = p.context;
  GlDrawState s;
  s.FBP = c.frame.FBP;
  // A width of 0 is recorded as 1, so the state never carries a zero buffer width.
  s.FBW = c.frame.FBW == 0 ? 1 : c.frame.FBW;
  s.PSM = c.frame.PSM;
  s.FBMSK = c.frame.FBMSK;
  s.ZBP = c.zbuf.ZBP;
  s.ZPSM = c.zbuf.PSM;
  s.ZMSK = c.zbuf.ZMSK ? 1 : 0;
  s.SCAX0 = c.scissor.SCAX0;
  s.SCAX1 = c.scissor.SCAX1;
  s.SCAY0 = c.scissor.SCAY0;
  s.SCAY1 = c.scissor.SCAY1;
  // Leftover TEX0 and CLAMP values stay out of an untextured draw's state, so they cannot make two
  // otherwise equal states differ.
  if (p.TME) {
    s.TBP0 = c.tex0.TBP0;
    s.TPSM = c.tex0.PSM;
    s.textureWidth = p.textureWidth;
    s.textureHeight = p.textureHeight;
    s.TFX = c.tex0.TFX;
    s.TCC = c.tex0.TCC;
    s.FST = p.FST ? 1 : 0;
    s.bilinear = p.linearFilter ? 1 : 0;
    s.WMS = uint8_t(c.CLAMP & 3);
    s.WMT = uint8_t((c.CLAMP >> 2) & 3);
  }
  s.FGE = p.FGE ? 1 : 0;
  s.IIP = p.IIP ? 1 : 0;
  s.ABE = p.ABE ? 1 : 0;
  s.FBA = uint8_t(c.FBA & 1);
  s.primitiveClass = glPrimitiveClass(p.type);
  s.FCR = p.FCR;
  s.FCG = p.FCG;
  s.FCB = p.FCB;
  // Packs FIX above the four two-bit selectors: ALPHA 0x8000000044 becomes 0x8044.
  s.alpha = uint32_t((c.ALPHA >> 32) & 0xFF) << 8 | uint32_t(c.ALPHA & 0xFF);
  // The 19 bits that hold the TEST fields, from ATE up to ZTST.
  s.test = uint32_t(c.TEST & 0x7FFFF);
  return s;
}

namespace {

double maxZ(uint32_t zpsm) {
  if (zpsm == PSMZ24) return double(0xFFFFFF);
  if (zpsm == PSMZ16 || zpsm == PSMZ16S) return double(0xFFFF);
  return double(0xFFFFFFFFu);
}

// Clamps to the format's largest depth, then scales every format by the same 2^-32. A full PSMZ16
// depth of 65535 thus becomes about 0.000015, not 1.
float depthOf(const GsVertex& v, double zmax) {
  return float(std::min(std::max(v.z, 0.0), zmax) * 0x1p-32);
}

float nonZeroQ(float q) { return q == 0.0f ? 1.0f : q; }

void setColour(GlVertex& out, const GsVertex& v) {
  out.r = v.r;
  out.g = v.g;
  out.b = v.b;
  out.a = v.a;
}

// Depth, fog and colour come from the second vertex for the whole sprite; only position and
// texture coordinate differ between corners.
uint32_t appendSprite(const GsPrimitive& p, const GlDrawState& state, bool inset, std::vector<GlVertex>& out) {
  if (p.vertexCount < 2) return 0;
  const GsVertex& a = p.vertices[0];
  const GsVertex& b = p.vertices[1];
  const GsSpriteCorners c = spriteCorners(p);
  // Columns left .. left + width - 1: a sprite of no width still covers one.
  const float left = float(std::min(c.x0, c.x1));
  const float top = float(std::min(c.y0, c.y1));
  const float right = left + float(std::max(std::abs(c.x1 - c.x0), 1));
  const float bottom = top + float(std::max(std::abs(c.y1 - c.y0), 1));
  // Texture coordinates of the left/top edge (vertex 0's) and of the
  // right/bottom edge (vertex 1's).
  float s0, t0, s1, t1;
  if (p.FST) {
    // The coordinates carry four fraction bits: 28, which is 1.75 texels, gives 1.
    s0 = float(a.u >> 4);
    t0 = float(a.v >> 4);
    s1 = float(b.u >> 4);
    t1 = float(b.v >> 4);
    if (!p.linearFilter) {
      // The rasterizer rounds each pixel's coordinate to 1/16 texel before it
      // takes the texel: floor(u + 1/32) picks the same one.
      constexpr float kHalfStep = 1.0f / 32.0f;
      // For example 2.98 rounds to 48/16 = 3, and 2.98 + 0.03125 = 3.01 also falls in texel 3.
      s0 += kHalfStep;
      t0 += kHalfStep;
      s1 += kHalfStep;
      t1 += kHalfStep;
    }
  } else {
    // The division by q happens here for each corner, so the vertices can carry q = 1. A q too
    // close to zero counts as 1.
    const auto q = [](float v) { return std::fabs(v) > 1e-8f ? v : 1.0f; };
    s0 = a.s / q(a.q);
    t0 = a.t / q(a.q);
    s1 = b.s / q(b.q);
    t1 = b.t / q(b.q);
  }
  GlVertex v;
  v.depth = depthOf(b, maxZ(state.ZPSM));
  v.fog = float(b.fog);
  setColour(v, b);
  v.q = 1;
  if (state.texture != 0 && state.bilinear && inset) {
    v.loX = std::min(s0, s1);
    v.loY = std::min(t0, t1);
    v.hiX = std::max(s0, s1);
    v.hiY = std::max(t0, t1);
  }
  const auto corner = [&](float x, float y, float s, float t) {
    GlVertex w = v;
    w.x = x;
    w.y = y;
    w.s = s;
    w.t = t;
    out.push_back(w);
  };
  // Two triangles sharing the top-right to bottom-left diagonal. GsGlLogs::sprite reads entries 0
  // and 4 as opposite corners, so the order matters outside this function.
  corner(left, top, s0, t0);
  corner(right, top, s1, t0);
  corner(left, bottom, s0, t1);
  corner(right, top, s1, t0);
  corner(right, bottom, s1, t1);
  corner(left, bottom, s0, t1);
  return 6;
}

}  // namespace

// Reads two vertices without checking vertexCount, so the caller must. With x 1828.75 and OFX
// 28672 (1792 pixels) the corner is 1828 - 1792 = 36.
GsSpriteCorners spriteCorners(const GsPrimitive& p) {
  const int32_t ox = p.context.xyoffset.OFX >> 4, oy = p.context.xyoffset.OFY >> 4;
  return {int32_t(p.vertices[0].x) - ox, int32_t(p.vertices[0].y) - oy, int32_t(p.vertices[1].x) - ox,
          int32_t(p.vertices[1].y) - oy};
}

uint32_t appendGlVertices(const GsPrimitive& p, const GlDrawState& state, bool textureRangeInset,
                          std::vector<GlVertex>& out) {
  if (p.type == kGsSprite) return appendSprite(p, state, textureRangeInset, out);
  // Type 7 draws nothing, as in the rasterizer.
  if (p.type > kGsSprite) return 0;
  const uint8_t cls = glPrimitiveClass(p.type);
  const uint32_t count = cls == kGlClassTriangle ? 3 : cls == kGlClassLine ? 2 : 1;
  if (p.vertexCount < count) return 0;
  const float ox = float(p.context.xyoffset.OFX >> 4), oy = float(p.context.xyoffset.OFY >> 4);
  const double zmax = maxZ(state.ZPSM);
  // The vector may already hold other primitives, so the range pass below starts from this index.
  const size_t first = out.size();
  for (uint32_t i = 0; i < count; ++i) {
    const GsVertex& in = p.vertices[i];
    GlVertex v;
    if (cls == kGlClassPoint) {
      // The rasterizer's point is the pixel at the truncated position; GL
      // lights the pixel whose centre the point covers.
      v.x = std::trunc(in.x) - ox + 0.5f;
      v.y = std::trunc(in.y) - oy + 0.5f;
    } else {
      // Lines and triangles keep their subpixel fraction; only the whole-pixel part of the offset
      // is taken off.
      v.x = in.x - ox;
      v.y = in.y - oy;
    }
    v.depth = depthOf(in, zmax);
    v.fog = float(in.fog);
    setColour(v, in);
    if (p.FST) {
      v.s = float(in.u) / 16.0f;
      v.t = float(in.v) / 16.0f;
      v.q = 1;
    } else {
      v.s = in.s;
      v.t = in.t;
      v.q = nonZeroQ(in.q);
    }
    out.push_back(v);
  }
  // Limited to FST, where s and t are already final texel coordinates; the others still await
  // their division by q. All three vertices get the same bounds, so the range is constant across
  // the triangle.
  if (cls == kGlClassTriangle && textureRangeInset && state.texture != 0 && state.bilinear && p.FST) {
    float loX = out[first].s, loY = out[first].t, hiX = loX, hiY = loY;
    for (size_t i = first + 1; i < out.size(); ++i) {
      loX = std::min(loX, out[i].s);
      loY = std::min(loY, out[i].t);
      hiX = std::max(hiX, out[i].s);
      hiY = std::max(hiY, out[i].t);
    }
    for (size_t i = first; i < out.size(); ++i) {
      out[i].loX = loX;
      out[i].loY = loY;
      out[i].hiX = hiX;
      out[i].hiY = hiY;
    }
  }
  return count;
}
