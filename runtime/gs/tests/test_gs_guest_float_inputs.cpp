// Guest float bit patterns reach the rasterizer unfiltered: S, T, Q and Z can
// be NaN, infinite or huge. Each conversion saturates (NaN to 0), so these
// draw defined pixels instead of hitting undefined conversions or wild reads.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gs_float_convert.h"
#include "gs_test_support.h"
#include "gs_texture_sampler.h"

using namespace gs_test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(GuestFloatConversions, SaturateAndMapNaNToZero) {
  EXPECT_EQ(saturatingTrunc32(std::nan("")), 0);
  EXPECT_EQ(saturatingTrunc32(1e38), INT32_MAX);
  EXPECT_EQ(saturatingTrunc32(-1e38), INT32_MIN);
  EXPECT_EQ(saturatingTrunc32(-2.7), -2);
  EXPECT_EQ(saturatingFloor32(-2.5), -3);
  EXPECT_EQ(depthFromDouble(std::nan("")), 0u);
  EXPECT_EQ(depthFromDouble(HUGE_VAL), 0xFFFFFFFFu);   // INT64_MAX's low half
  EXPECT_EQ(depthFromDouble(-HUGE_VAL), 0u);           // INT64_MIN's low half
  EXPECT_EQ(depthFromDouble(4294967296.0 + 5), 5u);    // past 32 bits: the low 32 go on
  EXPECT_EQ(channelFromFloat(kNaN), 0);
  EXPECT_EQ(channelFromFloat(300.0f), 255);
}

class GuestFloatTest : public ::testing::Test, public GsFixture {
 protected:
  GsDrawContext ctx = defaultContext();
  void SetUp() override {
    ctx.tex0.TBP0 = 0x1000;
    ctx.tex0.TBW = 1;
    ctx.tex0.PSM = PSMCT32;
    ctx.tex0.TW = 3;
    ctx.tex0.TH = 3;
    ctx.tex0.TFX = 1;
    ctx.tex0.TCC = 1;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) backend->writePixel(PSMCT32, 0x1000, 1, uint32_t(x), uint32_t(y), 0x80000000u | uint32_t(y << 8 | x));
  }
  uint32_t sample(float s, float t, float q, uint8_t linear, uint64_t clamp = 0) {
    GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(1, 1)}, ctx);
    p.context.CLAMP = clamp;
    p.linearFilter = linear;
    const uint16_t clut[512] = {};
    return GsTextureSampler(vram.data(), clut, p).sampleTexture(s, t, q, 0, 0);
  }
};

TEST_F(GuestFloatTest, SamplerCoordinatesSaturate) {
  struct Case {
    float s, t, q;
    uint32_t expected;  // texel (x, y) as y << 8 | x, REPEAT on an 8 x 8 texture
  } cases[] = {
      {kNaN, 0.5f, 1, 0x400},        // NaN: texel column 0
      {kInf, 0.5f, 1, 0x407},        // +Inf: INT32_MAX & 7
      {-kInf, 0.5f, 1, 0x400},       // INT32_MIN & 7
      {1e38f, 1e38f, 1, 0x707},
      {0.5f, 0.5f, kNaN, 0x404},     // |NaN| > 1e-8 fails: Q counts as 1
      {0.5f, 0.5f, kInf, 0x000},     // s / Inf = 0
      {0.5f, 0.5f, 1e-38f, 0x404},   // a tiny Q counts as 1
      {0.5f, 0.5f, -1e-30f, 0x404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample(c.s, c.t, c.q, 0) & 0xFFFF, c.expected) << c.s << " " << c.t << " " << c.q;
    const uint32_t linear = sample(c.s, c.t, c.q, 1, 1 | 1 << 2);  // must stay defined under CLAMP
    EXPECT_EQ(linear >> 24, 0x80u);
  }
  EXPECT_EQ(sample(kNaN, kNaN, kNaN, 1) & 0xFFFF, 0u);
}

