// The per-pixel operations: alpha test with each failure action, destination
// alpha test, depth test, blending, FBA, FBMSK, 16-bit packing, fog, Z writes.
// Each case draws one point over a known frame and Z pixel.

#include <gtest/gtest.h>

#include "gs_test_support.h"

using namespace gs_test;

namespace {

// Builds the alpha-test part of TEST: enable in bit 0, ATST from bit 1, AREF from bit 4, AFAIL
// from bit 12. The arguments are not masked, so one that is too wide spills into the next field.
// ate(0, 0, 3) gives 0x3001: enabled, comparison 0, failure action 3.
constexpr uint64_t ate(uint32_t atst, uint32_t aref, uint32_t afail) {
  return 1 | (uint64_t(atst) << 1) | (uint64_t(aref) << 4) | (uint64_t(afail) << 12);
}
// ORed with ate() when a case needs both tests. It stands in place of kZtstAlways, since ORing two
// depth modes would blend their bits into a third.
constexpr uint64_t ztst(uint32_t mode) { return uint64_t(mode) << 17; }
constexpr uint64_t kDate = uint64_t(1) << 14;
// Selects the value the destination alpha's top bit must have to pass; it has an effect together
// with kDate.
constexpr uint64_t kDatm = uint64_t(1) << 15;
// Selectors for the blend ((A - B) * C >> 7) + D. For A, B and D, 0 is the source colour, 1 the
// destination colour and 2 zero; for C, 0 is source alpha, 1 destination alpha and 2 FIX. FIX is
// widened before its shift, because shifting a 32-bit value by 32 is undefined.
constexpr uint64_t alphaReg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix) {
  return a | (b << 2) | (c << 4) | (d << 6) | (uint64_t(fix) << 32);
}

// The case tables use designated initializers, which must follow the declaration order, so a new
// field's position matters. Omitted fields keep these defaults: a PSMCT32 frame, a passing depth
// test, no blending, no masks, and zero pixels before and after.
struct PixelCase {
  const char* name;
  uint8_t framePsm = PSMCT32;
  uint64_t test = kZtstAlways;
  uint64_t alpha = 0;
  uint8_t abe = 0, pabe = 0;
  uint64_t fba = 0;
  uint32_t fbmsk = 0;
  uint8_t zmsk = 0;
  uint8_t zpsm = PSMZ32;
  // Both are raw values in framePsm and zpsm, not RGBA: for PSMCT16, 0x8000 is a black pixel with
  // its alpha bit set.
  uint32_t destination = 0, storedZ = 0;
  uint32_t source = 0;  // RGBA, R in bits 0-7
  uint32_t z = 0;
  // Compared as read back in the same formats, so a 16-bit frame expects a packed value.
  uint32_t expectFrame = 0, expectZ = 0;
};

class PixelPipelineTest : public ::testing::Test, public GsFixture {
 protected:
  // Draws the case's point at (5, 5); returns frame and Z pixel as read in their formats.
  std::pair<uint32_t, uint32_t> run(const PixelCase& c, uint8_t fge = 0, uint8_t fog = 0, uint8_t fcr = 0) {
    GsDrawContext ctx = defaultContext();
    ctx.frame.PSM = c.framePsm;
    ctx.frame.FBMSK = c.fbmsk;
    ctx.TEST = c.test;
    ctx.ALPHA = c.alpha;
    ctx.FBA = c.fba;
    ctx.zbuf.ZMSK = c.zmsk;
    ctx.zbuf.PSM = c.zpsm;
    // Seeding both pixels before the draw lets cases share one fixture, since nothing from the
    // previous case survives at (5, 5).
    setFrame(5, 5, c.destination, 0, 10, c.framePsm);
    // Block 0x100 * 32 is page 256, 2 MiB into local memory, well away from the frame at block 0.
    // The seed and the readback below must both name the depth buffer that the context draws into.
    backend->writePixel(c.zpsm, 0x100 * 32, 10, 5, 5, c.storedZ);
    // A double holds every 32-bit Z exactly; a float would round values such as 0x7FFFFFFF.
    GsVertex v = vertex(5, 5, c.source, double(c.z));
    v.fog = fog;
    GsPrimitive p = primitive(kGsPoint, {v}, ctx);
    p.ABE = c.abe;
    p.PABE = c.pabe;
    p.FGE = fge;
    p.FCR = fcr;
    backend->drawPrimitive(p);
    return {frame(5, 5, 0, 10, c.framePsm), backend->readPixel(c.zpsm, 0x100 * 32, 10, 5, 5)};
  }

