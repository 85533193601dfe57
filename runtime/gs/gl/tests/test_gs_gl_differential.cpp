// The OpenGL backend against the software rasterizer: one table of scenes,
// each drawn by both on copies of the same local memory; the OpenGL result is
// what its write-back put into local memory after one present.
//
// Rules of the comparison, per pixel of the compared area, in the frame
// format's own channel units (8 bits, or 5 bits and the alpha bit for
// PSMCT16):
//   - exact for flat-colour, unblended, nearest-sampled primitives with
//     whole-texel coordinates; within 1 per channel for Gouraud colour,
//     blending, bilinear samples and fog, whose GL rounding differs;
//   - edge pixels: a pixel whose centre lies within 0.75 pixel of a
//     triangle's edge is not compared (GL's top-left rule and the
//     rasterizer's tolerance decide those differently); sprites' edges lie
//     between pixel centres and are compared;
//   - the blend rows that no GL equation expresses are compared with the
//     rasterizer drawing their approximation (for example (Cs - Cd) x C + Cs
//     against Cs).
// At scale 3 the write-back samples each GS pixel's centre, so the whole
// table must give what scale 1 gives (within 1 for interpolated colours and
// fog, whose rounding ties may fall the other way); at scale 2 that holds
// exactly for whole-pixel flat and decal sprites.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gs_gl_test_support.h"
#include "gs_test_support.h"

