// Coverage, depth and attribute rules of points, lines, triangles and sprites,
// asserted as the exact pixel sets the rules give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "gs_deferred_batch.h"
#include "gs_rasterizer.h"
#include "gs_row_window.h"
#include "gs_test_support.h"

using namespace gs_test;

namespace {

// Draws small primitives with known geometry and compares the outcome with a coverage rule written
// out as a PixelSet. Shape tests go through drawnBy, which yields the pixels of that one primitive
// even after earlier draws in the same test. Colour, blending and depth tests call
// backend->drawPrimitive and read the frame or Z buffer back, so their draws accumulate in local
// memory. The last two tests turn to large primitives: which ones may be split by rows, and that
// the split leaves memory identical to a direct call of the rasterizer.
PixelSet setWhere(int x0, int y0, int x1, int y1, bool (*inside)(int, int)) {
  // The predicate is a plain function pointer, so a lambda passed here cannot capture; its limits
  // have to be constants.
  PixelSet s;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (inside(x, y)) s.insert({x, y});
  return s;
}

// Both corners are included, unlike a sprite's: the sprite from (10, 10) to (20, 20) matches
// rect(10, 10, 19, 19). An x1 below x0 gives the empty set.
PixelSet rect(int x0, int y0, int x1, int y1) {
  PixelSet s;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) s.insert({x, y});
  return s;
}

// Keeps the vertex order as given, which matters to the winding and flat shading tests.
GsPrimitive triangle(GsVertex a, GsVertex b, GsVertex c, const GsDrawContext& ctx = defaultContext()) {
  return primitive(kGsTriangle, {a, b, c}, ctx);
}

// GoogleTest builds a new fixture object for each test, so fixture state such as the backend does
// not carry over from one test to the next.
class RasterizerTest : public ::testing::Test, public GsFixture {};

TEST_F(RasterizerTest, TriangleCoversThePixelsWhoseCentresLieInsideOrOnAnEdge) {
  // Centres (x + 0.5, y + 0.5) inside x + y <= 4 - 1: the hypotenuse passes
  // through the centres of x + y = 3, which are drawn.
  const PixelSet expected = setWhere(0, 0, 10, 10, [](int x, int y) { return x + y <= 3; });
  EXPECT_EQ(drawnBy(triangle(vertex(0, 0), vertex(4, 0), vertex(0, 4))), expected);
  // With fractional vertices the left and top edges run through centres too.
  const PixelSet shifted = setWhere(0, 0, 10, 10, [](int x, int y) { return x + y <= 4; });
  EXPECT_EQ(drawnBy(triangle(vertex(0.5f, 0.5f), vertex(4.5f, 0.5f), vertex(0.5f, 4.5f))), shifted);
}

TEST_F(RasterizerTest, TwoTrianglesSharingAnEdgeBothDrawItsPixels) {
  GsDrawContext ctx = defaultContext();
  ctx.ALPHA = 0x68 | (uint64_t(0x80) << 32);  // Cs * FIX/128 + Cd: counts the writes
  // A vertex colour of 0x10 with FIX at 0x80 adds exactly 0x10 per write, so the red byte divided
  // by 0x10 is the number of times a pixel was drawn.
  GsPrimitive first = triangle(vertex(0, 0, 0x10), vertex(4, 0, 0x10), vertex(0, 4, 0x10), ctx);
  GsPrimitive second = triangle(vertex(4, 0, 0x10), vertex(4, 4, 0x10), vertex(0, 4, 0x10), ctx);
  first.ABE = second.ABE = 1;
  backend->drawPrimitive(first);
  backend->drawPrimitive(second);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      // The two triangles fill the 4 x 4 square. The shared diagonal passes through the centres of
      // x + y = 3, so those four pixels are blended twice and reach 0x20. Excluding the edge from
      // one triangle would leave 0x10 there.
      const uint32_t expected = (x > 3 || y > 3) ? 0 : (x + y == 3 ? 0x20 : 0x10);
      EXPECT_EQ(frame(x, y) & 0xFF, expected) << x << "," << y;
    }
}

