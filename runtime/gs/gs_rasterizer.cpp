#include "gs_rasterizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gs_cpu_settings.h"
#include "gs_float_convert.h"
#include "gs_pixel_pipeline.h"
#include "gs_row_window.h"
#include "gs_texture_sampler.h"

namespace {

std::atomic<uint64_t> gSpanRows{0};
std::atomic<uint64_t> gSpanMissed{0};

inline uint32_t vertexColour(const GsVertex& v) {
  return uint32_t(v.r) | (uint32_t(v.g) << 8) | (uint32_t(v.b) << 16) | (uint32_t(v.a) << 24);
}

inline void plotColour(const GsPixelSetup& s, int32_t x, int32_t y, uint32_t z, uint32_t rgba, uint8_t fog) {
  plotPixel(s, x, y, z, uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16), uint8_t(rgba >> 24), fog);
}

// Box bound clamped into the scissor: below the lower bound gives the lower
// bound, else the minimum with the upper bound.
inline int32_t clampToScissor(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : std::min(v, hi); }

struct TriangleCoverage {
  float x2, y2;
  float a0, b0, a1, b1;  // edge factors, negated for a negative area
  float r;               // 1 / |area|

  // Barycentric weights at the centre of pixel px on row centre py; true when covered.
  bool weights(int32_t px, float py, float& w0, float& w1, float& w2) const {
    const float fx = float(px) + 0.5f;
    const float dxp = fx - x2, dyp = py - y2;
    const float e0 = std::fma(b0, dyp, a0 * dxp);
    const float e1 = std::fma(b1, dyp, a1 * dxp);
    w0 = e0 * r;
    w1 = e1 * r;
    w2 = std::fma(-e1, r, std::fma(-e0, r, 1.0f));
    return w0 >= -1e-4f && w1 >= -1e-4f && w2 >= -1e-4f;
  }
};

void spanCheckRow(const TriangleCoverage& cov, int32_t y, float py, int32_t xmin, int32_t xmax, bool hasSpan,
                  int32_t spanLo, int32_t spanHi) {
  for (int32_t px = xmin; px <= xmax; ++px) {
    if (hasSpan && px >= spanLo && px <= spanHi) continue;
    float w0, w1, w2;
    if (!cov.weights(px, py, w0, w1, w2)) continue;
    const uint64_t missed = gSpanMissed.fetch_add(1) + 1;
    if (missed <= 20)
      std::fprintf(stderr, "[gs-span] missed pixel x=%d y=%d span=%d..%d box=%d..%d\n", px, y, hasSpan ? spanLo : 0,
                   hasSpan ? spanHi : -1, xmin, xmax);
  }
  const uint64_t rows = gSpanRows.fetch_add(1) + 1;
  if (rows % 1048576 == 0)
    std::fprintf(stderr, "[gs-span] rows checked=%llu missed=%llu\n", (unsigned long long)rows,
                 (unsigned long long)gSpanMissed.load());
}

}  // namespace

GsSpanCheckTotals spanCheckTotals() { return {gSpanRows.load(), gSpanMissed.load()}; }

void rasterizePrimitive(const GsRasterTarget& target, const GsPrimitive& p) {
  switch (p.type) {
    case kGsPoint: rasterizePoint(target, p); break;
    case kGsLine:
    case kGsLineStrip: rasterizeLine(target, p); break;
    case kGsTriangle:
    case kGsTriangleStrip:
    case kGsTriangleFan: rasterizeTriangle(target, p); break;
    case kGsSprite: rasterizeSprite(target, p); break;
    default: break;
  }
}

void rasterizePoint(const GsRasterTarget& target, const GsPrimitive& p) {
  const GsPixelSetup s = preparePixelSetup(target.vram, *target.functions, p);
  const GsVertex& v = p.vertices[0];
  const int32_t x = saturatingTrunc32(v.x) - int32_t(p.context.xyoffset.OFX >> 4);
  const int32_t y = saturatingTrunc32(v.y) - int32_t(p.context.xyoffset.OFY >> 4);
  plotColour(s, x, y, depthFromDouble(v.z), vertexColour(v), v.fog);
}