namespace {

using gs_gl_test::HiddenWindowTest;
using gs_gl_test::readFrame;
using gs_gl_test::Scene;
using gs_test::primitive;
using gs_test::vertex;

// Pages 0-139 hold the frame, 256 on the Z buffer, 384 on the textures.
constexpr uint32_t kNoiseTbp = 0x3000;     // 64 x 64 PSMCT32, TBW 1
constexpr uint32_t kGradientTbp = 0x3400;  // 64 x 64 PSMCT32, TBW 1
constexpr uint32_t kIndexedTbp = 0x3800;   // 64 x 64 PSMT8, TBW 1
constexpr uint32_t kClutCbp = 0x3C00;      // 256 PSMCT32 entries
constexpr uint32_t kZbp = 0x100;
constexpr int kArea = 128;                 // the compared area: 0..127 x 0..127

uint32_t noiseTexel(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h;
}

uint32_t gradientTexel(uint32_t x, uint32_t y) {
  return (4 * x) | (4 * y) << 8 | (255 - 4 * x) << 16 | ((2 * (x + y)) & 0xFF) << 24;
}

uint32_t backgroundPixel(int x, int y) {
  return uint32_t(2 * x) | uint32_t(2 * y) << 8 | uint32_t((x + y) & 0xFF) << 16 | uint32_t((3 * x + y) & 0xFF) << 24;
}

enum class Compare { kExact, kWithinOne };

struct FrameFormat {
  uint8_t psm = PSMCT32;
};

// The scenes' frame: FBP 0, 640 wide, in the given PSM, with a background
// pattern and the three textures and the CLUT in memory.
Scene baseScene(uint8_t framePsm = PSMCT32) {
  Scene s;
  for (int y = 0; y < kArea + 8; ++y)
    for (int x = 0; x < kArea + 8; ++x) {
      const uint32_t c = backgroundPixel(x, y);
      if (isSixteenBitColourPsm(framePsm))
        s.write(framePsm, 0, 10, x, y,
                ((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10 | (c >> 31) << 15);
      else
        s.write(framePsm, 0, 10, x, y, c);
    }
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      s.write(PSMCT32, kNoiseTbp, 1, int32_t(x), int32_t(y), noiseTexel(x, y));
      s.write(PSMCT32, kGradientTbp, 1, int32_t(x), int32_t(y), gradientTexel(x, y));
      s.write(PSMT8, kIndexedTbp, 1, int32_t(x), int32_t(y), (x * 7 + y * 3) & 0xFF);
    }
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t j = (i & ~0x18u) | ((i & 0x08u) << 1) | ((i & 0x10u) >> 1);  // CSM1 layout
    s.write(PSMCT32, kClutCbp, 1, int32_t(j & 0xF), int32_t(j >> 4), noiseTexel(i, 77) | 0x80000000u);
  }
  return s;
}

GsDrawContext context(uint8_t framePsm = PSMCT32) {
  GsDrawContext c = gs_test::defaultContext();
  c.frame.PSM = framePsm;
  c.zbuf.ZBP = kZbp;
  c.TEST = uint64_t(1) << 16 | uint64_t(1) << 17;  // ZTE, always
  return c;
}

GsTex0 texture(uint32_t tbp, uint8_t psm = PSMCT32, uint8_t tfx = 1, uint8_t tcc = 1) {
  GsTex0 t;
  t.TBP0 = tbp;
  t.TBW = 1;
  t.PSM = psm;
  t.TW = t.TH = 6;
  t.TFX = tfx;
  t.TCC = tcc;
  if (isIndexedPsm(psm)) {
    t.CBP = kClutCbp;
    t.CPSM = PSMCT32;
    t.CLD = 1;
  }
  return t;
}

GsVertex uv(GsVertex v, float u, float w) {
  v.u = uint16_t(u * 16);
  v.v = uint16_t(w * 16);
  return v;
}

GsVertex stq(GsVertex v, float s, float t, float q = 1) {
  v.s = s * q;
  v.t = t * q;
  v.q = q;
  return v;
}

GsPrimitive textured(GsPrimitive p, const GsTex0& t, bool fst, bool bilinear = false, uint64_t clamp = 0) {
  p.TME = 1;
  p.FST = fst ? 1 : 0;
  p.context.tex0 = t;
  p.context.CLAMP = clamp;
  p.context.TEX1 = bilinear ? uint64_t(1) << 5 | uint64_t(1) << 6 : 0;
  gs_test::refreshTextureFields(p);
  return p;
}

GsPrimitive sprite(int x0, int y0, int x1, int y1, uint32_t rgba, const GsDrawContext& c) {
  return primitive(kGsSprite, {vertex(float(x0), float(y0), rgba), vertex(float(x1), float(y1), rgba)}, c);
}

GsPrimitive blended(GsPrimitive p, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0) {
  p.ABE = 1;
  p.context.ALPHA = a | b << 2 | c << 4 | d << 6 | uint64_t(fix) << 32;
  return p;
}

struct DiffCase {
  DiffCase(std::string n, std::function<Scene()> s, Compare c = Compare::kExact, uint8_t psm = PSMCT32,
           std::function<Scene()> r = nullptr, bool whole = false)
      : name(std::move(n)), scene(std::move(s)), compare(c), framePsm(psm), reference(std::move(r)),
        wholePixelSprites(whole) {}
  std::string name;
  std::function<Scene()> scene;
  Compare compare;
  uint8_t framePsm;
  // The software's scene to compare with when it is not the same (blend
  // approximations).
  std::function<Scene()> reference;
  bool wholePixelSprites;  // the scale 2 write-back is exact
  std::string group;
  // Off where the rasterizer's own samples would be moved by the range inset
  // of bilinear triangles.
  bool textureRangeInset = true;

