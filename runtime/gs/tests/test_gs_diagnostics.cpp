// Diagnostics that watch the rasterizer without changing what it draws. The
// process runs with the span check, pixel statistics and pixel trace on.

#include <gtest/gtest.h>

#include <random>

#include "gs_pixel_diagnostics.h"
#include "gs_rasterizer.h"
#include "gs_test_support.h"

using namespace gs_test;

namespace {

// Draws through the normal backend and then reads what process-wide collectors gathered on the
// side: span totals, pixel outcome counts and a list of writes to one pixel. As those collectors
// outlive a fixture, the exact counts below hold only when no earlier drawing in the same process
// has matched their filters.
TEST(SpanCheck, TriangleSpansContainEveryCoveredPixel) {
  GsFixture f;
  std::mt19937 rng(11);
  // Coordinates are drawn in sixteenths of a pixel, from 0 to 200.
  std::uniform_int_distribution<int> coord(0, 16 * 200);
  for (int i = 0; i < 3000; ++i) {
    const auto v = [&] { return vertex(float(coord(rng)) / 16.0f, float(coord(rng)) / 16.0f); };
    f.backend->drawPrimitive(primitive(kGsTriangle, {v(), v(), v()}));
  }
  // Thin slivers near the flat-edge thresholds.
  for (int i = 0; i < 500; ++i) {
    const float y = float(coord(rng)) / 16.0f;
    // The edge rises by 1/16 pixel over 179 pixels, the smallest slope step these coordinates
    // allow.
    f.backend->drawPrimitive(primitive(kGsTriangle, {vertex(1, y), vertex(180, y + 0.0625f), vertex(90, y)}));
  }
  const GsSpanCheckTotals totals = spanCheckTotals();
  // Zero misses would also hold if no row had been checked, so the row count shows that the check
  // ran.
  EXPECT_GT(totals.rows, 10000u);
  EXPECT_EQ(totals.missed, 0u);
}

TEST(PixelStatistics, CountOutcomesOfTheSelectedTexture) {
  GsFixture f;
  GsDrawContext ctx = defaultContext();
  ctx.tex0.TBP0 = 64;
  ctx.tex0.PSM = PSMCT32;
  GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(10, 1)}, ctx);
  p.TME = 1;
  auto& stats = GsPixelStatistics::process();
  f.backend->drawPrimitive(p);
  EXPECT_EQ(stats.value(GsPixelOutcome::kWritten), 10u);
  p.context.TEST = 0;  // ZTST NEVER
  f.backend->drawPrimitive(p);
  EXPECT_EQ(stats.value(GsPixelOutcome::kZFail), 10u);
  p.context.tex0.TBP0 = 65;  // another texture: not counted
  f.backend->drawPrimitive(p);
  // The matching pointer is not enough without TME; had either of these two draws counted, the
  // total would be 20.
  p.TME = 0;
  p.context.tex0.TBP0 = 64;
  f.backend->drawPrimitive(p);
  EXPECT_EQ(stats.value(GsPixelOutcome::kZFail), 10u);
}

TEST(PixelTrace, RecordsEveryWriteToTheTracedPixel) {
  GsFixture f;
  f.backend->drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(8, 8, 0x80102030)}));
  GsDrawContext ctx = defaultContext();
  ctx.TEST = 0;
  f.backend->drawPrimitive(primitive(kGsPoint, {vertex(3, 4, 0x80FFFFFF)}, ctx));  // fails its Z test
  const std::vector<GsPixelTraceEntry> entries = GsPixelTraceList::process().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, kGsSprite);
  EXPECT_EQ(entries[0].before, 0u);
  EXPECT_EQ(entries[0].after, 0x80102030u);
  EXPECT_EQ(entries[0].r, 0x30);
  EXPECT_EQ(entries[1].type, kGsPoint);
  // A write refused by the Z test is still recorded, with the pixel unchanged.
  EXPECT_EQ(entries[1].before, entries[1].after);
  EXPECT_EQ(f.frame(3, 4), 0x80102030u);
}

}  // namespace
