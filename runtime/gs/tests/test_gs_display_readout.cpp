// The display readout: circuit sizes, the pixel formats a circuit can show,
// the merge of both circuits, the preferred source, the FBP-0 fallback and the
// field bob.

#include <gtest/gtest.h>

#include <vector>

#include "gs_display_readout.h"
#include "gs_local_memory.h"
#include "gs_psm.h"

namespace {

// Checks the path from raw display registers to an RGBA picture, at each stage: circuit size,
// register decoding, reading one circuit's frame, and the complete image with merge and fallbacks.
// The helpers here pack register values, and the fixture supplies zeroed local memory in which
// tests draw their frames before asking for an image. Swizzle tables must be ready before any
// pixel is written or read, which the fixture's constructor sees to. Frames are placed by frame
// number, which counts 32 blocks, while pixel writes and the preferred source use block pointers.
uint64_t dispfb(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t dbx = 0, uint32_t dby = 0) {
  // Each field is widened before its shift, since positions from 32 up do not fit in 32 bits.
  // Nothing is masked, so a value too large for its field would run into the next one.
  return uint64_t(fbp) | uint64_t(fbw) << 9 | uint64_t(psm) << 15 | uint64_t(dbx) << 32 | uint64_t(dby) << 43;
}
// DW and DH go in as the register holds them, one less than the size. The start position and
// vertical magnification stay 0.
uint64_t display(uint32_t dw, uint32_t magh, uint32_t dh) {
  return uint64_t(magh) << 23 | uint64_t(dw) << 32 | uint64_t(dh) << 44;
}
uint64_t pmode(bool en1, bool en2, bool mmod, bool amod, bool slbg, uint8_t alp) {
  return uint64_t(en1) | uint64_t(en2) << 1 | uint64_t(mmod) << 5 | uint64_t(amod) << 6 | uint64_t(slbg) << 7 |
         uint64_t(alp) << 8;
}
// DW 2559 with MAGH 3 gives (2559 + 1) / (3 + 1) = 640 pixels, and DH 447 gives 448 rows.
constexpr uint64_t k640x448 = (uint64_t(3) << 23) | (uint64_t(2559) << 32) | (uint64_t(447) << 44);

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
// Lets a failed comparison print its channels as numbers; a uint8_t would otherwise be streamed as
// a character.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
}
// Rows lie kGsPictureRowBytes apart whatever the image's width, so pixels outside the shown area
// can be read too. There is no bounds check: the picture must not be empty.
Rgba at(const std::vector<uint8_t>& picture, uint32_t x, uint32_t y) {
  const uint8_t* p = picture.data() + y * kGsPictureRowBytes + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

class DisplayReadoutTest : public ::testing::Test {
 protected:
  DisplayReadoutTest() { ensureSwizzleTables(); }

  // Fills a w x h area of a PSMCT32 frame (FBW 10) with one colour.
  void fill32(uint32_t fbp, uint32_t w, uint32_t h, uint32_t colour, uint32_t fbw = 10) {
    // A frame number becomes a block pointer by multiplying by 32, so frame 0x40 starts at block
    // 0x800.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) writePixel32(vram.data(), fbp * 32, fbw, int32_t(x), int32_t(y), colour);
  }

  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);
};

TEST(CircuitSize, MagnificationLimitsAndTheFallbackSize) {
  // Width is (DW + 1) / (MAGH + 1) and height DH + 1. A side below 64 is replaced by the default,
  // 640 or 448, independently of the other: 252 / 4 = 63 becomes 640 while the height stays 448. A
  // height of 600 is cut to 512.
  struct Case {
    uint32_t dw, magh, dh, width, height;
  } cases[] = {
      {2559, 3, 447, 640, 448}, {255, 3, 447, 64, 448},  {251, 3, 447, 640, 448}, {639, 0, 599, 640, 512},
      {1279, 1, 223, 640, 224}, {639, 0, 62, 640, 448},  {2559, 0, 447, 640, 448}, {511, 0, 479, 512, 480},
  };
  for (const Case& c : cases) {
    uint32_t w, h;
    circuitSize(c.dw, c.magh, c.dh, w, h);
    EXPECT_EQ(w, c.width) << c.dw << " " << c.magh << " " << c.dh;
    EXPECT_EQ(h, c.height) << c.dw << " " << c.magh << " " << c.dh;
  }
}