  GsGlSettings glSettings() const {
    GsGlSettings settings = GsGlSettings::process();
    settings.textureRangeInset = textureRangeInset;
    return settings;
  }
};

// Whether the pixel centre lies within 0.75 pixel of an edge of one of the
// scene's triangles.
bool nearTriangleEdge(const Scene& s, int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  for (const Scene::Step& step : s.steps) {
    const GsPrimitive& p = step.primitive;
    if (step.clutLoad || step.transfer || p.type < kGsTriangle || p.type > kGsTriangleFan) continue;
    const double ox = p.context.xyoffset.OFX >> 4, oy = p.context.xyoffset.OFY >> 4;
    for (int i = 0; i < 3; ++i) {
      const GsVertex& a = p.vertices[i];
      const GsVertex& b = p.vertices[(i + 1) % 3];
      const double ax = a.x - ox, ay = a.y - oy, bx = b.x - ox, by = b.y - oy;
      const double ex = bx - ax, ey = by - ay, length = std::hypot(ex, ey);
      if (length == 0) continue;
      double t = ((px - ax) * ex + (py - ay) * ey) / (length * length);
      t = std::clamp(t, 0.0, 1.0);
      if (std::hypot(px - (ax + t * ex), py - (ay + t * ey)) < 0.75) return true;
    }
  }
  return false;
}

// Channels of a frame pixel in its own units.
std::vector<int> channels(uint32_t pixel, uint8_t psm) {
  if (isSixteenBitColourPsm(psm))
    return {int(pixel & 0x1F), int((pixel >> 5) & 0x1F), int((pixel >> 10) & 0x1F), int((pixel >> 15) & 1)};
  std::vector<int> c = {int(pixel & 0xFF), int((pixel >> 8) & 0xFF), int((pixel >> 16) & 0xFF)};
  if (psm != PSMCT24) c.push_back(int(pixel >> 24));
  return c;
}

struct Mismatches {
  int count = 0;
  int compared = 0;
  std::string first;
};

Mismatches compareFrames(const Scene& scene, const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                         uint8_t psm, int tolerance) {
  Mismatches m;
  for (int y = 0; y < kArea; ++y)
    for (int x = 0; x < kArea; ++x) {
      if (nearTriangleEdge(scene, x, y)) continue;
      ++m.compared;
      const uint32_t a = readFrame(want, psm, 0, 10, x, y), b = readFrame(got, psm, 0, 10, x, y);
      const std::vector<int> ca = channels(a, psm), cb = channels(b, psm);
      bool ok = true;
      for (size_t i = 0; i < ca.size(); ++i) ok = ok && std::abs(ca[i] - cb[i]) <= tolerance;
      if (ok) continue;
      if (++m.count <= 5) {
        char line[96];
        std::snprintf(line, sizeof line, "  (%d,%d): want %08x got %08x\n", x, y, a, b);
        m.first += line;
      }
    }
  return m;
}

std::vector<DiffCase> differentialTable() {
  std::vector<DiffCase> table;
  std::string group = "Primitives";
  const auto add = [&](DiffCase c) {
    c.group = group;
    table.push_back(std::move(c));
  };
  using D = DiffCase;
  const uint32_t colour = 0x70C09060u;

  add(D{"flat sprite", [] {
         Scene s = baseScene();
         s.draw(sprite(10, 12, 70, 50, 0xFF3366CCu, context()));
         return s;
       }, Compare::kExact, PSMCT32, nullptr, true});
  add(D{"flat triangle", [] {
         Scene s = baseScene();
         s.draw(primitive(kGsTriangle, {vertex(5.5f, 7.25f, 0x80FF8040u), vertex(120.75f, 20.5f, 0x80FF8040u),
                                        vertex(40.125f, 119.0f, 0x80102030u)}, context()));
         return s;
       }});
  add(D{"Gouraud triangle", [] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsTriangle, {vertex(3.0f, 4.5f, 0xFF0020F0u), vertex(125.0f, 30.0f, 0x4020F010u),
                                                 vertex(60.0f, 126.0f, 0x00F0A000u)}, context());
         p.IIP = 1;
         s.draw(p);
         return s;
       }, Compare::kWithinOne});
  add(D{"points", [] {
         Scene s = baseScene();
         for (int i = 0; i < 12; ++i)
           s.draw(primitive(kGsPoint, {vertex(float(7 * i + 3), float(5 * i + 2) + 0.5f, 0xFF00FF00u | uint32_t(20 * i))},
                            context()));
         return s;
       }});

  group = "Textures";
  // Each texture function, with and without TCC, on a nearest sprite that
  // maps 32 texels onto 64 pixels.
  for (uint8_t tfx = 0; tfx < 4; ++tfx)
    for (uint8_t tcc = 0; tcc < 2; ++tcc)
      add(D{"TFX " + std::to_string(tfx) + " TCC " + std::to_string(tcc), [=] {
             Scene s = baseScene();
             GsPrimitive p = primitive(kGsSprite, {uv(vertex(8, 8, colour), 3, 5), uv(vertex(72, 72, colour), 35, 37)},
                                       context());
             s.draw(textured(p, texture(kNoiseTbp, PSMCT32, tfx, tcc), true));
             return s;
           }, Compare::kExact, PSMCT32, nullptr, tfx == 1});
  add(D{"mirrored FST sprite (vertex 0 on the right)", [] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsSprite, {uv(vertex(90, 70, colour), 2, 3), uv(vertex(10, 10, colour), 42, 33)},
                                   context());
         s.draw(textured(p, texture(kNoiseTbp), true));
         return s;
       }, Compare::kExact, PSMCT32, nullptr, true});
  add(D{"FST sprite with fractional UVs", [] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsSprite, {uv(vertex(4, 4, colour), 1.8125f, 2.5f), uv(vertex(104, 84, colour), 51.4375f, 42.9375f)},
                                   context());
         s.draw(textured(p, texture(kNoiseTbp), true));
         return s;
       }});
  add(D{"FST triangle, nearest", [] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsTriangle, {uv(vertex(8, 8, colour), 4, 4), uv(vertex(120, 16, colour), 60, 8),
                                                 uv(vertex(24, 120, colour), 12, 60)}, context());
         s.draw(textured(p, texture(kNoiseTbp, PSMCT32, 0, 1), true));
         return s;
       }});
  add(D{"STQ triangle, nearest", [] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsTriangle, {stq(vertex(8, 8, colour), 4 / 64.0f, 4 / 64.0f),
                                                 stq(vertex(120, 16, colour), 60 / 64.0f, 8 / 64.0f),
                                                 stq(vertex(24, 120, colour), 12 / 64.0f, 60 / 64.0f)}, context());
         s.draw(textured(p, texture(kNoiseTbp, PSMCT32, 0, 0), false));
         return s;
       }});
  add(D{"STQ sprite, nearest", [] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsSprite, {stq(vertex(6, 6, colour), 0.0f, 0.0f, 2.0f),
                                               stq(vertex(70, 102, colour), 32 / 64.0f, 48 / 64.0f, 2.0f)}, context());
         s.draw(textured(p, texture(kNoiseTbp), false));
         return s;
       }});
  add(D{"indexed PSMT8 texture through the CLUT", [] {
         Scene s = baseScene();
         const GsTex0 t = texture(kIndexedTbp, PSMT8);
         s.loadClut(t);
         GsPrimitive p = primitive(kGsSprite, {uv(vertex(0, 0, colour), 0, 0), uv(vertex(64, 64, colour), 64, 64)},
                                   context());
         s.draw(textured(p, t, true));
         return s;
       }, Compare::kExact, PSMCT32, nullptr, true});
  const uint64_t clampBoth = 1 | 1 << 2;
  add(D{"bilinear FST sprite, 64 texels over 96 pixels", [=] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsSprite, {uv(vertex(10, 10, colour), 0, 0), uv(vertex(106, 106, colour), 64, 64)},
                                   context());
         s.draw(textured(p, texture(kGradientTbp), true, true, clampBoth));
         return s;
       }, Compare::kWithinOne});
  add(D{"bilinear FST sprite, texel for pixel", [=] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsSprite, {uv(vertex(20, 30, colour), 0, 0), uv(vertex(84, 94, colour), 64, 64)},
                                   context());
         s.draw(textured(p, texture(kNoiseTbp), true, true, clampBoth));
         return s;
       }, Compare::kWithinOne});
  D bilinearTriangle("bilinear FST triangle", [=] {
    Scene s = baseScene();
    GsPrimitive p = primitive(kGsTriangle, {uv(vertex(4, 4, colour), 2, 2), uv(vertex(124, 10, colour), 60, 5),
                                            uv(vertex(10, 124, colour), 5, 61)}, context());
    // Decal: a modulation above 0x80 would scale the sample's rounding too.
    s.draw(textured(p, texture(kGradientTbp), true, true, clampBoth));
    return s;
  }, Compare::kWithinOne);
  bilinearTriangle.textureRangeInset = false;
  add(bilinearTriangle);
  add(D{"bilinear STQ triangle", [=] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsTriangle, {stq(vertex(4, 4, colour), 0.05f, 0.05f, 1.0f),
                                                 stq(vertex(124, 10, colour), 0.9f, 0.1f, 1.0f),
                                                 stq(vertex(10, 124, colour), 0.1f, 0.95f, 1.0f)}, context());
         s.draw(textured(p, texture(kGradientTbp), false, true, clampBoth));
         return s;
       }, Compare::kWithinOne});

  group = "Blending";
  // Every row of the blend table, with the source alpha and with FIX as C,
  // over the background. Rows whose result no GL equation gives are
  // compared with their approximation.
  struct BlendRow {
    uint32_t a, b, d;
    int approxA = -1, approxB = -1, approxD = -1;  // the row GL draws instead
  };
  const BlendRow rows[] = {
      {0, 1, 0, 0, 0, 0}, {0, 1, 1}, {0, 1, 2}, {0, 2, 0, 0, 0, 0}, {0, 2, 1}, {0, 2, 2},
      {1, 0, 0}, {1, 0, 1, 2, 0, 1}, {1, 0, 2}, {1, 2, 0}, {1, 2, 1, 1, 1, 1}, {1, 2, 2},
      {2, 0, 0}, {2, 0, 1}, {2, 0, 2}, {2, 1, 0}, {2, 1, 1}, {0, 0, 1}, {1, 1, 2},
  };
  for (const BlendRow& row : rows)
    for (uint32_t c : {0u, 2u}) {
      const auto build = [c](uint32_t a, uint32_t b, uint32_t d) {
        return [=] {
          Scene s = baseScene();
          s.draw(blended(sprite(6, 6, 100, 90, 0x50B04080u, context()), a, b, c, d, 0x30));
          return s;
        };
      };
      DiffCase dc("blend A " + std::to_string(row.a) + " B " + std::to_string(row.b) + " C " + std::to_string(c) +
                      " D " + std::to_string(row.d),
                  build(row.a, row.b, row.d), Compare::kWithinOne);
      if (row.approxA >= 0) dc.reference = build(uint32_t(row.approxA), uint32_t(row.approxB), uint32_t(row.approxD));
      add(dc);
    }
  add(D{"blend with FIX above 0x80 saturates at 1", [] {
         Scene s = baseScene();
         s.draw(blended(sprite(6, 6, 100, 90, 0x50B04080u, context()), 0, 1, 2, 1, 0xC0));
         return s;
       }, Compare::kWithinOne, PSMCT32, [] {
         Scene s = baseScene();
         s.draw(blended(sprite(6, 6, 100, 90, 0x50B04080u, context()), 0, 1, 2, 1, 0x80));
         return s;
       }});

  group = "AlphaTest";
  // Alpha test: every ATST and AFAIL on a decal sprite whose texels carry
  // their own alpha, writing Z; a second sprite behind it (Z 5 against 10)
  // shows where Z was written.
  for (uint32_t atst = 0; atst < 8; ++atst)
    for (uint32_t afail = 0; afail < 4; ++afail)
      add(D{"ATST " + std::to_string(atst) + " AFAIL " + std::to_string(afail), [=] {
             Scene s = baseScene();
             GsDrawContext c = context();
             c.zbuf.ZMSK = 0;
             c.zbuf.PSM = PSMZ32;
             c.TEST = 1 | atst << 1 | uint64_t(0x80) << 4 | uint64_t(afail) << 12 | uint64_t(1) << 16 |
                      uint64_t(1) << 17;
             GsPrimitive p = primitive(kGsSprite, {uv(vertex(0, 0, colour, 10), 0, 0), uv(vertex(64, 64, colour, 10), 64, 64)}, c);
             s.draw(textured(p, texture(kNoiseTbp), true));
             GsDrawContext behind = context();
             behind.TEST = uint64_t(1) << 16 | uint64_t(2) << 17;  // ZTE, greater or equal
             s.draw(primitive(kGsSprite, {vertex(32, 32, 0xFF00FF00u, 5), vertex(96, 96, 0xFF00FF00u, 5)}, behind));
             return s;
           }});

  group = "MasksAndFormats";
  for (uint32_t mask : {0xFF000000u, 0x00FF00FFu, 0x0000FF00u})
    add(D{"FBMSK " + std::to_string(mask), [=] {
           Scene s = baseScene();
           GsDrawContext c = context();
           c.frame.FBMSK = mask;
           s.draw(sprite(0, 0, 90, 80, 0x33CC9966u, c));
           return s;
         }, Compare::kExact, PSMCT32, nullptr, true});

  // The other frame formats: flat, decal, Gouraud and blended.
  for (uint8_t psm : {uint8_t(PSMCT24), uint8_t(PSMCT16), uint8_t(PSMCT16S)}) {
    const std::string name = psm == PSMCT24 ? "PSMCT24" : psm == PSMCT16 ? "PSMCT16" : "PSMCT16S";
    add(D{name + " flat sprites (alpha 0x7F and 0x80)", [=] {
           Scene s = baseScene(psm);
           s.draw(sprite(0, 0, 60, 60, 0x7F3366CCu, context(psm)));
           s.draw(sprite(60, 60, 120, 120, 0x80CC6633u, context(psm)));
           return s;
         }, Compare::kExact, psm, nullptr, true});
    add(D{name + " decal sprite", [=] {
           Scene s = baseScene(psm);
           GsPrimitive p = primitive(kGsSprite, {uv(vertex(0, 0, colour), 0, 0), uv(vertex(64, 64, colour), 64, 64)},
                                     context(psm));
           s.draw(textured(p, texture(kNoiseTbp), true));
           return s;
         }, Compare::kExact, psm, nullptr, true});
    add(D{name + " Gouraud triangle", [=] {
           Scene s = baseScene(psm);
           GsPrimitive p = primitive(kGsTriangle, {vertex(3.0f, 4.5f, 0xFF0020F0u), vertex(125.0f, 30.0f, 0x4020F010u),
                                                   vertex(60.0f, 126.0f, 0x00F0A000u)}, context(psm));
           p.IIP = 1;
           s.draw(p);
           return s;
         }, Compare::kWithinOne, psm});
    add(D{name + " blended sprite", [=] {
           Scene s = baseScene(psm);
           s.draw(blended(sprite(6, 6, 100, 90, 0x50B04080u, context(psm)), 0, 1, 0, 1));
           return s;
         }, Compare::kWithinOne, psm});
  }

  group = "FogDepthAndTargets";
  add(D{"fog on a sprite", [] {
         Scene s = baseScene();
         GsPrimitive p = sprite(0, 0, 100, 100, 0xFF2080E0u, context());
         p.vertices[1].fog = 0x50;
         p.FGE = 1;
         p.FCR = 0xF0, p.FCG = 0x10, p.FCB = 0x90;
         s.draw(p);
         return s;
       }, Compare::kWithinOne});
  add(D{"fog along a triangle", [] {
         Scene s = baseScene();
         GsPrimitive p = primitive(kGsTriangle, {vertex(3.0f, 4.5f, 0xFF808080u), vertex(125.0f, 30.0f, 0xFF808080u),
                                                 vertex(60.0f, 126.0f, 0xFF808080u)}, context());
         p.vertices[0].fog = 0;
         p.vertices[1].fog = 128;
         p.vertices[2].fog = 255;
         p.FGE = 1;
         p.FCR = 0x20, p.FCG = 0xE0, p.FCB = 0x40;
         s.draw(p);
         return s;
       }, Compare::kWithinOne});
  add(D{"FBA sets alpha bit 7", [] {
         Scene s = baseScene();
         GsDrawContext c = context();
         c.FBA = 1;
         s.draw(sprite(0, 0, 64, 64, 0x10FFFFFFu, c));
         return s;
       }, Compare::kExact, PSMCT32, nullptr, true});
  add(D{"depth test between two triangles", [] {
         Scene s = baseScene();
         GsDrawContext c = context();
         c.zbuf.ZMSK = 0;
         c.zbuf.PSM = PSMZ24;
         c.TEST = uint64_t(1) << 16 | uint64_t(2) << 17;  // greater or equal
         s.draw(primitive(kGsTriangle, {vertex(0, 0, 0xFF0000FFu, 0x800000), vertex(127, 0, 0xFF0000FFu, 0x800000),
                                        vertex(0, 127, 0xFF0000FFu, 0x800000)}, c));
         s.draw(primitive(kGsTriangle, {vertex(127, 127, 0xFF00FF00u, 0x400000), vertex(0, 20, 0xFF00FF00u, 0x900000),
                                        vertex(90, 0, 0xFF00FF00u, 0xFFFFFF)}, c));
         return s;
       }});
  add(D{"Z that a transfer put into the depth buffer", [] {
         Scene s = baseScene();
         GsDrawContext c = context();
         c.zbuf.ZMSK = 0;
         c.zbuf.PSM = PSMZ32;
         c.TEST = uint64_t(1) << 16 | uint64_t(2) << 17;  // greater or equal
         s.draw(sprite(120, 120, 121, 121, 0xFF000000u, c));  // the depth buffer is in use
         // Z 2000 over (16, 64)-(80, 96) of the Z buffer, by a transfer in its own layout,
         // and Z 3000 by one in another layout (a 64-wide PSMCT32 view of its first page).
         s.transfer(kZbp * 32, 10, PSMZ32, 16, 64, 64, 32, std::vector<uint32_t>(64 * 32, 2000));
         s.transfer(kZbp * 32, 1, PSMCT32, 0, 0, 8, 8, std::vector<uint32_t>(64, 3000));
         GsPrimitive p = sprite(0, 0, 100, 100, 0xFF20C0F0u, c);
         p.vertices[1].z = 1500;  // behind both: hidden where the transfers put Z
         s.draw(p);
         return s;
       }});
  add(D{"sampling a target drawn earlier in the same batch", [] {
         Scene s = baseScene();
         s.draw(sprite(0, 0, 32, 32, 0xFF10E020u, context()));
         s.draw(sprite(8, 8, 24, 40, 0xFFE02010u, context()));
         GsTex0 t = texture(0);
         t.TBW = 10;
         t.TW = t.TH = 7;
         GsPrimitive p = primitive(kGsSprite, {uv(vertex(64, 0, colour), 0, 0), uv(vertex(112, 48, colour), 48, 48)},
                                   context());
         s.draw(textured(p, t, true));
         return s;
       }, Compare::kExact, PSMCT32, nullptr, true});
  return table;
}

