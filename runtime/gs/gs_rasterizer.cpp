/*
 * Draws GS primitives into local memory: rasterizePrimitive builds a plan for one primitive and
 * hands it to drawPlannedPrimitive. The reference functions here walk a point, line, triangle or
 * sprite pixel by pixel, work out depth, colour, fog and texel, and end in plotPixel through
 * plotColour. Triangles and sprites are cut to the calling thread's row window before their walk
 * begins. The span check, when switched on, tests triangle rows for covered pixels outside the
 * computed span and counts them in process-wide atomics.
 */
#include "gs_rasterizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gs_cpu_settings.h"
#include "gs_float_convert.h"
#include "gs_pixel_pipeline.h"
#include "gs_primitive_plan.h"
#include "gs_row_window.h"
#include "gs_texture_sampler.h"
#include "gs_triangle_rows.h"

namespace {

std::atomic<uint64_t> gSpanRows{0};
std::atomic<uint64_t> gSpanMissed{0};

// Red goes in the lowest byte: r, g, b, a of 0x11, 0x22, 0x33, 0x44 give 0x44332211. plotColour
// unpacks in the same order.
inline uint32_t vertexColour(const GsVertex& v) {
  return uint32_t(v.r) | (uint32_t(v.g) << 8) | (uint32_t(v.b) << 16) | (uint32_t(v.a) << 24);
}

inline void plotColour(const GsPixelSetup& s, int32_t x, int32_t y, uint32_t z, uint32_t rgba, uint8_t fog) {
  plotPixel(s, x, y, z, uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16), uint8_t(rgba >> 24), fog);
}

// Barycentric weights at the centre of pixel px on row centre py; true when covered.
inline bool coverageWeights(const GsSpanTriangle& t, int32_t px, float py, float& w0, float& w1, float& w2) {
  const float fx = float(px) + 0.5f;
  const float dxp = fx - t.x2, dyp = py - t.y2;
  // The span kernels repeat these operations in this order, so regrouping them here would change
  // rounding and break the match.
  const float e0 = std::fma(t.b0, dyp, t.a0 * dxp);
  const float e1 = std::fma(t.b1, dyp, t.a1 * dxp);
  w0 = e0 * t.r;
  w1 = e1 * t.r;
  // Starts again from e0 and e1 rather than from the rounded w0 and w1, so it can differ in the
  // last bit from 1 - w0 - w1.
  w2 = std::fma(-e1, t.r, std::fma(-e0, t.r, 1.0f));
  // The tolerance also accepts centres on or just outside an edge, so two triangles sharing an
  // edge may both draw a pixel. A NaN weight fails the test.
  return w0 >= -1e-4f && w1 >= -1e-4f && w2 >= -1e-4f;
}

// Walks the triangle's full box width and reports pixels that pass the coverage test but lie
// outside the span, which the drawing loop would therefore skip.
void spanCheckRow(const GsSpanTriangle& t, int32_t y, float py, bool hasSpan, int32_t spanLo, int32_t spanHi) {
  for (int32_t px = t.xmin; px <= t.xmax; ++px) {
    if (hasSpan && px >= spanLo && px <= spanHi) continue;
    float w0, w1, w2;
    if (!coverageWeights(t, px, py, w0, w1, w2)) continue;
    const uint64_t missed = gSpanMissed.fetch_add(1) + 1;
    // The count comes from the atomic add, so at most 20 misses are printed in total, however many
    // threads draw.
    if (missed <= 20)
      std::fprintf(stderr, "[gs-span] missed pixel x=%d y=%d span=%d..%d box=%d..%d\n", px, y, hasSpan ? spanLo : 0,
                   hasSpan ? spanHi : -1, t.xmin, t.xmax);
  }
  const uint64_t rows = gSpanRows.fetch_add(1) + 1;
  if (rows % 1048576 == 0)
    std::fprintf(stderr, "[gs-span] rows checked=%llu missed=%llu\n", (unsigned long long)rows,
                 (unsigned long long)gSpanMissed.load());
}

}  // namespace

GsSpanCheckTotals spanCheckTotals() { return {gSpanRows.load(), gSpanMissed.load()}; }

void rasterizePrimitive(const GsRasterTarget& target, const GsPrimitive& p) {
  const GsPrimitivePlan plan(target, p);
  drawPlannedPrimitive(target, p, plan);
}