TEST_F(RasterizerTest, EveryVertexOrderOfATriangleDrawsTheSamePixels) {
  const GsVertex v[3] = {vertex(3.25f, 1.5f), vertex(20.75f, 7.0625f), vertex(8.5f, 18.875f)};
  const PixelSet reference = drawnBy(triangle(v[0], v[1], v[2]));
  // Guards the comparisons below: equal but empty sets would otherwise pass.
  EXPECT_GT(reference.size(), 100u);
  // The five permutations other than the reference order; three of them reverse the winding.
  const int orders[5][3] = {{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& o : orders) EXPECT_EQ(drawnBy(triangle(v[o[0]], v[o[1]], v[o[2]])), reference);
  const PixelSet right = setWhere(0, 0, 10, 10, [](int x, int y) { return x + y <= 3; });
  EXPECT_EQ(drawnBy(triangle(vertex(0, 4), vertex(4, 0), vertex(0, 0))), right);  // negative area
}

TEST_F(RasterizerTest, TrianglesBelowTheAreaThresholdDrawNothing) {
  // A sliver whose long edge runs through the centres of row 10: with an area
  // of 1.25 the row is drawn, with 0.0005 nothing is.
  EXPECT_EQ(drawnBy(triangle(vertex(0, 10.5f), vertex(20, 10.5f), vertex(0, 10.5625f))), rect(0, 10, 19, 10));
  // The area meant here is the cross product of two edges, twice the geometric area: 20 x 0.0625 =
  // 1.25 above, 20 x 0.000025 = 0.0005 here.
  EXPECT_TRUE(drawnBy(triangle(vertex(0, 10.5f), vertex(20, 10.5f), vertex(0, 10.500025f))).empty());
  // The line y = x runs through pixel centres such as (5.5, 5.5), so the on-an-edge rule alone
  // would draw them; the zero area is what rejects the triangle.
  EXPECT_TRUE(drawnBy(triangle(vertex(5, 5), vertex(9, 9), vertex(13, 13))).empty());  // collinear
}

TEST_F(RasterizerTest, DrawingOffsetDropsItsFractionBits) {
  GsDrawContext ctx = defaultContext();
  ctx.xyoffset = {0x8008, 0x8008};  // 2048.5 as written, 2048 as used
  const PixelSet right = setWhere(0, 0, 10, 10, [](int x, int y) { return x + y <= 3; });
  // Were the half pixel kept, the hypotenuse would move to x + y = 3 and just the six pixels with
  // x + y <= 2 would remain instead of ten.
  EXPECT_EQ(drawnBy(triangle(vertex(2048, 2048), vertex(2052, 2048), vertex(2048, 2052), ctx)), right);
  EXPECT_EQ(drawnBy(primitive(kGsSprite, {vertex(2058, 2050), vertex(2060, 2051)}, ctx)), rect(10, 2, 11, 2));
  // After the offset the point lies at (7.9, 1.9), which truncates to (7, 1) and is not rounded to
  // (8, 2).
  EXPECT_EQ(drawnBy(primitive(kGsPoint, {vertex(2055.9f, 2049.9f)}, ctx)), rect(7, 1, 7, 1));
}

TEST_F(RasterizerTest, TrianglesAreClippedToTheScissor) {
  GsDrawContext ctx = defaultContext();
  // The order is x0, x1, y0, y1, with both ends drawn: columns 2 to 5 and rows 1 to 3. The largest
  // x + y inside is 8, so the hypotenuse cuts nothing off and 12 pixels remain.
  ctx.scissor = {2, 5, 1, 3};
  const PixelSet expected = setWhere(2, 1, 5, 3, [](int x, int y) { return x + y <= 9; });
  EXPECT_EQ(drawnBy(triangle(vertex(0, 0), vertex(10, 0), vertex(0, 10), ctx)), expected);
}

TEST_F(RasterizerTest, SpritesExcludeTheirRightAndBottomEdgesButKeepOneColumnOrRow) {
  struct Case {
    float x0, y0, x1, y1;
    PixelSet expected;
  } cases[] = {
      {10, 10, 20, 20, rect(10, 10, 19, 19)},
      {20, 20, 10, 10, rect(10, 10, 19, 19)},
      {10, 10, 10, 20, rect(10, 10, 10, 19)},
      {10, 10, 20, 10, rect(10, 10, 19, 10)},
      {10, 10, 10, 10, rect(10, 10, 10, 10)},
      {10.9f, 10.5f, 20.9f, 20.1f, rect(10, 10, 19, 19)},  // truncated to whole pixels
  };
  // Corners may come in either order, and a side of zero length still gives one column or row, so
  // four equal coordinates draw one pixel.
  for (const Case& c : cases)
    EXPECT_EQ(drawnBy(primitive(kGsSprite, {vertex(c.x0, c.y0), vertex(c.x1, c.y1)})), c.expected)
        << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  GsDrawContext ctx = defaultContext();
  ctx.scissor = {12, 14, 0, 447};
  EXPECT_EQ(drawnBy(primitive(kGsSprite, {vertex(10, 10), vertex(20, 12)}, ctx)), rect(12, 10, 14, 11));
  // The scissor starts right of the sprite. Clipping to nothing must stay empty; the rule that
  // keeps one column applies to the sprite's own size, not to what the scissor leaves.
  ctx.scissor = {30, 40, 0, 447};
  EXPECT_TRUE(drawnBy(primitive(kGsSprite, {vertex(10, 10), vertex(20, 12)}, ctx)).empty());
}

TEST_F(RasterizerTest, TexturedSpriteStartsVertexZerosCoordinateAtItsLeftEdge) {
  GsDrawContext ctx = defaultContext();
  ctx.tex0.TBP0 = 0x2000;
  ctx.tex0.TBW = 1;
  ctx.tex0.PSM = PSMCT32;
  ctx.tex0.TW = 4;
  ctx.tex0.TH = 4;
  ctx.tex0.TFX = 1;  // decal
  ctx.tex0.TCC = 1;
  // Each texel holds its own column number in the low byte, and decal with TCC 1 copies it
  // unchanged, so a frame pixel tells which texel it sampled.
  for (int u = 0; u < 16; ++u) backend->writePixel(PSMCT32, 0x2000, 1, uint32_t(u), 0, 0x80000100u + uint32_t(u));
  // U and V carry four fraction bits: 160 is texel 10, and V 16 spans the sprite's single row. FST
  // selects these coordinates instead of S, T and Q.
  const auto texturedSprite = [&](float x0, uint16_t u0, float x1, uint16_t u1) {
    GsVertex a = vertex(x0, 10), b = vertex(x1, 11);
    a.u = u0;
    b.u = u1;
    b.v = 16;
    GsPrimitive p = primitive(kGsSprite, {a, b}, ctx);
    p.TME = 1;
    p.FST = 1;
    return p;
  };
  // Vertex 0 on the right with U 0: the left edge still shows texel 0.
  backend->drawPrimitive(texturedSprite(20, 0, 10, 160));
  for (int x = 10; x < 20; ++x) EXPECT_EQ(frame(x, 10), 0x80000100u + uint32_t(x - 10)) << x;
  // Vertex 0 on the right with U 10: the left edge shows texel 9, mirrored.
  backend->drawPrimitive(texturedSprite(20, 160, 10, 0));
  // U starts at vertex 0's value of 10 on the left and falls by one per pixel; the sample at the
  // first pixel's centre is 9.5, hence texel 9, and the last is 0.5, hence texel 0.
  for (int x = 10; x < 20; ++x) EXPECT_EQ(frame(x, 10), 0x80000100u + uint32_t(19 - x)) << x;
}

TEST_F(RasterizerTest, LinesWalkWithInclusiveStepTestsAndDrawBothEndpoints) {
  struct Case {
    int x0, y0, x1, y1;
    PixelSet expected;
  } cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},  // a tie steps both ways at once
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {2, 2, 2, 2, {{2, 2}}},
      {5, 0, 5, 3, {{5, 0}, {5, 1}, {5, 2}, {5, 3}}},
  };
  // Sets are compared, so the order in which a line visits its pixels is not checked, only which
  // pixels it touches.
  for (const Case& c : cases)
    EXPECT_EQ(drawnBy(primitive(kGsLine, {vertex(float(c.x0), float(c.y0)), vertex(float(c.x1), float(c.y1))})),
              c.expected)
        << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
}

