// Texture sampling: texel decoding with TEXA and the CLUT, the CLAMP modes,
// nearest and bilinear filtering, STQ and UV coordinates, and the texture
// functions that combine texel and vertex colour.

#include <gtest/gtest.h>

#include <cstring>

#include "gs_test_support.h"
#include "gs_texture_sampler.h"

using namespace gs_test;

namespace {

constexpr uint32_t kMagenta = 0xFFFF00FF;

class TextureSamplingTest : public ::testing::Test, public GsFixture {
 protected:
  uint16_t clut[512] = {};
  GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(1, 1)});

  void texture(uint8_t psm, uint8_t tw, uint8_t th, uint32_t tbp = 0x1000, uint8_t tbw = 1) {
    p.context.tex0.PSM = psm;
    p.context.tex0.TW = tw;
    p.context.tex0.TH = th;
    p.context.tex0.TBP0 = tbp;
    p.context.tex0.TBW = tbw;
    refreshTextureFields(p);
  }
  GsTextureSampler sampler() const { return GsTextureSampler(vram.data(), clut, p); }
  void texel(uint8_t psm, int x, int y, uint32_t v) {
    backend->writePixel(psm, p.context.tex0.TBP0, p.context.tex0.TBW, uint32_t(x), uint32_t(y), v);
  }
  void clut32(uint32_t entry, uint32_t colour) {
    clut[entry] = uint16_t(colour);
    clut[entry + 256] = uint16_t(colour >> 16);
  }
};

TEST_F(TextureSamplingTest, DirectFormatsDecodeThroughTexa) {
  p.TA0 = 0x30;
  p.TA1 = 0x70;
  texture(PSMCT32, 2, 2);
  texel(PSMCT32, 1, 1, 0x12345678);
  EXPECT_EQ(sampler().readTexel(1, 1), 0x12345678u);
  texture(PSMCT24, 2, 2);
  texel(PSMCT24, 1, 1, 0x00000000);
  texel(PSMCT24, 2, 1, 0x00000001);
  EXPECT_EQ(sampler().readTexel(1, 1), 0x30000000u);  // AEM clear: black stays at TA0
  p.AEM = 1;
  EXPECT_EQ(sampler().readTexel(1, 1), 0x00000000u);  // AEM turns black transparent
  EXPECT_EQ(sampler().readTexel(2, 1), 0x30000001u);
  texture(PSMCT16, 2, 2);
  texel(PSMCT16, 0, 0, 0x801F);  // alpha bit, R 31
  texel(PSMCT16, 1, 0, 0x0000);
  texel(PSMCT16, 2, 0, 0x03E0);  // G 31
  EXPECT_EQ(sampler().readTexel(0, 0), 0x700000F8u);
  EXPECT_EQ(sampler().readTexel(1, 0), 0x00000000u);
  EXPECT_EQ(sampler().readTexel(2, 0), 0x3000F800u);
  texture(PSMZ24, 2, 2);
  texel(PSMZ24, 0, 0, 0x00ABCDEF);
  EXPECT_EQ(sampler().readTexel(0, 0), 0x00ABCDEFu);  // depth formats bypass TEXA
  texture(0x3F, 2, 2);
  EXPECT_EQ(sampler().readTexel(0, 0), kMagenta);
}

