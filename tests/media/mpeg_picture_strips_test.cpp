// The strip layout of pictures in guest memory, checked against its other
// description (16 x 16 macroblocks down the columns), at sizes that leave
// partial strips and rows, and cut short where RDRAM or the scratchpad ends.
#include <gtest/gtest.h>

#include <cstring>

#include "handler_harness.h"
#include "mpeg_fixture.h"
#include "mpeg_picture_strips.h"

namespace {

using namespace mpeg_test;

TEST(MpegPictureStrips, OddSizesFillWholeStripsWithBlackOpaquePadding) {
  struct Case {
    int width, height;
    size_t bytes;
  };
  // ceil(width / 16) strips of height rounded up to 16 rows, 64 bytes a row.
  const Case cases[] = {
      {3, 5, 1 * 16 * 64},    // one strip, columns 3 to 15 and rows 5 to 15 padding
      {16, 16, 1 * 16 * 64},  // exactly one macroblock
      {17, 17, 2 * 32 * 64},  // two strips of 32 rows
      {40, 24, 3 * 32 * 64},  // the movie's size
      {33, 1, 3 * 16 * 64},   // one row
  };
  kiln_test::HandlerHarness h;
  constexpr uint32_t kImage = 0x200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const MpegFrame frame = patternFrame(c.width, c.height, 1);
    ASSERT_EQ(mpegPictureStripBytes(c.width, c.height), c.bytes);
    std::memset(h.rdram() + kImage, 0xEE, c.bytes + 64);
    EXPECT_EQ(writeMpegPictureStrips(h.rdram(), kImage, frame), c.bytes);
    expectStripLayout(h.rdram() + kImage, frame);
    EXPECT_EQ(h.rdram()[kImage + c.bytes], 0xEE) << "written past the layout";
  }
}

TEST(MpegPictureStrips, KsegAddressesReachTheSameRdram) {
  kiln_test::HandlerHarness h;
  const MpegFrame frame = patternFrame(20, 7, 9);
  EXPECT_EQ(writeMpegPictureStrips(h.rdram(), 0x80300000, frame), mpegPictureStripBytes(20, 7));
  expectStripLayout(h.rdram() + 0x300000, frame);
}

TEST(MpegPictureStrips, APictureRunningPastItsRegionIsCutAtTheRegionsEnd) {
  kiln_test::HandlerHarness h;
  const MpegFrame frame = patternFrame(17, 17);  // 4096 bytes of layout
  struct Case {
    const char* name;
    uint32_t address;
    uint8_t* regionEnd;
    size_t room;
  };
  uint8_t* scratchpad = h.runtime.memory().scratchpad();
  ASSERT_NE(scratchpad, nullptr);
  const Case cases[] = {
      // 2.5 rows before the end of RDRAM.
      {"RDRAM", 0x01FFFF60, h.rdram() + 0x2000000, 160},
      {"RDRAM through KSEG0", 0x81FFFF60, h.rdram() + 0x2000000, 160},
      {"scratchpad", 0x70003F00, scratchpad + 0x4000, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(c.regionEnd - c.room, 0xEE, c.room);
    std::memset(scratchpad, 0xEE, 64);
    EXPECT_EQ(writeMpegPictureStrips(h.rdram(), c.address, frame), c.room);
    // What fits is the layout's first bytes: rows 0 and 1 whole, then part of row 2.
    const std::vector<uint8_t> expected = macroblockLayout(frame);
    EXPECT_EQ(std::memcmp(c.regionEnd - c.room, expected.data(), c.room), 0);
    EXPECT_EQ(scratchpad[0], 0xEE) << "the scratchpad was written from its start";
  }
}

TEST(MpegPictureStrips, AFrameWithoutPixelsWritesNothing) {
  kiln_test::HandlerHarness h;
  MpegFrame empty;
  empty.width = 4;
  empty.height = 4;  // but no bytes
  std::memset(h.rdram() + 0x1000, 0xEE, 64);
  EXPECT_EQ(writeMpegPictureStrips(h.rdram(), 0x1000, empty), 0u);
  EXPECT_EQ(h.rdram()[0x1000], 0xEE);
  EXPECT_EQ(mpegPictureStripBytes(0, 5), 0u);
}

}  // namespace