  // For cases that fill in both expectations. Tests that look at colour alone call run() and take
  // the first half of its result.
  void check(const PixelCase& c) {
    const auto [f, z] = run(c);
    EXPECT_EQ(f, c.expectFrame) << c.name;
    EXPECT_EQ(z, c.expectZ) << c.name;
  }
};

TEST_F(PixelPipelineTest, AlphaTestByEveryComparisonAndFailureAction) {
  // Whether each ATST passes for A below, equal to and above AREF 0x80.
  const bool passes[8][3] = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  // In the column order of the table above: below, equal to and above 0x80.
  const uint8_t alphas[3] = {0x40, 0x80, 0xC0};
  // Alpha 0xEE matches none of the source alphas and the two Z values differ, so a wrong write to
  // colour, alpha or depth shows up separately.
  const uint32_t destination = 0xEE998877, oldZ = 5, newZ = 9;
  for (uint32_t atst = 0; atst < 8; ++atst)
    for (uint32_t rel = 0; rel < 3; ++rel)
      for (uint32_t afail = 0; afail < 4; ++afail) {
        PixelCase c;
        c.name = "atst";
        // The depth test passes throughout, so a missing write can be put down to the alpha test.
        c.test = kZtstAlways | ate(atst, 0x80, afail);
        c.destination = destination;
        c.storedZ = oldZ;
        c.source = 0x112233u | (uint32_t(alphas[rel]) << 24);
        c.z = newZ;
        // On a pass AFAIL must have no influence, so the four actions share one expectation.
        if (passes[atst][rel]) {
          c.expectFrame = c.source;
          c.expectZ = newZ;
        } else {
          switch (afail) {
            case 0: c.expectFrame = destination; c.expectZ = oldZ; break;                                // KEEP
            case 1: c.expectFrame = c.source; c.expectZ = oldZ; break;                                   // FB_ONLY
            case 2: c.expectFrame = destination; c.expectZ = newZ; break;                                // ZB_ONLY
            // With source 0x40112233 the frame becomes 0xEE112233: new colour, old alpha, and Z
            // stays 5.
            case 3: c.expectFrame = (c.source & 0xFFFFFF) | (destination & 0xFF000000); c.expectZ = oldZ; break;  // RGB_ONLY
          }
        }
        // The 96 combinations share one name, so the trace is what identifies a failing one.
        SCOPED_TRACE(testing::Message() << "ATST " << atst << " A " << int(alphas[rel]) << " AFAIL " << afail);
        check(c);
      }
}

TEST_F(PixelPipelineTest, RgbOnlyOnSixteenBitFramesWritesTheAlphaBitLikeFbOnly) {
  PixelCase c;
  c.name = "RGB_ONLY on PSMCT16";
  c.framePsm = PSMCT16;
  // ATST 0 never passes, which forces the failure action whatever the source alpha is.
  c.test = kZtstAlways | ate(0, 0, 3);
  c.destination = 0x0000;
  c.storedZ = 5;
  c.source = 0x80F80008;  // R 8, B 0xF8, A 0x80
  c.z = 9;
  // B 0xF8 packs to 31 << 10, R 8 to 1, and alpha 0x80 sets bit 15, giving 0xFC01. Had the
  // destination's clear alpha bit been kept, the result would be 0x7C01.
  c.expectFrame = 0x8000 | (31u << 10) | 1u;
  c.expectZ = 5;
  check(c);
}