// Runs through all 4096 endpoint pairs on an 8 x 8 grid, including lines of a single pixel. ASSERT
// stops at the first bad pair instead of reporting thousands.
TEST_F(RasterizerTest, EveryShortLineReachesItsEndpointThroughConnectedPixels) {
  for (int x0 = 0; x0 < 8; ++x0)
    for (int y0 = 0; y0 < 8; ++y0)
      for (int x1 = 0; x1 < 8; ++x1)
        for (int y1 = 0; y1 < 8; ++y1) {
          const PixelSet s = drawnBy(
              primitive(kGsLine, {vertex(float(x0), float(y0)), vertex(float(x1), float(y1))}), 0, 0, 9, 9);
          ASSERT_TRUE(s.count({x0, y0}) && s.count({x1, y1})) << x0 << "," << y0 << " " << x1 << "," << y1;
          const size_t dx = size_t(std::abs(x1 - x0)), dy = size_t(std::abs(y1 - y0));
          // A walk moving at most one pixel per axis needs at least max(dx, dy) steps, and at most
          // dx + dy if each step moves one axis. From (0, 0) to (2, 1) that allows 3 or 4 pixels;
          // the tie rule gives 3.
          ASSERT_GE(s.size(), std::max(dx, dy) + 1);
          ASSERT_LE(s.size(), dx + dy + 1);
          // No pixel may lie farther from the start than the longer axis, which catches a walk
          // that runs past its endpoint.
          for (const auto& [x, y] : s)
            ASSERT_LE(std::max(std::abs(x - x0), std::abs(y - y0)), int(std::max(dx, dy)));
        }
}