TEST(DisplayRegisters, FieldsDecodeFromTheirBits) {
  GsDisplayRequest q;
  q.PMODE = pmode(true, false, true, false, true, 0xA5);
  q.SMODE2 = 1;
  // The largest value of each field is used, so that a mask too narrow or a shift that is off
  // changes the result or a neighbouring field.
  q.DISPFB1 = dispfb(0x1FF, 0x3F, PSMCT16S, 2047, 2047);
  q.DISPLAY1 = display(4095, 15, 2047);
  q.DISPFB2 = dispfb(3, 0, PSMCT24);
  q.BGCOLOR = 0x332211;
  q.vblankCount = 7;
  const GsDisplayRegisters r = decodeDisplayRequest(q);
  // SMODE2 was 1: bit 0 is INT, and the clear bit 1 is FFMD.
  EXPECT_TRUE(r.EN1 && r.MMOD && r.SLBG && r.INT);
  EXPECT_FALSE(r.EN2 || r.AMOD || r.FFMD);
  EXPECT_EQ(r.ALP, 0xA5);
  EXPECT_EQ(r.circuit1.frame.FBP, 0x1FFu);
  EXPECT_EQ(r.circuit1.frame.FBW, 0x3Fu);
  EXPECT_EQ(r.circuit1.frame.PSM, PSMCT16S);
  EXPECT_EQ(r.circuit1.DBX, 2047u);
  EXPECT_EQ(r.circuit1.DBY, 2047u);
  EXPECT_EQ(r.circuit1.MAGH, 15u);
  EXPECT_EQ(r.circuit1.DW, 4095u);
  EXPECT_EQ(r.circuit1.DH, 2047u);
  EXPECT_TRUE(r.circuit1.active);
  EXPECT_FALSE(r.circuit2.active);  // EN2 clear
  // The fields of a circuit that is switched off are decoded all the same.
  EXPECT_EQ(r.circuit2.frame.FBP, 3u);
  // Red is the low byte of BGCOLOR.
  EXPECT_EQ(r.bgR, 0x11);
  EXPECT_EQ(r.bgB, 0x33);
  // The field is the low bit of the blank count: 7 is odd, so 1.
  EXPECT_EQ(r.field, 1u);
  // Enabled but with DW, DH, FBW and MAGH all zero: not active.
  q.PMODE = pmode(true, true, false, false, false, 0);
  // The frame number 5 does not count towards being active.
  q.DISPFB1 = dispfb(5, 0, PSMCT32);
  q.DISPLAY1 = 0;
  EXPECT_FALSE(decodeDisplayRequest(q).circuit1.active);
  q.DISPFB2 = dispfb(5, 1, PSMCT32);
  EXPECT_TRUE(decodeDisplayRequest(q).circuit2.active);  // FBW alone makes it active
}