void rasterizeLine(const GsRasterTarget& target, const GsPrimitive& p) {
  const GsPixelSetup s = preparePixelSetup(target.vram, *target.functions, p);
  const GsVertex& v0 = p.vertices[0];
  const GsVertex& v1 = p.vertices[1];
  const int32_t ox = p.context.xyoffset.OFX >> 4, oy = p.context.xyoffset.OFY >> 4;
  const int32_t xa = saturatingTrunc32(v0.x) - ox, ya = saturatingTrunc32(v0.y) - oy;
  const int32_t xb = saturatingTrunc32(v1.x) - ox, yb = saturatingTrunc32(v1.y) - oy;
  const int64_t dx = std::llabs(int64_t(xb) - xa), dy = std::llabs(int64_t(yb) - ya);
  const int32_t sx = xa < xb ? 1 : -1, sy = ya < yb ? 1 : -1;
  const int64_t steps = std::max<int64_t>(std::max(dx, dy), 1);
  const float fsteps = float(steps);
  int64_t err = dx - dy;
  int64_t x = xa, y = ya;
  const uint32_t flat = vertexColour(v1);
  // Each step moves x, y or both toward the end point, so dx + dy + 1 steps
  // always reach it; the bound only keeps the walk finite.
  for (int64_t i = 0; i <= dx + dy; ++i) {
    const float t = float(i) / fsteps;
    uint32_t colour = flat;
    if (p.IIP) {
      const auto lerp = [t](uint8_t c0, uint8_t c1) {
        return uint32_t(channelFromFloat(float(c0) + t * (float(c1) - float(c0))));
      };
      colour = lerp(v0.r, v1.r) | (lerp(v0.g, v1.g) << 8) | (lerp(v0.b, v1.b) << 16) | (lerp(v0.a, v1.a) << 24);
    }
    const uint32_t z = depthFromDouble(v0.z + double(t) * (v1.z - v0.z));
    const uint8_t fog = channelFromFloat(float(v0.fog) + t * (float(v1.fog) - float(v0.fog)));
    plotColour(s, int32_t(x), int32_t(y), z, colour, fog);
    if (x == xb && y == yb) break;
    const int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

namespace {

// Compiled twice, below: the per-pixel weights take four fused multiply-adds,
// which are single instructions on a CPU with FMA and library calls without.
// fma is exact either way, so both versions draw the same pixels.
inline __attribute__((always_inline)) void rasterizeTriangleBody(const GsRasterTarget& target, const GsPrimitive& p) {
  const GsVertex* v = p.vertices;
  const GsScissor& sc = p.context.scissor;
  const float ox = float(p.context.xyoffset.OFX >> 4), oy = float(p.context.xyoffset.OFY >> 4);
  const float x0 = v[0].x - ox, x1 = v[1].x - ox, x2 = v[2].x - ox;
  const float y0 = v[0].y - oy, y1 = v[1].y - oy, y2 = v[2].y - oy;

  const float area = std::fma(x2 - x1, y0 - y2, (x0 - x2) * (y1 - y2));
  if (!(std::fabs(area) >= 0.001f)) return;  // also rejects NaN

  int32_t xmin = saturatingFloor32(std::min({x0, x1, x2}));
  int32_t xmax = saturatingCeil32(std::max({x0, x1, x2}));
  int32_t ymin = saturatingFloor32(std::min({y0, y1, y2}));
  int32_t ymax = saturatingCeil32(std::max({y0, y1, y2}));
  xmin = clampToScissor(xmin, sc.SCAX0, sc.SCAX1);
  xmax = clampToScissor(xmax, sc.SCAX0, sc.SCAX1);
  ymin = clampToScissor(ymin, sc.SCAY0, sc.SCAY1);
  ymax = clampToScissor(ymax, sc.SCAY0, sc.SCAY1);
  const GsRowWindow& window = currentRowWindow();
  ymin = std::max(ymin, window.low);
  ymax = std::min(ymax, window.high);
  if (ymin > ymax) return;

  const float r = 1.0f / std::fabs(area);
  const double invA = double(area < 0 ? -r : r);
  const double A0 = double(y1 - y2) * invA;
  const double A1 = double(y2 - y0) * invA;
  const double S = (double(y2 - y0) + double(y1 - y2)) * invA;
  const double m0 = 0.001 / std::max(std::fabs(A0), 1e-12);
  const double m1 = 0.001 / std::max(std::fabs(A1), 1e-12);
  const double m2 = 0.001 / std::max(std::fabs(S), 1e-12);
  const double eps = double(1e-4f);
  const double flatThreshold = double(-0.0011f);

  const float sign = area < 0 ? -1.0f : 1.0f;
  const TriangleCoverage cov{x2, y2, sign * (y1 - y2), sign * (x2 - x1), sign * (y2 - y0), sign * (x0 - x2), r};

  const GsPixelSetup s = preparePixelSetup(target.vram, *target.functions, p);
  const bool textured = p.TME != 0;
  const GsTextureSampler sampler(target.vram, target.clut, p);
  const bool spanCheck = GsCpuSettings::process().spanCheck;
  const uint32_t flat = vertexColour(v[2]);

  for (int32_t y = ymin; y <= ymax; ++y) {
    const float py = float(y) + 0.5f;
    const double dy = double(py) - double(y2);
    const double c0 = dy * double(x2 - x1) - double(y1 - y2) * double(x2);
    const double c1 = dy * double(x0 - x2) - double(y2 - y0) * double(x2);
    const double k2 = 1.0 - c0 * invA - c1 * invA;
    double lo = double(xmin) + 0.5, hi = double(xmax) + 0.5;
    bool empty = false;

    if (A0 > 1e-9) {
      lo = std::max(lo, (-c0 * invA - eps) / A0 - (m0 + 2));
    } else if (A0 < -1e-9) {
      hi = std::min(hi, (-c0 * invA - eps) / A0 + m0 + 2);
    } else if (c0 * invA + A0 * (double(xmin) + 0.5) < flatThreshold &&
               c0 * invA + A0 * (double(xmax) + 0.5) < flatThreshold) {
      empty = true;
    }
    if (A1 > 1e-9) {
      lo = std::max(lo, (-c1 * invA - eps) / A1 - (m1 + 2));
    } else if (A1 < -1e-9) {
      hi = std::min(hi, (-c1 * invA - eps) / A1 + m1 + 2);
    } else if (c1 * invA + A1 * lo < flatThreshold && c1 * invA + A1 * hi < flatThreshold) {
      empty = true;
    }
    if (S > 1e-9) {
      hi = std::min(hi, (k2 + eps) / S + m2 + 2);
    } else if (S < -1e-9) {
      lo = std::max(lo, (k2 + eps) / S - (m2 + 2));
    } else if (k2 - S * lo < flatThreshold && k2 - S * hi < flatThreshold) {
      empty = true;
    }

    const bool hasSpan = !empty && !(lo > hi);
    int32_t spanLo = 0, spanHi = -1;
    if (hasSpan) {
      spanLo = std::max(xmin, saturatingFloor32(lo - 0.5));
      spanHi = std::min(xmax, saturatingCeil32(hi - 0.5));
    }
    if (spanCheck) spanCheckRow(cov, y, py, xmin, xmax, hasSpan, spanLo, spanHi);
    if (!hasSpan) continue;

    for (int32_t px = spanLo; px <= spanHi; ++px) {
      float w0, w1, w2;
      if (!cov.weights(px, py, w0, w1, w2)) continue;
      const uint32_t z =
          depthFromDouble(double(w0) * v[0].z + double(w1) * v[1].z + double(w2) * v[2].z + 0.5);
      uint32_t colour = flat;
      if (p.IIP) {
        const auto mix = [&](uint8_t c0v, uint8_t c1v, uint8_t c2v) {
          return uint32_t(channelFromFloat(w0 * float(c0v) + w1 * float(c1v) + w2 * float(c2v)));
        };
        colour = mix(v[0].r, v[1].r, v[2].r) | (mix(v[0].g, v[1].g, v[2].g) << 8) |
                 (mix(v[0].b, v[1].b, v[2].b) << 16) | (mix(v[0].a, v[1].a, v[2].a) << 24);
      }
      const uint8_t fog = channelFromFloat(w0 * float(v[0].fog) + w1 * float(v[1].fog) + w2 * float(v[2].fog));
      if (textured) {
        uint32_t texel;
        if (p.FST) {
          const auto fixed = [&](uint16_t a, uint16_t b, uint16_t c) {
            return uint16_t(saturatingTrunc32(w0 * float(a) + w1 * float(b) + w2 * float(c)));
          };
          texel = sampler.sampleTexture(0.0f, 0.0f, 1.0f, fixed(v[0].u, v[1].u, v[2].u), fixed(v[0].v, v[1].v, v[2].v));
        } else {
          const float ss = w0 * v[0].s + w1 * v[1].s + w2 * v[2].s;
          const float tt = w0 * v[0].t + w1 * v[1].t + w2 * v[2].t;
          const float qq = w0 * v[0].q + w1 * v[1].q + w2 * v[2].q;
          texel = sampler.sampleTexture(ss, tt, qq, 0, 0);
        }
        colour = combineTexture(p.context.tex0.TCC, p.context.tex0.TFX, colour, texel);
      }
      plotColour(s, px, y, z, colour, fog);
    }
  }
}

__attribute__((target("fma"))) void rasterizeTriangleWithFma(const GsRasterTarget& target, const GsPrimitive& p) {
  rasterizeTriangleBody(target, p);
}

void rasterizeTriangleWithoutFma(const GsRasterTarget& target, const GsPrimitive& p) {
  rasterizeTriangleBody(target, p);
}

using TriangleRasterizer = void (*)(const GsRasterTarget&, const GsPrimitive&);

// Chosen once, by a plain CPU check rather than a loader-resolved clone: the
// sanitizers cannot run code that the loader calls before they start.
TriangleRasterizer selectTriangleRasterizer() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") ? rasterizeTriangleWithFma : rasterizeTriangleWithoutFma;
}

}  // namespace

void rasterizeTriangle(const GsRasterTarget& target, const GsPrimitive& p) {
  static const TriangleRasterizer rasterize = selectTriangleRasterizer();
  rasterize(target, p);
}

void rasterizeSprite(const GsRasterTarget& target, const GsPrimitive& p) {
  const GsVertex& v0 = p.vertices[0];
  const GsVertex& v1 = p.vertices[1];
  const GsScissor& sc = p.context.scissor;
  const int64_t ox = p.context.xyoffset.OFX >> 4, oy = p.context.xyoffset.OFY >> 4;
  const int64_t xa = saturatingTrunc32(v0.x) - ox, ya = saturatingTrunc32(v0.y) - oy;
  const int64_t xb = saturatingTrunc32(v1.x) - ox, yb = saturatingTrunc32(v1.y) - oy;
  const int64_t left = std::min(xa, xb), top = std::min(ya, yb);
  const int64_t width = std::max<int64_t>(std::llabs(xb - xa), 1);
  const int64_t height = std::max<int64_t>(std::llabs(yb - ya), 1);

  const GsRowWindow& window = currentRowWindow();
  const int64_t colLo = std::max<int64_t>(left, sc.SCAX0);
  const int64_t colHi = std::min<int64_t>(left + width - 1, sc.SCAX1);
  const int64_t rowLo = std::max<int64_t>({top, sc.SCAY0, window.low});
  const int64_t rowHi = std::min<int64_t>({top + height - 1, sc.SCAY1, window.high});
  if (colLo > colHi || rowLo > rowHi) return;

  const GsPixelSetup s = preparePixelSetup(target.vram, *target.functions, p);
  const uint32_t z = depthFromDouble(v1.z);
  const uint32_t colour = vertexColour(v1);
  if (!p.TME) {
    for (int64_t y = rowLo; y <= rowHi; ++y)
      for (int64_t x = colLo; x <= colHi; ++x) plotColour(s, int32_t(x), int32_t(y), z, colour, v1.fog);
    return;
  }

  const GsTextureSampler sampler(target.vram, target.clut, p);
  const float tw = float(p.textureWidth), th = float(p.textureHeight);
  float ua, va, ub, vb;
  if (p.FST) {
    ua = float(v0.u >> 4);
    va = float(v0.v >> 4);
    ub = float(v1.u >> 4);
    vb = float(v1.v >> 4);
  } else {
    const float q0 = std::fabs(v0.q) > 1e-8f ? v0.q : 1.0f;
    const float q1 = std::fabs(v1.q) > 1e-8f ? v1.q : 1.0f;
    ua = v0.s / q0 * tw;
    va = v0.t / q0 * th;
    ub = v1.s / q1 * tw;
    vb = v1.t / q1 * th;
  }
  const float fw = float(width), fh = float(height);
  const uint8_t tcc = p.context.tex0.TCC, tfx = p.context.tex0.TFX;
  const auto fixedPoint = [](float c) { return uint16_t(std::clamp(saturatingTrunc32(16.0f * c + 0.5f), 0, 0xFFFF)); };
  for (int64_t y = rowLo; y <= rowHi; ++y) {
    // Vertex 0's coordinate belongs to the top and left edges wherever vertex 0 lies.
    const float v = va + (vb - va) * (float(y - top) + 0.5f) / fh;
    for (int64_t x = colLo; x <= colHi; ++x) {
      const float u = ua + (ub - ua) * (float(x - left) + 0.5f) / fw;
      const uint32_t texel = p.FST ? sampler.sampleTexture(0.0f, 0.0f, 1.0f, fixedPoint(u), fixedPoint(v))
                                   : sampler.sampleTexture(u / tw, v / th, 1.0f, 0, 0);
      plotColour(s, int32_t(x), int32_t(y), z, combineTexture(tcc, tfx, colour, texel), v1.fog);
    }
  }
}
