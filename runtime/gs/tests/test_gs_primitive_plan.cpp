// Which way a primitive is drawn. The golden table checks the bytes; this
// checks that the span kernels really draw what they can (else the table
// would pass on the per-pixel path alone) and that the states whose reads can
// meet their own writes, or that draw nothing, never reach them.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gs_primitive_plan.h"
#include "gs_test_support.h"

using namespace gs_test;

namespace {

struct PlanCase {
  const char* name;
  GsPrimitive (*make)();
  GsDrawPath path;
  bool dropsEveryPixel = false;  // drawn, but every pixel fails a test
};

GsPrimitive gouraudTriangle() {
  GsPrimitive p = primitive(kGsTriangle, {vertex(10, 10, 0xFF0000FF), vertex(300, 20, 0xFF00FF00),
                                          vertex(40, 200, 0xFFFF0000)});
  p.IIP = 1;
  return p;
}

GsPrimitive bilinearSprite(uint32_t tbp) {
  GsDrawContext c = defaultContext();
  c.tex0.TBP0 = tbp;
  c.tex0.TBW = 4;
  c.tex0.PSM = PSMCT32;
  c.tex0.TW = 8;
  c.tex0.TH = 8;
  c.TEX1 = 1 << 5;
  GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(320, 200)}, c);
  p.TME = 1;
  return p;
}

// clang-format off
const PlanCase kPlanCases[] = {
    {"GouraudTriangle", gouraudTriangle, GsDrawPath::kSpans},
    {"BilinearSprite", [] { return bilinearSprite(160 * 32); }, GsDrawPath::kSpans},
    {"TestedAndWrittenZ", [] { GsPrimitive p = gouraudTriangle(); p.context.zbuf.ZMSK = 0;
                               p.context.TEST = uint64_t(2) << 17; return p; }, GsDrawPath::kSpans},
    {"Point", [] { return primitive(kGsPoint, {vertex(3, 3)}); }, GsDrawPath::kReference},
    {"Line", [] { return primitive(kGsLine, {vertex(3, 3), vertex(90, 40)}); }, GsDrawPath::kReference},
    // A texture inside the pages the sprite writes.
    {"TextureInTheFrame", [] { return bilinearSprite(2 * 32); }, GsDrawPath::kReference},
    // Z tested in pages the frame writes.
    {"ZInTheFrame", [] { GsPrimitive p = gouraudTriangle(); p.context.zbuf.ZBP = 3;
                         p.context.TEST = uint64_t(2) << 17; return p; }, GsDrawPath::kReference},
    // Z masked and not tested: its pages do not matter.
    {"UnusedZInTheFrame", [] { GsPrimitive p = gouraudTriangle(); p.context.zbuf.ZBP = 3; return p; },
     GsDrawPath::kSpans},
    {"IndexedFrame", [] { GsPrimitive p = gouraudTriangle(); p.context.frame.PSM = PSMT8; return p; },
     GsDrawPath::kReference},
    {"ZNever", [] { GsPrimitive p = gouraudTriangle(); p.context.TEST = 0; return p; }, GsDrawPath::kNothing,
     true},
    {"NoArea", [] { return primitive(kGsTriangle, {vertex(5, 5), vertex(50, 50), vertex(100, 100)}); },
     GsDrawPath::kNothing},
    {"SpriteOutsideTheScissor", [] { return primitive(kGsSprite, {vertex(700, 10), vertex(800, 40)}); },
     GsDrawPath::kNothing},
};
// clang-format on

class PrimitivePlanTest : public ::testing::TestWithParam<PlanCase> {
 protected:
  PrimitivePlanTest() {
    ensureSwizzleTables();
    fillPixelFunctionTables(functions_);
  }
  GsRasterTarget target(GsSpanPath path) {
    return GsRasterTarget{vram_.data(), &functions_, clut_.data(), spanKernelsFor(path)};
  }

  std::vector<uint8_t> vram_ = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  std::vector<uint16_t> clut_ = std::vector<uint16_t>(512, 0);
  GsPixelFunctionTables functions_{};
};