TEST_F(DisplayReadoutTest, EachDisplayFormatWidensToRgba8) {
  writePixel16(vram.data(), 0, 10, 0, 0, 0x7FFF);
  // Red 31, green 16, blue 1. Five bits widen by repeating their top bits below: 16 becomes 128 +
  // 4 = 132, and 1 becomes 8.
  writePixel16(vram.data(), 0, 10, 1, 0, 0x8000 | (1 << 10) | (16 << 5) | 31);
  GsPicture pic;
  ASSERT_TRUE(readCircuitImage(vram.data(), GsFrame{0, 10, PSMCT16}, 0, 64, 64, false, 0, 0, pic));
  EXPECT_EQ(at(pic, 0, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(pic, 1, 0), (Rgba{255, 132, 8, 255}));
  // With true in this place the frame's own alpha is kept, here bit 15 as 0 or 0x80; with false it
  // is forced to 255.
  ASSERT_TRUE(readCircuitImage(vram.data(), GsFrame{0, 10, PSMCT16}, 0, 64, 64, true, 0, 0, pic));
  EXPECT_EQ(at(pic, 0, 0).a, 0);
  EXPECT_EQ(at(pic, 1, 0).a, 0x80);
  EXPECT_EQ(at(pic, 64, 0), (Rgba{0, 0, 0, 0}));  // outside the picture

  writePixel32(vram.data(), 0, 10, 5, 6, 0x40302010);
  ASSERT_TRUE(readCircuitImage(vram.data(), GsFrame{0, 10, PSMCT32}, 0, 64, 64, true, 0, 0, pic));
  EXPECT_EQ(at(pic, 5, 6), (Rgba{0x10, 0x20, 0x30, 0x40}));
  ASSERT_TRUE(readCircuitImage(vram.data(), GsFrame{0, 10, PSMCT24}, 0, 64, 64, true, 0, 0, pic));
  // PSMCT24 has no alpha to keep, so it is opaque even when alpha is asked for.
  EXPECT_EQ(at(pic, 5, 6), (Rgba{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(at(pic, 0, 0).a, 255);
  // Offsets, and FBW 0 read as 10.
  ASSERT_TRUE(readCircuitImage(vram.data(), GsFrame{0, 0, PSMCT32}, 0, 64, 64, false, 4, 6, pic));
  // The offset (4, 6) moves picture pixel (1, 0) to frame pixel (5, 6), the one written above.
  EXPECT_EQ(at(pic, 1, 0), (Rgba{0x10, 0x20, 0x30, 255}));

  for (uint8_t psm : {uint8_t(PSMT8), uint8_t(PSMT4), uint8_t(PSMZ32), uint8_t(0x1F)}) {
    EXPECT_FALSE(readCircuitImage(vram.data(), GsFrame{0, 10, psm}, 0, 64, 64, false, 0, 0, pic)) << int(psm);
    // The read before this loop left colour in the picture, so a refused format must also clear
    // it.
    EXPECT_EQ(countLitPixels(pic, 640, 512), 0u);
  }
  EXPECT_FALSE(readCircuitImage(nullptr, GsFrame{0, 10, PSMCT32}, 0, 64, 64, false, 0, 0, pic));
}

TEST_F(DisplayReadoutTest, SingleCircuitPictureIsOpaqueAndSized) {
  fill32(0x40, 640, 448, 0x00102030);
  GsDisplayRequest q;
  q.PMODE = pmode(false, true, false, false, false, 0);
  q.DISPFB2 = dispfb(0x40, 10, PSMCT32);
  q.DISPLAY2 = k640x448;
  const GsDisplayImage image = buildDisplayImage(vram.data(), q, false);
  // The buffer has the full picture size even for a smaller image; what lies outside the image
  // stays zero, alpha included.
  ASSERT_EQ(image.pixels.size(), size_t(kGsPictureRowBytes) * kGsPictureHeight);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 448u);
  EXPECT_EQ(image.displayFBP, 0x40u);
  // displayFBP is the frame the registers name and sourceFBP the one the pixels came from. They
  // differ when a fallback or a preferred source steps in.
  EXPECT_EQ(image.sourceFBP, 0x40u);
  EXPECT_EQ(image.preferred, 0);
  EXPECT_EQ(at(image.pixels, 639, 447), (Rgba{0x30, 0x20, 0x10, 255}));
  EXPECT_EQ(at(image.pixels, 0, 448), (Rgba{0, 0, 0, 0}));

  q.PMODE = 0;
  EXPECT_TRUE(buildDisplayImage(vram.data(), q, false).pixels.empty());
  q.PMODE = pmode(false, true, false, false, false, 0);
  q.DISPFB2 = dispfb(0x40, 10, PSMT8);
  const GsDisplayImage none = buildDisplayImage(vram.data(), q, false);
  EXPECT_TRUE(none.pixels.empty());
  EXPECT_EQ(none.width, 0u);
  EXPECT_TRUE(buildDisplayImage(nullptr, q, false).pixels.empty());
}

// With mmod set the blend weight is the constant alp; otherwise it is alpha1, the alpha stored in
// circuit 1's pixels.
struct MergeCase {
  const char* name;
  bool mmod, amod, slbg;
  uint8_t alp, alpha1;
  Rgba inside;  // where circuit 1 covers circuit 2
};

TEST_F(DisplayReadoutTest, MergeRowsByMmodAlpAndSlbg) {
  // Circuit 1: 320 x 448 of (200, 100, 0) at FBP 0x40; circuit 2: 640 x 448 of (0, 100, 200) at FBP 0x80.
  const MergeCase cases[] = {
      {"MMOD 1 ALP 0x80", true, false, false, 0x80, 0x00, {100, 100, 100, 255}},
      {"MMOD 0 alpha 0x40", false, false, false, 0x00, 0x40, {100, 100, 100, 255}},
      {"MMOD 0 alpha 0x80", false, false, false, 0x00, 0x80, {200, 100, 0, 255}},
      {"MMOD 0 alpha 0xFF", false, false, false, 0x00, 0xFF, {200, 100, 0, 255}},
      {"MMOD 0 alpha 0", false, true, false, 0x00, 0x00, {0, 100, 200, 255}},
      {"MMOD 1 ALP 0 over background", true, false, true, 0x00, 0xFF, {9, 8, 7, 255}},
      {"SLBG 1 ALP 0x80", true, false, true, 0x80, 0x00, {104, 54, 4, 255}},  // 7 - 3.5 truncates toward 7
  };
  // Pixel alpha counts double and stops at full weight: 0x40 gives about half, so red is 200 / 2 =
  // 100, while 0x80 and 0xFF both show circuit 1 alone. ALP is not doubled: 0x80 is already about
  // half. SLBG puts the background in circuit 2's place, so red becomes 9 + (200 - 9) / 2, cut to
  // 104.
  for (const MergeCase& c : cases) {
    fill32(0x40, 320, 448, uint32_t(c.alpha1) << 24 | 0x000064C8);
    // Filled second because the two frames share pages from 0x80 on; circuit 2 stays whole, and
    // circuit 1 keeps its top rows, where the samples are taken.
    fill32(0x80, 640, 448, 0xFFC86400);
    GsDisplayRequest q;
    q.PMODE = pmode(true, true, c.mmod, c.amod, c.slbg, c.alp);
    q.DISPFB1 = dispfb(0x40, 10, PSMCT32);
    // 1280 / 4 makes circuit 1 320 pixels wide, so x 10 lies in both circuits and x 500 in circuit
    // 2 alone.
    q.DISPLAY1 = display(1279, 3, 447);
    q.DISPFB2 = dispfb(0x80, 10, PSMCT32);
    q.DISPLAY2 = k640x448;
    q.BGCOLOR = 0x070809;
    const GsDisplayImage image = buildDisplayImage(vram.data(), q, false);
    // The merged picture takes the larger width, not that of circuit 1.
    EXPECT_EQ(image.width, 640u) << c.name;
    EXPECT_EQ(image.height, 448u) << c.name;
    EXPECT_EQ(image.displayFBP, 0x40u) << c.name;
    EXPECT_EQ(image.sourceFBP, 0x40u) << c.name;
    EXPECT_EQ(at(image.pixels, 10, 10), c.inside) << c.name;
    const Rgba outside = c.slbg ? Rgba{9, 8, 7, 255} : Rgba{0, 100, 200, 255};
    EXPECT_EQ(at(image.pixels, 500, 10), outside) << c.name;
  }
}

TEST_F(DisplayReadoutTest, MergeFallsBackToOneCircuitWhenCircuitOneCannotBeShown) {
  fill32(0x80, 640, 448, 0x00C86400);
  GsDisplayRequest q;
  q.PMODE = pmode(true, true, true, false, false, 0x80);
  q.DISPFB1 = dispfb(0x40, 10, PSMT8);  // cannot be shown: circuit 1 alone is tried, and fails
  q.DISPLAY1 = k640x448;
  q.DISPFB2 = dispfb(0x80, 10, PSMCT32);
  q.DISPLAY2 = k640x448;
  // Circuit 2 holds a readable picture here, yet it does not stand in for circuit 1. The fallback
  // works in the other direction only.
  EXPECT_TRUE(buildDisplayImage(vram.data(), q, false).pixels.empty());
  // Circuit 2 unreadable: circuit 1 alone, unblended.
  fill32(0x40, 640, 448, 0x00000010);
  q.DISPFB1 = dispfb(0x40, 10, PSMCT32);
  q.DISPFB2 = dispfb(0x80, 10, PSMT4);
  const GsDisplayImage image = buildDisplayImage(vram.data(), q, false);
  // Blending with ALP 0x80 would have changed the red value 0x10, so this shows that no merge took
  // place.
  EXPECT_EQ(at(image.pixels, 3, 3), (Rgba{0x10, 0, 0, 255}));
  EXPECT_EQ(image.displayFBP, 0x40u);
}

TEST_F(DisplayReadoutTest, ABlackFrameAtFbp0ShowsTheContextFrameThatHoldsAPicture) {
  // FBP 0 covers pages 0..139; the context frame at 0x90 and circuit 2 at 0x120 lie beyond.
  fill32(0x90, 640, 448, 0x00203040);
  // A frame of this size takes 10 x 14 = 140 pages, so the one at 0x90 ends at page 0x11B, before
  // circuit 2.
  GsDisplayRequest q;
  q.PMODE = pmode(true, false, false, false, false, 0);
  q.DISPFB1 = dispfb(0, 10, PSMCT32);
  q.DISPLAY1 = k640x448;
  q.frame1 = GsFrame{0, 10, PSMCT32, 0};     // the displayed frame itself: skipped
  q.frame2 = GsFrame{0x90, 10, PSMCT32, 0};  // holds the picture
  GsDisplayImage image = buildDisplayImage(vram.data(), q, false);
  EXPECT_EQ(image.displayFBP, 0u);
  EXPECT_EQ(image.sourceFBP, 0x90u);
  EXPECT_EQ(at(image.pixels, 100, 100), (Rgba{0x40, 0x30, 0x20, 255}));

  // A lit pixel at FBP 0 keeps the displayed frame.
  writePixel32(vram.data(), 0, 10, 7, 7, 0x01);
  // One pixel with red 1 is enough to make the displayed frame count as lit.
  image = buildDisplayImage(vram.data(), q, false);
  EXPECT_EQ(image.sourceFBP, 0u);
  EXPECT_EQ(at(image.pixels, 100, 100), (Rgba{0, 0, 0, 255}));
  writePixel32(vram.data(), 0, 10, 7, 7, 0x00);

  // Neither context frame lit: the black picture stays.
  fill32(0x90, 640, 448, 0xFF000000);
  // The context frame now has alpha but no colour, and alpha does not count as lit.
  image = buildDisplayImage(vram.data(), q, false);
  EXPECT_EQ(image.sourceFBP, 0u);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(at(image.pixels, 100, 100), (Rgba{0, 0, 0, 255}));

  // The same fallback for circuit 1 of a merge.
  fill32(0x90, 640, 448, 0x00203040);
  fill32(0x120, 640, 448, 0x00FFFFFF);
  // The two context frames change roles, so that the fallback is also seen to take frame1.
  q.frame1 = GsFrame{0x90, 10, PSMCT32, 0};
  q.frame2 = GsFrame{0, 10, PSMCT32, 0};
  // ALP 0xFF gives circuit 1 full weight, so none of circuit 2's white mixes into the expected
  // colour.
  q.PMODE = pmode(true, true, true, false, false, 0xFF);
  q.DISPFB2 = dispfb(0x120, 10, PSMCT32);
  q.DISPLAY2 = k640x448;
  image = buildDisplayImage(vram.data(), q, false);
  EXPECT_EQ(image.sourceFBP, 0x90u);
  EXPECT_EQ(at(image.pixels, 100, 100), (Rgba{0x40, 0x30, 0x20, 255}));
}

TEST_F(DisplayReadoutTest, APreferredSourceForTheDisplayedFbpIsShownInstead) {
  fill32(0x40, 640, 448, 0x00000001);
  // This area begins 64 pages into the frame at 0x40 and overwrites its lower part from y 192 on.
  // The samples at (9, 9) lie above that.
  fill32(0x1000 / 32, 640, 448, 0x00AABBCC);  // the copied texture, block pointer 0x1000
  GsDisplayRequest q;
  q.PMODE = pmode(true, false, false, false, false, 0);
  q.DISPFB1 = dispfb(0x40, 10, PSMCT32);
  q.DISPLAY1 = k640x448;
  // The source's frame is given by block pointer. The next value is the displayed frame number it
  // replaces, and the last one marks it as valid.
  q.preferred = GsPreferredSource{GsFrame{0x1000, 10, PSMCT32, 0}, 0x40, 1};
  GsDisplayImage image = buildDisplayImage(vram.data(), q, false);
  EXPECT_EQ(image.preferred, 1);
  EXPECT_EQ(image.sourceFBP, 0x1000u);
  EXPECT_EQ(image.displayFBP, 0x40u);
  EXPECT_EQ(at(image.pixels, 9, 9), (Rgba{0xCC, 0xBB, 0xAA, 255}));

  struct Variant {
    const char* name;
    GsPreferredSource preferred;
  } refused[] = {
      {"not valid", {GsFrame{0x1000, 10, PSMCT32, 0}, 0x40, 0}},
      {"another target", {GsFrame{0x1000, 10, PSMCT32, 0}, 0x41, 1}},
      {"width 0 at the frame's own number", {GsFrame{0x40, 0, PSMCT32, 0}, 0x40, 1}},
      {"a format that cannot be shown", {GsFrame{0x1000, 10, PSMT8, 0}, 0x40, 1}},
  };
  for (const Variant& v : refused) {
    q.preferred = v.preferred;
    // A refused source must give the displayed frame itself, not an empty picture, even when the
    // refusal comes from an unreadable format.
    image = buildDisplayImage(vram.data(), q, false);
    EXPECT_EQ(image.preferred, 0) << v.name;
    EXPECT_EQ(image.sourceFBP, 0x40u) << v.name;
    EXPECT_EQ(at(image.pixels, 9, 9), (Rgba{1, 0, 0, 255})) << v.name;
  }
  // Circuit 2 of a merge never takes the preferred source.
  q.preferred = GsPreferredSource{GsFrame{0x1000, 10, PSMCT32, 0}, 0x40, 1};
  // ALP 0 leaves circuit 2 alone visible. Its frame number matches the preferred target, so red 1
  // instead of 0xCC shows that the source was not used.
  q.PMODE = pmode(true, true, true, false, false, 0);
  q.DISPFB2 = dispfb(0x40, 10, PSMCT32);
  q.DISPLAY2 = k640x448;
  q.DISPFB1 = dispfb(0x60, 10, PSMCT32);
  image = buildDisplayImage(vram.data(), q, false);
  EXPECT_EQ(image.preferred, 0);
  EXPECT_EQ(at(image.pixels, 9, 9), (Rgba{1, 0, 0, 255}));
}

TEST_F(DisplayReadoutTest, FieldBobRepeatsOneFieldsRows) {
  // Red holds the row number plus one, which tells the checks below which frame row a picture row
  // came from.
  for (uint32_t y = 0; y < 70; ++y)
    for (uint32_t x = 0; x < 64; ++x) writePixel32(vram.data(), 0x40 * 32, 1, int32_t(x), int32_t(y), y + 1);
  GsDisplayRequest q;
  q.PMODE = pmode(true, false, false, false, false, 0);
  q.DISPFB1 = dispfb(0x40, 1, PSMCT32);
  q.DISPLAY1 = display(63, 0, 68);  // 64 x 69: an odd height
  q.SMODE2 = 1;                    // interlaced, field mode
  q.vblankCount = 1;
  const auto row = [](const GsDisplayImage& image, uint32_t y) { return at(image.pixels, 10, y).r; };
  GsDisplayImage image = buildDisplayImage(vram.data(), q, true);
  ASSERT_EQ(image.height, 69u);
  // An odd blank count selects the odd rows, and each is shown twice: picture rows 0 and 1 both
  // take frame row 1.
  EXPECT_EQ(row(image, 0), 2);  // row 1
  EXPECT_EQ(row(image, 1), 2);
  EXPECT_EQ(row(image, 2), 4);  // row 3
  EXPECT_EQ(row(image, 3), 4);
  EXPECT_EQ(row(image, 68), 69);  // the last row keeps its own content
  EXPECT_EQ(at(image.pixels, 10, 0).a, 255);
  q.vblankCount = 2;
  image = buildDisplayImage(vram.data(), q, true);
  // An even count selects the even rows, so row 1 repeats row 0.
  EXPECT_EQ(row(image, 1), 1);
  EXPECT_EQ(row(image, 68), 69);
  // Off without the switch, in frame mode, or without interlace.
  for (uint64_t smode2 : {uint64_t(0), uint64_t(3)}) {
    q.SMODE2 = smode2;
    // The count is still 2, so a bob would give 1 here; 2 means the row kept its own content.
    EXPECT_EQ(row(buildDisplayImage(vram.data(), q, true), 1), 2);
  }
  q.SMODE2 = 1;
  EXPECT_EQ(row(buildDisplayImage(vram.data(), q, false), 1), 2);
}

TEST(LitPixels, CountColourNotAlpha) {
  GsPicture pic = blankPicture();
  pic[3] = 255;                              // alpha only
  pic[4 * 5 + 2] = 1;                        // blue at (5, 0)
  pic[kGsPictureRowBytes * 3 + 4 * 9] = 7;   // red at (9, 3)
  EXPECT_EQ(countLitPixels(pic, 640, 512), 2u);
  // The limits are exclusive: width 9 leaves out the pixel at x 9, and height 3 below leaves out
  // row 3.
  EXPECT_EQ(countLitPixels(pic, 9, 512), 1u);
  EXPECT_EQ(countLitPixels(pic, 640, 3), 1u);
}

}  // namespace