// One test per group of the table, so that the groups run side by side.
class GsGlDifferential : public HiddenWindowTest, public ::testing::WithParamInterface<std::string> {
 protected:
  static std::vector<DiffCase> groupCases(const std::string& group) {
    std::vector<DiffCase> cases;
    for (DiffCase& c : differentialTable())
      if (c.group == group) cases.push_back(std::move(c));
    return cases;
  }
};

TEST_P(GsGlDifferential, TheOpenGlBackendDrawsWhatTheSoftwareRasterizerDraws) {
  const std::vector<DiffCase> cases = groupCases(GetParam());
  ASSERT_FALSE(cases.empty());
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene = c.scene();
    const std::vector<uint8_t> software = (c.reference ? c.reference() : scene).drawnBySoftware();
    const std::vector<uint8_t> gl = scene.drawnByGl(1, c.glSettings());
    const Mismatches m = compareFrames(scene, software, gl, c.framePsm, c.compare == Compare::kExact ? 0 : 1);
    EXPECT_GT(m.compared, kArea * kArea / 2);
    EXPECT_EQ(m.count, 0) << m.count << " of " << m.compared << " pixels differ\n" << m.first;
  }
}

TEST_P(GsGlDifferential, TheWriteBackAtScale3GivesTheScale1PictureAndScale2DoesForWholePixelSprites) {
  const std::vector<DiffCase> cases = groupCases(GetParam());
  ASSERT_FALSE(cases.empty());
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene = c.scene();
    const std::vector<uint8_t> one = scene.drawnByGl(1, c.glSettings());
    // Interpolated colours and fog are computed from other plane equations
    // at 3x: a rounding tie may fall the other way.
    const Mismatches three =
        compareFrames(scene, one, scene.drawnByGl(3, c.glSettings()), c.framePsm, c.compare == Compare::kExact ? 0 : 1);
    EXPECT_EQ(three.count, 0) << "scale 3: " << three.count << " of " << three.compared << " pixels differ\n"
                              << three.first;
    if (!c.wholePixelSprites) continue;
    const Mismatches two = compareFrames(scene, one, scene.drawnByGl(2, c.glSettings()), c.framePsm, 0);
    EXPECT_EQ(two.count, 0) << "scale 2: " << two.count << " of " << two.compared << " pixels differ\n" << two.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GsGlDifferential,
                         ::testing::Values("Primitives", "Textures", "Blending", "AlphaTest", "MasksAndFormats",
                                           "FogDepthAndTargets"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