TEST_F(TextureSamplingTest, IndexedTexturesLookUpTheClutWithCsa) {
  for (uint32_t e = 0; e < 256; ++e) clut32(e, 0xFF000000u | (e << 8) | e);
  texture(PSMT4, 4, 4);
  p.context.tex0.CPSM = PSMCT32;
  p.context.tex0.CSA = 3;
  texel(PSMT4, 0, 0, 0x0);
  texel(PSMT4, 1, 0, 0xF);
  EXPECT_EQ(sampler().readTexel(0, 0), 0xFF003030u);  // entry 48
  EXPECT_EQ(sampler().readTexel(1, 0), 0xFF003F3Fu);  // entry 63
  // The high-nibble formats index with their own four bits.
  texture(PSMT4HH, 4, 4);
  texel(PSMT4HH, 2, 0, 0x5);
  EXPECT_EQ(sampler().readTexel(2, 0), 0xFF003535u);
  // An 8-bit CSM1 table of 32-bit entries keeps the low nibble and limits the row.
  texture(PSMT8, 4, 4);
  p.context.tex0.CSA = 2;  // base 0x20
  texel(PSMT8, 0, 0, 0x13);
  texel(PSMT8, 1, 0, 0xE7);
  EXPECT_EQ(sampler().readTexel(0, 0), 0xFF003333u);  // (0x10 + 0x20) | 3
  EXPECT_EQ(sampler().readTexel(1, 0), 0xFF00F7F7u);  // min(0xE0 + 0x20, 0xF0) | 7
  // A 16-bit table uses nine bits of entry.
  for (uint32_t e = 0; e < 512; ++e) clut[e] = uint16_t(e == 0x1F3 ? 0x801F : 0);
  p.context.tex0.CPSM = PSMCT16;
  p.context.tex0.CSA = 31;  // base 0x1F0
  p.TA1 = 0x44;
  texel(PSMT8, 2, 0, 0x03);
  EXPECT_EQ(sampler().readTexel(2, 0), 0x440000F8u);
  p.context.tex0.CPSM = PSMCT24;
  clut32(0x20 | 3, 0x00000000);
  p.context.tex0.CSA = 2;
  p.TA0 = 0x11;
  p.AEM = 1;
  texel(PSMT8, 0, 0, 0x03);
  EXPECT_EQ(sampler().readTexel(0, 0), 0x00000000u);  // CLUT colours go through TEXA too
  p.context.tex0.CPSM = 0x0E;
  EXPECT_EQ(sampler().readTexel(0, 0), kMagenta);
}

TEST_F(TextureSamplingTest, ClampModesWrapTexelCoordinates) {
  texture(PSMCT32, 3, 3);  // 8 x 8
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texel(PSMCT32, x, y, uint32_t(y << 8 | x));
  const auto at = [&](uint64_t clamp, int x, int y) {
    p.context.CLAMP = clamp;
    return sampler().fetchTexel(x, y);
  };
  EXPECT_EQ(at(0, 9, -1), uint32_t(7 << 8 | 1));  // REPEAT
  EXPECT_EQ(at(1 | 1 << 2, -3, 12), uint32_t(7 << 8 | 0));  // CLAMP
  const uint64_t region = 2 | 2 << 2 | uint64_t(2) << 4 | uint64_t(5) << 14 | uint64_t(3) << 24 | uint64_t(4) << 34;
  EXPECT_EQ(at(region, 0, 9), uint32_t(4 << 8 | 2));  // REGION_CLAMP
  EXPECT_EQ(at(region, 6, 3), uint32_t(3 << 8 | 5));
  // REGION_REPEAT: (c & MIN) | MAX, MIN acting as a mask and MAX as fixed bits.
  const uint64_t repeat = 3 | 3 << 2 | uint64_t(3) << 4 | uint64_t(8) << 14 | uint64_t(1) << 24 | uint64_t(16) << 34;
  EXPECT_EQ(at(repeat, 6, 7), uint32_t(17 << 8 | 10));
  EXPECT_EQ(at(repeat, 13, 2), uint32_t(16 << 8 | 9));
}

TEST_F(TextureSamplingTest, NearestSamplingOfStqAndUv) {
  texture(PSMCT32, 3, 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) texel(PSMCT32, x, y, uint32_t(y << 8 | x));
  GsTextureSampler s = sampler();
  EXPECT_EQ(s.sampleTexture(0.5f, 0.25f, 1.0f, 0, 0), uint32_t(2 << 8 | 4));
  EXPECT_EQ(s.sampleTexture(0.25f, 0.125f, 0.5f, 0, 0), uint32_t(2 << 8 | 4));  // divided by Q
  EXPECT_EQ(s.sampleTexture(0.5f, 0.25f, 0.0f, 0, 0), uint32_t(2 << 8 | 4));    // Q 0 counts as 1
  EXPECT_EQ(s.sampleTexture(-0.1f, -0.1f, 1.0f, 0, 0), 0u);                     // -0.8 truncates to texel 0
  p.FST = 1;
  s = sampler();
  EXPECT_EQ(s.sampleTexture(0, 0, 1, 3 * 16 + 15, 5 * 16 + 8), uint32_t(5 << 8 | 3));
}