TEST_F(RasterizerTest, FlatShadingTakesTheLastVertexAndLinesIgnoreTextures) {
  backend->drawPrimitive(triangle(vertex(0, 0, 0x80112233), vertex(8, 0, 0x80445566), vertex(0, 8, 0x80778899)));
  // The three colours differ, so this value can only have come from the third vertex.
  EXPECT_EQ(frame(1, 1), 0x80778899u);
  GsPrimitive line = primitive(kGsLine, {vertex(0, 20, 0x80010203), vertex(5, 20, 0x80040506)});
  line.TME = 1;
  line.context.tex0.PSM = 0x3F;  // would sample magenta if textured
  backend->drawPrimitive(line);
  for (int x = 0; x <= 5; ++x) EXPECT_EQ(frame(x, 20), 0x80040506u);
}

TEST_F(RasterizerTest, GouraudChannelsAndLineColoursInterpolateAndTruncate) {
  GsPrimitive tri = triangle(vertex(0, 0, 0x80000000), vertex(16, 0, 0x800000FF), vertex(0, 16, 0x8000FF00));
  tri.IIP = 1;
  backend->drawPrimitive(tri);
  // (0, 0): weights 0.9375, 0.03125, 0.03125 -> 255 x 0.03125 = 7.97 -> 7.
  EXPECT_EQ(frame(0, 0), 0x80000707u);
  // (15, 0): weights 0, 0.96875, 0.03125 -> R 247.03, G 7.97.
  EXPECT_EQ(frame(15, 0), 0x800007F7u);
  GsPrimitive line = primitive(kGsLine, {vertex(0, 30, 0x80000000), vertex(4, 30, 0x800000C8)});
  line.IIP = 1;
  backend->drawPrimitive(line);
  // 0xC8 is 200, spread over four steps as 50 per pixel. The last pixel receives the full end
  // colour, so a line interpolates between its endpoint pixels and not at pixel centres as a
  // triangle does.
  for (int x = 0; x <= 4; ++x) EXPECT_EQ(frame(x, 30) & 0xFF, uint32_t(50 * x));
}

TEST_F(RasterizerTest, DepthRulesOfEachPrimitive) {
  GsDrawContext ctx = defaultContext();
  ctx.zbuf.ZMSK = 0;
  // Reads depth back from page 0x100, at 32 blocks per page, with a width of 10 x 64 = 640 pixels.
  // The primitives below occupy separate columns, so each read sees the depth of one of them.
  const auto z = [&](int x, int y) { return backend->readPixel(PSMZ32, 0x100 * 32, 10, uint32_t(x), uint32_t(y)); };
  backend->drawPrimitive(triangle(vertex(0, 0, 0xFFFFFFFF, 0), vertex(16, 0, 0xFFFFFFFF, 1000),
                                  vertex(0, 16, 0xFFFFFFFF, 0), ctx));
  EXPECT_EQ(z(0, 0), 31u);    // 31.25 + 0.5
  // This value shows the rounding term: 968.75 would truncate to 968, while 969.25 gives 969.
  EXPECT_EQ(z(15, 0), 969u);  // 968.75 + 0.5
  backend->drawPrimitive(primitive(kGsSprite, {vertex(40, 0, 0xFFFFFFFF, 7), vertex(42, 2, 0xFFFFFFFF, 100.7)}, ctx));
  EXPECT_EQ(z(40, 0), 100u);  // vertex 1's Z, truncated
  backend->drawPrimitive(primitive(kGsPoint, {vertex(50, 0, 0xFFFFFFFF, 55.9)}, ctx));
  EXPECT_EQ(z(50, 0), 55u);
  backend->drawPrimitive(primitive(kGsLine, {vertex(60, 0, 0xFFFFFFFF, 0), vertex(64, 0, 0xFFFFFFFF, 10)}, ctx));
  // A quarter of the way from 0 to 10. Adding 0.5 as triangles do would give 3.
  EXPECT_EQ(z(61, 0), 2u);  // 2.5 without a rounding term
  EXPECT_EQ(z(64, 0), 10u);
}