TEST_P(PrimitivePlanTest, TakesTheSpanKernelsExactlyWhereTheyDrawIt) {
  const PlanCase& c = GetParam();
  const GsPrimitive p = c.make();
  EXPECT_EQ(GsPrimitivePlan(target(GsSpanPath::kAutomatic), p).path, c.path);
  EXPECT_EQ(GsPrimitivePlan(target(GsSpanPath::kBaseline), p).path, c.path);
  // Without kernels everything with pixels goes pixel by pixel.
  const bool spans = c.path == GsDrawPath::kSpans || c.dropsEveryPixel;
  const GsDrawPath alone = spans ? GsDrawPath::kReference : c.path;
  EXPECT_EQ(GsPrimitivePlan(target(GsSpanPath::kReference), p).path, alone);
}

INSTANTIATE_TEST_SUITE_P(States, PrimitivePlanTest, ::testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A frame at the top of local memory, whose rows past the last page wrap to
// its start, and lanes past a span's end: each build of the kernels must
// leave the bytes the per-pixel path leaves, reading and writing nothing
// outside local memory.
TEST(SpanKernelsAtTheTopOfLocalMemory, DrawWhatThePerPixelPathDraws) {
  GsDrawContext c = defaultContext();
  c.frame.FBP = 500;  // 12 pages from the end: rows past the first 32 wrap
  c.frame.FBW = 10;
  c.scissor = {0, 639, 0, 63};
  c.zbuf.ZBP = 100;
  c.zbuf.PSM = PSMZ16;
  c.zbuf.ZMSK = 0;
  c.TEST = uint64_t(2) << 17;
  c.ALPHA = 0 | (1 << 2) | (0 << 4) | (1 << 6);
  c.tex0.TBP0 = 200 * 32;
  c.tex0.TBW = 2;
  c.tex0.PSM = PSMT4;
  c.tex0.CPSM = PSMCT16;
  c.tex0.TW = 7;
  c.tex0.TH = 7;
  c.TEX1 = 1 << 5;
  GsPrimitive triangle = primitive(kGsTriangle, {vertex(-3.5f, 2.25f, 0xFF20A0F0, 70000.0),
                                                 vertex(637.75f, 30.5f, 0x8040FF10, 65535.0),
                                                 vertex(200.0f, 63.0f, 0x10FF4080, 9.0)}, c);
  triangle.IIP = 1;
  triangle.TME = 1;
  triangle.ABE = 1;
  for (GsVertex& v : triangle.vertices) v.s = v.x / 97.0f, v.t = v.y / 61.0f;
  GsPrimitive sprite = primitive(kGsSprite, {vertex(633.0f, 60.0f, 0xC0804020, 3.0), vertex(2.0f, 3.0f)}, c);
  sprite.TME = 1;
  sprite.FST = 1;
  sprite.vertices[0].u = 16 * 250, sprite.vertices[0].v = 16 * 3;
  sprite.vertices[1].u = 16 * 5, sprite.vertices[1].v = 16 * 140;

  std::vector<uint16_t> clut(512);
  std::mt19937 rng(9);
  for (uint16_t& e : clut) e = uint16_t(rng());
  std::vector<uint8_t> noise(kGsLocalMemorySize);
  for (uint8_t& b : noise) b = uint8_t(rng());
  ensureSwizzleTables();
  GsPixelFunctionTables functions{};
  fillPixelFunctionTables(functions);

  const auto draw = [&](GsSpanPath path) {
    std::vector<uint8_t> vram = noise;
    const GsRasterTarget target{vram.data(), &functions, clut.data(), spanKernelsFor(path)};
    for (const GsPrimitive& p : {triangle, sprite}) rasterizePrimitive(target, p);
    return vram;
  };
  const GsRasterTarget planned{noise.data(), &functions, clut.data(), spanKernelsFor(GsSpanPath::kBaseline)};
  ASSERT_EQ(GsPrimitivePlan(planned, triangle).path, GsDrawPath::kSpans);
  ASSERT_EQ(GsPrimitivePlan(planned, sprite).path, GsDrawPath::kSpans);
  const std::vector<uint8_t> reference = draw(GsSpanPath::kReference);
  ASSERT_NE(reference, noise);
  EXPECT_TRUE(draw(GsSpanPath::kBaseline) == reference);
  if (avx2SpanKernelsRun()) {
    EXPECT_TRUE(draw(GsSpanPath::kAvx2) == reference);
  }
}

}  // namespace
