/*
 * Draws primitives from one seeded generator, holding a frame, Z and test setup for a run of
 * primitives before picking another. Each primitive gets its own copy of that context, and
 * texturing changes only the copy. All choices share the generator, so adding, removing or
 * reordering a pick changes everything that follows for a given seed.
 */
#pragma once
// A reproducible stream of primitives over the four frame formats, with and
// without Z, for comparing ways of drawing the same thing. Frames sit at FBP
// 0, Z at ZBP 0x100 and the textures at pages 160 and 210, so most primitives
// are independent per row; a few sample their own frame.

#include <random>
#include <vector>

#include "gs_local_memory.h"
#include "gs_psm.h"
#include "gs_records.h"

namespace gs_test {

class RandomScene {
 public:
  explicit RandomScene(uint32_t seed, int largePercent = 3) : rng_(seed), largePercent_(largePercent) {
    newContext();
  }

  // Fills local memory with noise, so textures and blending have something to read.
  static std::vector<uint8_t> noiseMemory(uint32_t seed) {
    std::vector<uint8_t> m(kGsLocalMemorySize);
    std::mt19937 rng(seed);
    for (auto& b : m) b = uint8_t(rng());
    return m;
  }

  GsPrimitive next() {
    // A count of 3 set here covers this primitive and two more. The count set by the constructor
    // covers one fewer, because the first call already decrements it.
    if (--untilContextChange_ <= 0) newContext();
    GsPrimitive p;
    p.context = context_;
    const int kind = pick(100);
    // Out of 100: 8 points, 12 lines of either kind, 55 triangles and 25 sprites.
    p.type = kind < 8 ? kGsPoint : kind < 20 ? (pick(2) ? kGsLine : kGsLineStrip) : kind < 75 ? kGsTriangle : kGsSprite;
    p.vertexCount = p.type == kGsPoint ? 1 : (p.type == kGsSprite || p.type == kGsLine || p.type == kGsLineStrip) ? 2 : 3;
    const bool large = pick(100) < largePercent_;
    const float cx = coordinate(0, 660), cy = coordinate(0, 470);
    const float reach = large ? 320.0f : 24.0f;
    for (GsVertex& v : p.vertices) {
      // Only the low side is clamped: a centre at 10 with an offset of -24 gives 0, while large
      // shapes may run past the right and bottom edges and rely on the scissor.
      v.x = std::max(0.0f, cx + coordinate(-reach, reach));
      v.y = std::max(0.0f, cy + coordinate(-reach, reach));
      v.z = double(rng_() & 0xFFFFFF);
      v.r = uint8_t(rng_());
      v.g = uint8_t(rng_());
      v.b = uint8_t(rng_());
      v.a = uint8_t(rng_());
      v.fog = uint8_t(rng_());
      v.s = coordinate(-0.25f, 1.25f);
      v.t = coordinate(-0.25f, 1.25f);
      // q stays at 0.5 or above, so dividing s and t by it never meets zero.
      v.q = coordinate(0.5f, 2.0f);
      v.u = uint16_t(rng_() % (300 * 16));
      v.v = uint16_t(rng_() % (300 * 16));
    }
    p.IIP = pick(2);
    p.FGE = pick(10) == 0;
    p.FCR = uint8_t(rng_());
    p.FCG = uint8_t(rng_());
    p.FCB = uint8_t(rng_());
    p.ABE = pick(3) == 0;
    p.PABE = pick(8) == 0;
    p.TME = pick(3) == 0;
    if (p.TME) texture(p);
    return p;
  }

 private:
  int pick(int n) { return int(rng_() % uint32_t(n)); }
  float coordinate(float lo, float hi) {
    // The fraction stays below 1: a draw of 32768 between -24 and 24 gives 0.
    return lo + float(rng_() % 65536) / 65536.0f * (hi - lo);
  }

  void newContext() {
    untilContextChange_ = 1 + pick(300);
    GsDrawContext c;
    static const uint8_t kFrames[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S};
    static const uint8_t kDepths[] = {PSMZ32, PSMZ24, PSMZ16, PSMZ16S};
    c.frame.FBP = 0;
    c.frame.FBW = 10;
    c.frame.PSM = kFrames[pick(4)];
    c.frame.FBMSK = pick(8) == 0 ? uint32_t(rng_()) : 0;
    c.zbuf.ZBP = 0x100;
    c.zbuf.PSM = kDepths[pick(4)];
    c.zbuf.ZMSK = pick(2);
    const uint16_t y0 = uint16_t(pick(3) == 0 ? pick(200) : 0);
    // The bottom is at least 20 below the top, which is at most 199, so the clamp to 447 cannot
    // empty the scissor.
    const uint16_t y1 = uint16_t(std::min(447, y0 + 20 + pick(448)));
    c.scissor = {uint16_t(pick(4) == 0 ? pick(300) : 0), 639, y0, y1};
    uint64_t test = uint64_t(c.zbuf.ZMSK && pick(2) ? 1 : 1 + pick(3)) << 17;  // ZTST ALWAYS, GEQUAL or GREATER
    if (pick(5) == 0) test |= 1 | (uint64_t(pick(8)) << 1) | (uint64_t(pick(256)) << 4) | (uint64_t(pick(4)) << 12);
    if (pick(10) == 0) test |= (uint64_t(1) << 14) | (uint64_t(pick(2)) << 15);
    c.TEST = test;
    // The four selectors stop at 2 because 3 is reserved; the fixed alpha starts at bit 32.
    c.ALPHA = uint64_t(pick(3)) | uint64_t(pick(3)) << 2 | uint64_t(pick(3)) << 4 | uint64_t(pick(3)) << 6 |
              uint64_t(pick(256)) << 32;
    c.FBA = pick(10) == 0;
    c.CLAMP = uint64_t(pick(4));
    context_ = c;
  }

  void texture(GsPrimitive& p) {
    GsTex0& t = p.context.tex0;
    const int where = pick(40);
    t.TBP0 = where == 0 ? 32 * 32 : where < 20 ? 160 * 32 : 210 * 32;  // the first lies in the frame
    // The format follows the address, so each texture area is read in one format only.
    t.PSM = t.TBP0 == 210 * 32 ? PSMCT16 : PSMCT32;
    t.TBW = 4;
    t.TW = 8;
    t.TH = 8;
    t.TCC = pick(2);
    t.TFX = uint8_t(pick(4));
    p.FST = pick(2);
    p.context.TEX1 = pick(2) ? (1 << 5) : 0;
    p.textureWidth = 256;
    p.textureHeight = 256;
    // Derived from TEX1, so it has to be set after TEX1 is chosen.
    p.linearFilter = gsLinearFilterFromTex1(p.context.TEX1);
  }

  std::mt19937 rng_;
  int largePercent_;
  GsDrawContext context_;
  int untilContextChange_ = 0;
};

}  // namespace gs_test