TEST_F(TextureSamplingTest, BilinearSamplingBlendsTheFourNearestTexels) {
  texture(PSMCT32, 1, 1);  // 2 x 2
  texel(PSMCT32, 0, 0, 0x00000010);
  texel(PSMCT32, 1, 0, 0x00000030);
  texel(PSMCT32, 0, 1, 0x80000050);
  texel(PSMCT32, 1, 1, 0x80000071);
  p.context.CLAMP = 1 | 1 << 2;
  p.linearFilter = 1;
  p.FST = 1;
  const GsTextureSampler s = sampler();
  EXPECT_EQ(s.sampleTexture(0, 0, 1, 8, 8), 0x00000010u);    // (0.5, 0.5): texel (0, 0) alone
  EXPECT_EQ(s.sampleTexture(0, 0, 1, 24, 8), 0x00000030u);   // (1.5, 0.5): texel (1, 0)
  EXPECT_EQ(s.sampleTexture(0, 0, 1, 16, 8), 0x00000020u);   // halfway along the row
  // Centre: R (0x10 + 0x30 + 0x50 + 0x71) / 4 = 0x40.4 -> 0x40; A 0x40.
  EXPECT_EQ(s.sampleTexture(0, 0, 1, 16, 16), 0x40000040u);
  EXPECT_EQ(bilerpChannel(0, 1, 0, 0, 0.5f, 0), 1);  // 0.5 rounds up
  EXPECT_EQ(bilerpChannel(0, 255, 0, 255, 1.5f, 0), 255);
  EXPECT_EQ(bilerpChannel(100, 0, 0, 0, 2.0f, 0), 0);  // negative gives 0
}

TEST_F(TextureSamplingTest, TextureFunctionsCombineTexelAndVertexColour) {
  const uint32_t cv = 0x40804020, ct = 0xC0FF4010;  // A, B, G, R
  struct Case {
    uint8_t tfx, tcc;
    uint32_t expected;
  } cases[] = {
      {0, 1, 0x60FF2004},  // MODULATE: (Ct x Cv) >> 7, B saturates
      {0, 0, 0x40FF2004},
      {1, 1, 0xC0FF4010},  // DECAL
      {1, 0, 0x40FF4010},
      {2, 1, 0xFFFF6044},  // HIGHLIGHT: + Av
      {2, 0, 0x40FF6044},
      {3, 1, 0xC0FF6044},  // HIGHLIGHT2
      {3, 0, 0x40FF6044},
  };
  for (const Case& c : cases)
    EXPECT_EQ(combineTexture(c.tcc, c.tfx, cv, ct), c.expected) << int(c.tfx) << " " << int(c.tcc);
}

TEST_F(TextureSamplingTest, TexturedTriangleSamplesAndModulates) {
  GsDrawContext ctx = defaultContext();
  ctx.tex0 = {};
  ctx.tex0.TBP0 = 0x1000;
  ctx.tex0.TBW = 1;
  ctx.tex0.PSM = PSMCT32;
  ctx.tex0.TW = 3;
  ctx.tex0.TH = 3;
  ctx.tex0.TCC = 1;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) backend->writePixel(PSMCT32, 0x1000, 1, uint32_t(x), uint32_t(y), 0x80000000u | uint32_t(x * 16 + y));
  // ST across an 8 x 8 pixel square: texel (x, y) at pixel (x, y).
  GsVertex a = vertex(0, 0, 0x80808080), b = vertex(8, 0, 0x80808080), c = vertex(0, 8, 0x80808080);
  a.s = 0;
  a.t = 0;
  b.s = 1;
  b.t = 0;
  c.s = 0;
  c.t = 1;
  GsPrimitive tri = primitive(kGsTriangle, {a, b, c}, ctx);
  tri.TME = 1;
  backend->drawPrimitive(tri);
  EXPECT_EQ(frame(0, 0), 0x80000000u);
  EXPECT_EQ(frame(3, 2), 0x80000032u);  // modulate by 0x80 keeps the texel
  EXPECT_EQ(frame(6, 0), 0x80000060u);
}

}  // namespace