TEST_F(RasterizerTest, RowWindowLimitsEveryPrimitiveDrawnOnTheThread) {
  // Both rows belong to the window, so 12 to 14 lets three rows through. It stays in force across
  // the draws below until it is reset.
  currentRowWindow() = GsRowWindow{12, 14};
  EXPECT_EQ(drawnBy(primitive(kGsSprite, {vertex(10, 10), vertex(20, 20)})), rect(10, 12, 19, 14));
  const PixelSet tri = drawnBy(triangle(vertex(0, 0), vertex(40, 0), vertex(0, 40)));
  EXPECT_EQ(tri, setWhere(0, 12, 40, 14, [](int x, int y) { return x + y <= 39; }));
  EXPECT_TRUE(drawnBy(primitive(kGsPoint, {vertex(3, 3)})).empty());
  // The checks above use EXPECT, which does not return on failure, so the reset is still reached
  // and later draws on this thread are not cut to these rows.
  resetRowWindow();
  EXPECT_EQ(drawnBy(primitive(kGsPoint, {vertex(3, 3)})), rect(3, 3, 3, 3));
}

TEST_F(RasterizerTest, LargePrimitivesDrawTheSameThroughTheSplitPath) {
  const GsPrimitive big = triangle(vertex(3.5f, 2.25f), vertex(500.125f, 40.5f), vertex(90.75f, 400.0625f));
  int32_t lo = 0, hi = 0;
  // Ensures that the triangle really qualifies for splitting; otherwise the comparison below would
  // say nothing about that path. The returned rows enclose its extent from 2.25 to 400.0625.
  ASSERT_TRUE(largePrimitiveRows(big, lo, hi));
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 401);
  backend->drawPrimitive(big);
  std::vector<uint8_t> direct(kGsLocalMemorySize, 0);
  GsPixelFunctionTables fns;
  fillPixelFunctionTables(fns);
  const uint16_t clut[512] = {};
  // Draws the same triangle directly into a second, zeroed memory. Comparing the whole of local
  // memory also catches stray writes outside the triangle, but needs nothing else to have been
  // drawn into vram in this test.
  rasterizePrimitive(GsRasterTarget{direct.data(), &fns, clut}, big);
  EXPECT_TRUE(direct == vram);
}

// A primitive that reads what it writes depends on which rows are already drawn, so splitting it
// could change the picture.
TEST(LargePrimitiveSplit, PrimitivesThatSampleTheirOwnTargetsAreNeverSplit) {
  GsDrawContext ctx = defaultContext();
  GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(300, 300)}, ctx);
  int32_t lo, hi;
  EXPECT_TRUE(largePrimitiveRows(p, lo, hi));
  p.TME = 1;
  // A 640 x 448 frame of 32-bit pixels takes 10 x 14 pages of 64 x 32, pages 0 to 139, so page 64
  // lies well inside and not at the base.
  p.context.tex0.TBP0 = 64 * 32;  // frame page 64: inside the 640 x 448 frame at FBP 0
  EXPECT_FALSE(largePrimitiveRows(p, lo, hi));
  p.context.tex0.TBP0 = 0x100 * 32 + 32;  // the Z pages, with Z writes on
  p.context.zbuf.ZMSK = 0;
  EXPECT_FALSE(largePrimitiveRows(p, lo, hi));
  // With Z writes masked the same texture address is harmless, since the primitive no longer
  // changes those pages. The mask stays set for the next case.
  p.context.zbuf.ZMSK = 1;
  EXPECT_TRUE(largePrimitiveRows(p, lo, hi));
  p.context.tex0.TBP0 = 0x3000;  // elsewhere
  EXPECT_TRUE(largePrimitiveRows(p, lo, hi));
  // Too few rows or too small a box.
  EXPECT_FALSE(largePrimitiveRows(primitive(kGsSprite, {vertex(0, 0), vertex(600, 46)}, ctx), lo, hi));
  // The two limits act separately: 600 x 46 is a large box with too few rows, while 60 x 90 has
  // more rows but covers just 5400 pixels.
  EXPECT_FALSE(largePrimitiveRows(primitive(kGsSprite, {vertex(0, 0), vertex(60, 90)}, ctx), lo, hi));
}

}  // namespace