TEST_F(PixelPipelineTest, DestinationAlphaTest) {
  // The alphas 0x7F and 0x80 sit on either side of the tested bit 7. PSMCT24 stores no alpha, so
  // its pixel is drawn even with DATM set.
  const PixelCase cases[] = {
      {.name = "DATM 0 keeps destination alpha 0x7F", .test = kZtstAlways | kDate, .destination = 0x7F000000,
       .source = 0x80102030, .expectFrame = 0x80102030},
      {.name = "DATM 0 drops destination alpha 0x80", .test = kZtstAlways | kDate, .destination = 0x80000000,
       .source = 0x80102030, .expectFrame = 0x80000000},
      {.name = "DATM 1 drops destination alpha 0x7F", .test = kZtstAlways | kDate | kDatm, .destination = 0x7F000000,
       .source = 0x80102030, .expectFrame = 0x7F000000},
      {.name = "DATM 1 keeps destination alpha 0xFF", .test = kZtstAlways | kDate | kDatm, .destination = 0xFF000000,
       .source = 0x80102030, .expectFrame = 0x80102030},
      {.name = "PSMCT24 drops nothing", .framePsm = PSMCT24, .test = kZtstAlways | kDate | kDatm,
       .destination = 0x000000, .source = 0x80102030, .expectFrame = 0x102030},
      {.name = "PSMCT16 tests bit 15", .framePsm = PSMCT16, .test = kZtstAlways | kDate, .destination = 0x8000,
       .source = 0x00F8F8F8, .expectFrame = 0x8000},
      {.name = "PSMCT16 passes a clear bit 15", .framePsm = PSMCT16, .test = kZtstAlways | kDate,
       .destination = 0x0000, .source = 0x00F8F8F8, .expectFrame = 0x7FFF},
  };
  // Drawn and stored Z are both 0 here, so comparing depth would prove nothing.
  for (const PixelCase& c : cases) EXPECT_EQ(run(c).first, c.expectFrame) << c.name;
}

TEST_F(PixelPipelineTest, DepthTest) {
  // A dropped pixel leaves the frame at its default 0. In the unsigned case, a signed comparison
  // would see 0x80000000 as negative and drop it. In the last case the alpha test never passes and
  // ZB_ONLY leaves just the Z write, which ZMSK then blocks.
  const PixelCase cases[] = {
      {.name = "NEVER drops", .test = ztst(0), .storedZ = 0, .source = 0x80FFFFFF, .z = 100,
       .expectFrame = 0, .expectZ = 0},
      {.name = "ALWAYS", .test = ztst(1), .storedZ = 500, .source = 0x80FFFFFF, .z = 100,
       .expectFrame = 0x80FFFFFF, .expectZ = 100},
      {.name = "GEQUAL passes equal Z", .test = ztst(2), .storedZ = 100, .source = 0x80FFFFFF, .z = 100,
       .expectFrame = 0x80FFFFFF, .expectZ = 100},
      {.name = "GEQUAL drops a smaller Z", .test = ztst(2), .storedZ = 101, .source = 0x80FFFFFF, .z = 100,
       .expectFrame = 0, .expectZ = 101},
      {.name = "GREATER drops equal Z", .test = ztst(3), .storedZ = 100, .source = 0x80FFFFFF, .z = 100,
       .expectFrame = 0, .expectZ = 100},
      {.name = "GREATER passes a larger Z", .test = ztst(3), .storedZ = 100, .source = 0x80FFFFFF, .z = 101,
       .expectFrame = 0x80FFFFFF, .expectZ = 101},
      {.name = "comparison is unsigned", .test = ztst(3), .storedZ = 0x7FFFFFFF, .source = 0x80FFFFFF,
       .z = 0x80000000, .expectFrame = 0x80FFFFFF, .expectZ = 0x80000000},
      {.name = "PSMZ24 keeps 24 bits", .test = ztst(2), .zpsm = PSMZ24, .storedZ = 0x123456, .source = 0x80FFFFFF,
       .z = 0xAB123456, .expectFrame = 0x80FFFFFF, .expectZ = 0x123456},
      {.name = "PSMZ16 keeps 16 bits", .test = ztst(1), .zpsm = PSMZ16, .storedZ = 0, .source = 0x80FFFFFF,
       .z = 0x12345, .expectFrame = 0x80FFFFFF, .expectZ = 0x2345},
      {.name = "ZMSK keeps the Z buffer", .test = ztst(1), .zmsk = 1, .storedZ = 7, .source = 0x80FFFFFF,
       .z = 100, .expectFrame = 0x80FFFFFF, .expectZ = 7},
      {.name = "ZB_ONLY under ZMSK writes nothing", .test = ztst(1) | ate(0, 0, 2), .zmsk = 1, .storedZ = 7,
       .source = 0x80FFFFFF, .z = 100, .expectFrame = 0, .expectZ = 7},
  };
  for (const PixelCase& c : cases) check(c);
}

