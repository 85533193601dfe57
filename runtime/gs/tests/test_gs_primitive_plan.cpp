// Which way a primitive is drawn. The golden table checks the bytes; this
// checks that the span kernels really draw what they can (else the table
// would pass on the per-pixel path alone) and that the states whose reads can
// meet their own writes, or that draw nothing, never reach them.

#include <gtest/gtest.h>

#include <cstdint>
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