void drawPointReference(const GsPrimitive& p, const GsPixelSetup& s) {
  const GsVertex& v = p.vertices[0];
  // The offset loses its fraction before the subtraction: x 1800.25 with OFX 28680 (1792.5) gives
  // 1800 - 1792 = 8, not trunc(7.75) = 7.
  const int32_t x = saturatingTrunc32(v.x) - int32_t(p.context.xyoffset.OFX >> 4);
  const int32_t y = saturatingTrunc32(v.y) - int32_t(p.context.xyoffset.OFY >> 4);
  plotColour(s, x, y, depthFromDouble(v.z), vertexColour(v), v.fog);
}

// An integer error walk that moves along the longer axis at each step. From (0,0) to (4,2) it
// plots (0,0), (1,1), (2,1), (3,2), (4,2), with t going 0, 0.25, 0.5, 0.75, 1.
void drawLineReference(const GsPrimitive& p, const GsPixelSetup& s) {
  const GsVertex& v0 = p.vertices[0];
  const GsVertex& v1 = p.vertices[1];
  const int32_t ox = p.context.xyoffset.OFX >> 4, oy = p.context.xyoffset.OFY >> 4;
  const int32_t xa = saturatingTrunc32(v0.x) - ox, ya = saturatingTrunc32(v0.y) - oy;
  const int32_t xb = saturatingTrunc32(v1.x) - ox, yb = saturatingTrunc32(v1.y) - oy;
  // Widened to 64 bits because the difference of two saturated 32-bit coordinates may not fit in
  // 32.
  const int64_t dx = std::llabs(int64_t(xb) - xa), dy = std::llabs(int64_t(yb) - ya);
  const int32_t sx = xa < xb ? 1 : -1, sy = ya < yb ? 1 : -1;
  // At least 1, so a line that starts and ends on one pixel does not divide by zero.
  const int64_t steps = std::max<int64_t>(std::max(dx, dy), 1);
  const float fsteps = float(steps);
  int64_t err = dx - dy;
  int64_t x = xa, y = ya;
  // Without IIP the second vertex colours the whole line.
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
    // Interpolated in double, since a float cannot hold a 32-bit Z exactly.
    const uint32_t z = depthFromDouble(v0.z + double(t) * (v1.z - v0.z));
    const uint8_t fog = channelFromFloat(float(v0.fog) + t * (float(v1.fog) - float(v0.fog)));
    plotColour(s, int32_t(x), int32_t(y), z, colour, fog);
    // Tested after plotting, so the end pixel is drawn.
    if (x == xb && y == yb) break;
    // Taken before either update, so both tests see the same error; when both pass, the step is
    // diagonal.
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
inline __attribute__((always_inline)) void drawTriangleBody(const GsPrimitive& p, const GsSpanTriangle& t,
                                                            const GsPixelSetup& s, const GsTextureSampler& sampler) {
  const GsVertex* v = p.vertices;
  const GsRowWindow& window = currentRowWindow();
  const int32_t ymin = std::max(t.ymin, window.low), ymax = std::min(t.ymax, window.high);
  if (ymin > ymax) return;
  const bool textured = p.TME != 0;
  const bool spanCheck = GsCpuSettings::process().spanCheck;

  for (int32_t y = ymin; y <= ymax; ++y) {
    const float py = float(y) + 0.5f;
    int32_t spanLo = 0, spanHi = -1;
    const bool hasSpan = gs_triangle_rows::triangleRowSpan(t, py, spanLo, spanHi);
    // Runs before the empty-span exit so that rows reported as empty are checked too.
    if (spanCheck) spanCheckRow(t, y, py, hasSpan, spanLo, spanHi);
    if (!hasSpan) continue;

    for (int32_t px = spanLo; px <= spanHi; ++px) {
      float w0, w1, w2;
      // The span only limits the walk; this test decides coverage, so a span may be too wide but
      // must not be too narrow.
      if (!coverageWeights(t, px, py, w0, w1, w2)) continue;
      // The added 0.5 turns truncation into rounding: 100.6 becomes 101. Colour and fog get no
      // such term.
      const uint32_t z =
          depthFromDouble(double(w0) * v[0].z + double(w1) * v[1].z + double(w2) * v[2].z + 0.5);
      uint32_t colour = t.flatColour;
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
            // Keeps the low 16 bits without clamping; the span kernels mask with 0xFFFF to match.
            return uint16_t(saturatingTrunc32(w0 * float(a) + w1 * float(b) + w2 * float(c)));
          };
          texel = sampler.sampleTexture(0.0f, 0.0f, 1.0f, fixed(v[0].u, v[1].u, v[2].u), fixed(v[0].v, v[1].v, v[2].v));
        } else {
          // S, T and Q are interpolated separately and the division by Q is left to the sampler,
          // which keeps the mapping perspective-correct.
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

// The body is inlined here and so compiled with FMA instructions; call this only after the CPU
// check in selectTriangleDrawer.
__attribute__((target("fma"))) void drawTriangleWithFma(const GsPrimitive& p, const GsSpanTriangle& t,
                                                        const GsPixelSetup& s, const GsTextureSampler& sampler) {
  drawTriangleBody(p, t, s, sampler);
}

void drawTriangleWithoutFma(const GsPrimitive& p, const GsSpanTriangle& t, const GsPixelSetup& s,
                            const GsTextureSampler& sampler) {
  drawTriangleBody(p, t, s, sampler);
}

using TriangleDrawer = void (*)(const GsPrimitive&, const GsSpanTriangle&, const GsPixelSetup&,
                                const GsTextureSampler&);

// Chosen once, by a plain CPU check rather than a loader-resolved clone: the
// sanitizers cannot run code that the loader calls before they start.
TriangleDrawer selectTriangleDrawer() {
  // Fills in the CPU data that __builtin_cpu_supports reads, in case this runs before the
  // constructors that normally do so.
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") ? drawTriangleWithFma : drawTriangleWithoutFma;
}

}  // namespace

void drawTriangleReference(const GsPrimitive& p, const GsSpanTriangle& t, const GsPixelSetup& s,
                           const GsTextureSampler& sampler) {
  // Initialised by the first call; the language makes other threads arriving at the same time wait
  // for it.
  static const TriangleDrawer draw = selectTriangleDrawer();
  draw(p, t, s, sampler);
}

void drawSpriteReference(const GsPrimitive& p, const GsSpanSprite& r, const GsPixelSetup& s,
                         const GsTextureSampler& sampler) {
  const GsRowWindow& window = currentRowWindow();
  const int64_t rowLo = std::max<int64_t>(r.rowLo, window.low);
  const int64_t rowHi = std::min<int64_t>(r.rowHi, window.high);
  if (r.colLo > r.colHi || rowLo > rowHi) return;
  if (!p.TME) {
    for (int64_t y = rowLo; y <= rowHi; ++y)
      for (int64_t x = r.colLo; x <= r.colHi; ++x) plotColour(s, int32_t(x), int32_t(y), r.z, r.colour, r.fog);
    return;
  }
  const uint8_t tcc = p.context.tex0.TCC, tfx = p.context.tex0.TFX;
  // Rounds to 12.4 fixed point and clamps to 16 bits: 10.3 gives trunc(164.8 + 0.5) = 165.
  const auto fixedPoint = [](float c) { return uint16_t(std::clamp(saturatingTrunc32(16.0f * c + 0.5f), 0, 0xFFFF)); };
  for (int64_t y = rowLo; y <= rowHi; ++y) {
    // Vertex 0's coordinate belongs to the top and left edges wherever vertex 0 lies.
    const float v = r.va + (r.vb - r.va) * (float(y - r.top) + 0.5f) / r.fh;
    for (int64_t x = r.colLo; x <= r.colHi; ++x) {
      // Sampled at the pixel centre: with ua 0, ub 16 and fw 16, the leftmost pixel gets 0.5. If
      // ub is below ua, the texture runs backwards.
      const float u = r.ua + (r.ub - r.ua) * (float(x - r.left) + 0.5f) / r.fw;
      const uint32_t texel = p.FST ? sampler.sampleTexture(0.0f, 0.0f, 1.0f, fixedPoint(u), fixedPoint(v))
                                   : sampler.sampleTexture(u / r.tw, v / r.th, 1.0f, 0, 0);
      plotColour(s, int32_t(x), int32_t(y), r.z, combineTexture(tcc, tfx, r.colour, texel), r.fog);
    }
  }
}