TEST_F(GuestFloatTest, TexturedPrimitivesWithBadStqDrawDefinedPixels) {
  const float bad[] = {kNaN, kInf, -kInf, 1e38f, -1e38f};
  for (float b : bad) {
    for (uint8_t type : {kGsTriangle, kGsSprite}) {
      std::fill(vram.begin(), vram.begin() + 0x40000, 0);  // frame only; the texture lies above
      GsVertex a = vertex(0, 0), c = vertex(8, 8), d = vertex(0, 8);
      a.s = b;
      a.t = 0.25f;
      a.q = b;
      c.s = 0.5f;
      c.t = b;
      c.q = 1;
      d.q = b;
      GsPrimitive p = type == kGsSprite ? primitive(kGsSprite, {a, c}, ctx) : primitive(kGsTriangle, {a, c, d}, ctx);
      p.TME = 1;
      backend->drawPrimitive(p);
      p.linearFilter = 1;
      backend->drawPrimitive(p);
      // Every drawn pixel holds a texel of the 8 x 8 texture.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const uint32_t v = frame(x, y);
          if (v == 0) continue;
          EXPECT_EQ(v >> 24, 0x80u);
          EXPECT_EQ(v & 0xFFF8F8u, 0u) << std::hex << v;
        }
    }
  }
}

TEST_F(GuestFloatTest, BadDepthValuesSaturateThroughSixtyFourBits) {
  ctx.zbuf.ZMSK = 0;
  struct Case {
    double z;
    uint32_t expected;
  } cases[] = {
      {std::nan(""), 0}, {HUGE_VAL, 0xFFFFFFFF}, {-HUGE_VAL, 0}, {1e38, 0xFFFFFFFF}, {4294967296.0 + 7, 7},
  };
  const auto storedZ = [&](int x, int y) { return backend->readPixel(PSMZ32, 0x100 * 32, 10, uint32_t(x), uint32_t(y)); };
  for (const Case& c : cases) {
    backend->writePixel(PSMZ32, 0x100 * 32, 10, 1, 1, 0x12345678);
    backend->drawPrimitive(primitive(kGsPoint, {vertex(1, 1, 0xFFFFFFFF, c.z)}, ctx));
    EXPECT_EQ(storedZ(1, 1), c.expected) << c.z;
    backend->drawPrimitive(primitive(kGsSprite, {vertex(2, 2), vertex(4, 4, 0xFFFFFFFF, c.z)}, ctx));
    EXPECT_EQ(storedZ(3, 3), c.expected) << c.z;
    backend->drawPrimitive(
        primitive(kGsTriangle, {vertex(10, 0, 0xFFFFFFFF, c.z), vertex(20, 0, 0xFFFFFFFF, c.z), vertex(10, 10, 0xFFFFFFFF, c.z)}, ctx));
    EXPECT_EQ(storedZ(11, 1), std::isnan(c.z) ? 0u : c.expected) << c.z;
    backend->drawPrimitive(primitive(kGsLine, {vertex(30, 0, 0xFFFFFFFF, c.z), vertex(35, 0, 0xFFFFFFFF, c.z)}, ctx));
    // Between two infinite ends z1 - z0 is NaN, so the line's depth is 0.
    EXPECT_EQ(storedZ(30, 0), std::isinf(c.z) ? 0u : c.expected) << c.z;
  }
}

TEST_F(GuestFloatTest, BadVertexPositionsDrawNothingOrClip) {
  backend->drawPrimitive(primitive(kGsTriangle, {vertex(kNaN, 0), vertex(10, 0), vertex(0, 10)}, ctx));
  backend->drawPrimitive(primitive(kGsTriangle, {vertex(kInf, 0), vertex(10, 0), vertex(0, 10)}, ctx));
  backend->drawPrimitive(primitive(kGsTriangle, {vertex(-1e30f, -1e30f), vertex(1e30f, 0), vertex(0, 1e30f)}, ctx));
  backend->drawPrimitive(primitive(kGsLine, {vertex(kNaN, kNaN), vertex(3, 0)}, ctx));
  backend->drawPrimitive(primitive(kGsSprite, {vertex(-kInf, -kInf), vertex(2, 2)}, ctx));
  // Whatever was drawn lies inside the scissor.
  for (int y = 448; y < 460; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(frame(x, y), 0u);
  EXPECT_EQ(frame(0, 0), 0xFFFFFFFFu);  // the line and sprite start at the clamped origin
}

}  // namespace