TEST_F(PixelPipelineTest, BlendingFixesClampsAndPabe) {
  // Both compute (Cs - Cd) * FIX / 128 + Cd: 0x80 is a factor of one and yields the source, 0x40
  // yields the halfway point.
  const uint64_t csCdFixCd80 = alphaReg(0, 1, 2, 1, 0x80), csCdFixCd40 = alphaReg(0, 1, 2, 1, 0x40);
  // The shift rounds toward minus infinity. With FIX 0x40, source 0x0A over 0x15 gives -11 * 64 >>
  // 7 = -6, and 21 - 6 = 0x0F; truncation would give 0x10. Clamping comes after D is added: 200 +
  // 100 becomes 255. The alpha written is the source's, unblended. The PABE cases select zero for
  // every colour term, so a blended pixel turns black and a skipped one keeps its source colour.
  const PixelCase cases[] = {
      {.name = "FIX 0x80 gives Cs", .alpha = csCdFixCd80, .abe = 1, .destination = 0x00C0B0A0,
       .source = 0x80302010, .expectFrame = 0x80302010},
      {.name = "FIX 0x40 floors the mean up", .alpha = csCdFixCd40, .abe = 1, .destination = 0x000A0A15,
       .source = 0x8015150A, .expectFrame = 0x800F0F0F},
      {.name = "FIX 0x40 floors a negative half down", .alpha = csCdFixCd40, .abe = 1, .destination = 0x00FFFF15,
       .source = 0x8000000A, .expectFrame = 0x807F7F0F},
      {.name = "sum above 255 clamps", .alpha = alphaReg(0, 2, 2, 1, 0x80), .abe = 1, .destination = 0x00646464,
       .source = 0x80C8C8C8, .expectFrame = 0x80FFFFFF},
      {.name = "negative result clamps to 0", .alpha = alphaReg(2, 0, 2, 2, 0x80), .abe = 1,
       .destination = 0x00646464, .source = 0x80C8C8C8, .expectFrame = 0x80000000},
      {.name = "C = source alpha", .alpha = alphaReg(0, 1, 0, 1, 0), .abe = 1, .destination = 0x00323232,
       .source = 0x40646464, .expectFrame = 0x404B4B4B},
      {.name = "C = destination alpha", .alpha = alphaReg(0, 2, 1, 2, 0), .abe = 1, .destination = 0x40000000,
       .source = 0x80646464, .expectFrame = 0x80323232},
      {.name = "PSMCT24 destination alpha is 0x80", .framePsm = PSMCT24, .alpha = alphaReg(0, 2, 1, 2, 0),
       .abe = 1, .destination = 0x000000, .source = 0x80646464, .expectFrame = 0x646464},
      {.name = "PABE skips alpha 0x7F", .alpha = alphaReg(2, 2, 2, 2, 0), .abe = 1, .pabe = 1,
       .destination = 0x00FFFFFF, .source = 0x7F102030, .expectFrame = 0x7F102030},
      {.name = "PABE blends alpha 0x80", .alpha = alphaReg(2, 2, 2, 2, 0), .abe = 1, .pabe = 1,
       .destination = 0x00FFFFFF, .source = 0x80102030, .expectFrame = 0x80000000},
  };
  for (const PixelCase& c : cases) EXPECT_EQ(run(c).first, c.expectFrame) << c.name;
}

