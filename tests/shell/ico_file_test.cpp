/*
 * Checks the ICO writer and reader against each other and against byte offsets worked out by hand.
 * A gradient picture goes through makeIcoImage into a bitmap, bitmaps go through writeIcoFile or
 * icoFileBytes into a file, and readIcoDirectory with decodeIcoImage brings the pixels back. The
 * fixed offsets matter because a mistake shared by writer and reader would survive a round trip.
 */
#include "ico_file.h"

#include <gtest/gtest.h>

#include "shell_test_support.h"

using namespace shell_test;
using kiln::platform::Image;
using kiln::platform::PixelFormat;

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // Widened before shifting: a byte promotes to int, and 0x80 or more shifted by 24 would not fit
  // in it.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Red follows x and green y, so a flipped row or swapped channel shows up. Blue wraps past 255: x
// = 200, y = 100 gives 44. Every third diagonal is transparent yet keeps its colour.
Image gradient(int size) {
  Image image(size, size, PixelFormat::Rgba8);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint8_t* p = image.row(y) + 4 * x;
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x + y);
      p[3] = (x + y) % 3 == 0 ? 0 : 200;
    }
  }
  return image;
}

}  // namespace

TEST(IcoImage, BitmapHeaderPixelsAndMask) {
  const Image image = gradient(16);
  const std::vector<uint8_t> bytes = makeIcoImage(image, 16);
  // Header 40, pixels 16 * 16 * 4 = 1024, mask 16 rows of 4 bytes = 64.
  ASSERT_EQ(bytes.size(), 1128u);
  EXPECT_EQ(le32(bytes, 0), 40u);
  EXPECT_EQ(le32(bytes, 4), 16u);
  EXPECT_EQ(le32(bytes, 8), 32u);  // twice the height: pixels and mask
  EXPECT_EQ(le16(bytes, 12), 1);
  EXPECT_EQ(le16(bytes, 14), 32);
  EXPECT_EQ(le32(bytes, 16), 0u);
  EXPECT_EQ(le32(bytes, 20), 16u * 16 * 4 + 16 * 4);
  for (size_t at = 24; at < 40; ++at) EXPECT_EQ(bytes[at], 0) << at;
  // The first stored row is the picture's bottom row, blue green red alpha.
  const size_t pixel = 40 + 4 * 5;  // x = 5 of row y = 15
  // Blue is x + y = 20, and 20 % 3 = 2 gives alpha 200.
  EXPECT_EQ(bytes[pixel + 0], 20);
  EXPECT_EQ(bytes[pixel + 1], 15);
  EXPECT_EQ(bytes[pixel + 2], 5);
  EXPECT_EQ(bytes[pixel + 3], 200);
  // Mask rows (4 bytes each), bottom first; a set bit marks alpha 0. Row 15
  // has alpha 0 where (x + 15) % 3 == 0: x = 0, 3, 6, 9, 12, 15.
  const size_t mask = 40 + 16 * 16 * 4;
  EXPECT_EQ(bytes[mask + 0], 0b10010010);
  EXPECT_EQ(bytes[mask + 1], 0b01001001);
  EXPECT_EQ(bytes[mask + 2], 0);
  EXPECT_EQ(bytes[mask + 3], 0);
  // The offset is 0 because these bytes have no directory in front. Equality covers the colour
  // under transparent pixels too.
  EXPECT_EQ(decodeIcoImage(bytes, IcoEntry{{16, 16, 0, 0, 1, 0, 32, 0}, 1128, 0}).pixels, image.pixels);
}

TEST(IcoImage, SizesOfTheLargestAndTheSmallest) {
  // 40 + 262144 for the pixels + 256 mask rows of 32 bytes (8192).
  EXPECT_EQ(makeIcoImage(Image(256, 256, PixelFormat::Rgba8), 256).size(), 270376u);
  EXPECT_EQ(makeIcoImage(Image(24, 24, PixelFormat::Rgba8), 24).size(), 40u + 24 * 24 * 4 + 24 * 4);
  EXPECT_TRUE(makeIcoImage(Image(16, 16, PixelFormat::Rgba8), 32).empty());
  EXPECT_TRUE(makeIcoImage(Image(16, 16, PixelFormat::Rgb8), 16).empty());
}

TEST(IcoFile, DirectoryAndRoundTrip) {
  std::vector<IcoImage> images;
  for (int size : {256, 64, 16}) images.push_back({size, makeIcoImage(gradient(size), size)});
  ScratchDir dir;
  ASSERT_TRUE(writeIcoFile(dir / "t.ico", images));
  const std::vector<uint8_t> file = readHostFile(dir / "t.ico");
  EXPECT_EQ(le16(file, 0), 0);
  EXPECT_EQ(le16(file, 2), 1);
  EXPECT_EQ(le16(file, 4), 3);
  EXPECT_EQ(file[6], 0);  // 256 is stored as 0
  EXPECT_EQ(file[7], 0);
  EXPECT_EQ(file[6 + 16], 64);
  EXPECT_EQ(le16(file, 6 + 4), 1);
  EXPECT_EQ(le16(file, 6 + 6), 32);
  EXPECT_EQ(le32(file, 6 + 8), 270376u);
  EXPECT_EQ(le32(file, 6 + 12), 6u + 16 * 3);
  // The second image starts where the first ends: 54 + 270376 = 270430.
  EXPECT_EQ(le32(file, 6 + 16 + 12), 6u + 16 * 3 + 270376);
  std::vector<IcoEntry> entries;
  ASSERT_TRUE(readIcoDirectory(file, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].width(), 256);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(decodeIcoImage(file, entries[i]).pixels, gradient(images[i].size).pixels) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "t.ico.part"));
}

TEST(IcoFile, DamagedDirectoriesAreRefused) {
  std::vector<IcoImage> images{{16, makeIcoImage(gradient(16), 16)}};
  const std::vector<uint8_t> good = icoFileBytes(images);
  std::vector<IcoEntry> entries;
  EXPECT_TRUE(readIcoDirectory(good, entries));
  EXPECT_FALSE(readIcoDirectory(std::vector<uint8_t>(good.begin(), good.begin() + 5), entries));
  std::vector<uint8_t> cursor = good;
  cursor[2] = 2;  // a cursor file
  EXPECT_FALSE(readIcoDirectory(cursor, entries));
  std::vector<uint8_t> pastEnd = good;
  // Header and entry take 22 bytes, and 22 + 1128 = 1150 is the whole file, so a size of 1129
  // overruns it.
  pastEnd[6 + 8] += 1;  // one byte more than the file holds
  EXPECT_FALSE(readIcoDirectory(pastEnd, entries));
  std::vector<uint8_t> moreEntries = good;
  // 200 entries would need 6 + 16 * 200 = 3206 bytes.
  moreEntries[4] = 200;  // directory entries the file does not hold
  EXPECT_FALSE(readIcoDirectory(moreEntries, entries));
}