TEST_F(PixelPipelineTest, FbaFbmskAndSixteenBitPacking) {
  // Set FBMSK bits protect the destination. On PSMCT16 the mask applies to the pixel widened to 8
  // bits per channel: 0xF8 covers red, so red 31 stays while green 0xF8 is written as 31 << 5,
  // giving 0x03FF. In the packing case 0x84 >> 3 is 16, so green contributes 0x200 to 0x861F.
  const PixelCase cases[] = {
      {.name = "FBA sets alpha bit 7", .fba = 1, .source = 0x10203040, .expectFrame = 0x90203040},
      {.name = "FBA forces the PSMCT16 alpha bit", .framePsm = PSMCT16, .fba = 1, .source = 0x00000000,
       .expectFrame = 0x8000},
      {.name = "PSMCT24 keeps its top byte under FBA", .framePsm = PSMCT24, .fba = 1, .destination = 0,
       .source = 0x10203040, .expectFrame = 0x203040},
      {.name = "FBMSK keeps masked destination bits", .fbmsk = 0xFF00FF00, .destination = 0xAABBCCDD,
       .source = 0x11223344, .expectFrame = 0xAA22CC44},
      {.name = "FBMSK on PSMCT16 masks the widened pixel", .framePsm = PSMCT16, .fbmsk = 0xF8,
       .destination = 0x001F, .source = 0x0000F800, .expectFrame = 0x03FF},
      {.name = "packing drops the low three bits", .framePsm = PSMCT16, .source = 0x800F84F8,
       .expectFrame = 0x861F},
      {.name = "PSMCT16S packs the same way", .framePsm = PSMCT16S, .source = 0x7F0F84F8, .expectFrame = 0x061F},
  };
  for (const PixelCase& c : cases) EXPECT_EQ(run(c).first, c.expectFrame) << c.name;
}

TEST_F(PixelPipelineTest, FogMixesTowardTheFogColour) {
  PixelCase c;
  // Red is the one non-zero colour channel, and the fog colour passed to run() fills the low byte
  // of FCR, so the checks mask out red.
  c.source = 0x800000FF;
  EXPECT_EQ(run(c, 1, 255, 0x40).first & 0xFF, 254u);  // f = 255 leaves 255 at 254
  // The fog weight is 255 - f and the divisor 256, so even full fog falls short: 64 * 255 >> 8 =
  // 63.
  EXPECT_EQ(run(c, 1, 0, 0x40).first & 0xFF, 63u);     // f = 0 gives the fog colour, rounded down
  c.source = 0x800000C8;
  // The two products are shifted separately before the sum: 49 + 100.
  EXPECT_EQ(run(c, 1, 128, 100).first & 0xFF, 149u);   // 100 x 127 >> 8 + 200 x 128 >> 8
  EXPECT_EQ(run(c, 0, 0, 100).first & 0xFF, 200u);     // FGE clear
}

TEST_F(PixelPipelineTest, ScissorDropsPixelsOutsideIt) {
  GsDrawContext ctx = defaultContext();
  // The left bound is inclusive: x = 6 is drawn and x = 5 is not. The points are drawn directly
  // because run() builds its own context and would lose this scissor.
  ctx.scissor = {6, 639, 0, 447};
  backend->drawPrimitive(primitive(kGsPoint, {vertex(5, 5)}, ctx));
  backend->drawPrimitive(primitive(kGsPoint, {vertex(6, 5)}, ctx));
  EXPECT_EQ(frame(5, 5), 0u);
  EXPECT_EQ(frame(6, 5), 0xFFFFFFFFu);
}

}  // namespace
