/*
 * Supplies the MPEG tests with input bytes, decoded pictures and the expected values to compare
 * them with. Encoded bytes go through pushAll into an MpegStream in pieces sized by a ChunkSizes
 * function, and decodePictures then flushes the decoder and moves the frames out. The expected
 * side comes from raw RGBA files or from macroblockLayout, which both the strip check and the
 * checksum use, so a change to that layout shifts both.
 */
#include "mpeg_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "host_files.h"

namespace mpeg_test {

std::vector<uint8_t> readFile(const std::filesystem::path& path) { return kiln_test::readHostFile(path); }

std::vector<uint8_t> paddedMovie() {
  std::vector<uint8_t> bytes = readFile(kMovie);
  // Rounds up to a multiple of 16: 33 bytes become 48, while 32 stay 32.
  bytes.resize((bytes.size() + 15) & ~size_t{15}, 0);
  return bytes;
}

ChunkSizes wholeInput() {
  return [](size_t remaining) { return remaining; };
}

ChunkSizes randomChunks(uint32_t seed, size_t largest) {
  // The engine is shared because a std::function may be copied: copies continue one sequence
  // instead of each replaying it from the seed.
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine, largest](size_t) { return std::uniform_int_distribution<size_t>(1, largest)(*engine); };
}

void pushAll(MpegStream& stream, const std::vector<uint8_t>& bytes, const ChunkSizes& sizes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // A size larger than what is left is cut to fit, which randomChunks relies on since it ignores
    // the remainder. A size function must return at least 1, or the loop makes no progress.
    const size_t n = std::min(sizes(bytes.size() - at), bytes.size() - at);
    mpegPushInput(stream, bytes.data() + at, n);
    at += n;
  }
}

std::vector<MpegFrame> decodePictures(const std::vector<uint8_t>& bytes, const ChunkSizes& sizes) {
  MpegStream stream;
  pushAll(stream, bytes, sizes);
  if (stream.decoder) mpegFlush(*stream.decoder, stream.frames);
  return {std::make_move_iterator(stream.frames.begin()), std::make_move_iterator(stream.frames.end())};
}

std::vector<std::vector<uint8_t>> rawPictures(const std::filesystem::path& path, int width, int height) {
  const std::vector<uint8_t> all = readFile(path);
  const size_t size = size_t(width) * size_t(height) * 4;
  std::vector<std::vector<uint8_t>> pictures;
  // An incomplete picture at the end is dropped. Width and height must be positive, since a size
  // of 0 would never advance.
  for (size_t at = 0; at + size <= all.size(); at += size) pictures.emplace_back(all.begin() + at, all.begin() + at + size);
  return pictures;
}

int largestChannelDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 256 exceeds any possible channel difference, so a size mismatch fails every tolerance up to
  // 255.
  if (a.size() != b.size()) return 256;
  int largest = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  }
  return largest;
}

MpegFrame patternFrame(int width, int height, uint8_t offset) {
  MpegFrame f;
  f.width = width;
  f.height = height;
  f.rgba.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &f.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      p[0] = uint8_t(x + offset);
      p[1] = uint8_t(y + offset);
      p[2] = uint8_t(x + y + offset);
      p[3] = 0xFF;
    }
  }
  return f;
}

// The layout as 16 x 16 macroblocks of 1 KiB, each row-major, taken down the
// first column of macroblocks, then the next.
std::vector<uint8_t> macroblockLayout(const MpegFrame& f) {
  const int columns = (f.width + 15) / 16;
  const int rows = (f.height + 15) / 16;
  std::vector<uint8_t> out(size_t(columns) * size_t(rows) * 1024);
  for (int mx = 0; mx < columns; ++mx) {
    for (int my = 0; my < rows; ++my) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          // For a 40 x 24 frame (3 columns, 2 rows), pixel (17, 18) has mx = 1, my = 1, x = 1, y =
          // 2 and lands at 3 * 1024 + 33 * 4 = 3204.
          uint8_t* p = &out[size_t(mx * rows + my) * 1024 + size_t(y * 16 + x) * 4];
          const int px = mx * 16 + x;
          const int py = my * 16 + y;
          if (px < f.width && py < f.height) {
            std::copy_n(&f.rgba[(size_t(py) * size_t(f.width) + size_t(px)) * 4], 3, p);
          }
          // Set outside the bounds test, so padding pixels are black with alpha 0x80 too.
          p[3] = 0x80;
        }
      }
    }
  }
  return out;
}

void expectStripLayout(const uint8_t* bytes, const MpegFrame& frame) {
  const std::vector<uint8_t> expected = macroblockLayout(frame);
  int wrong = 0;
  for (size_t i = 0; i < expected.size(); i += 4) {
    if (std::equal(expected.begin() + ptrdiff_t(i), expected.begin() + ptrdiff_t(i) + 4, bytes + i)) continue;
    // Only the first five mismatches are printed, but all are counted.
    if (++wrong <= 5) {
      ADD_FAILURE() << "byte " << i << " holds " << int(bytes[i]) << "," << int(bytes[i + 1]) << ","
                    << int(bytes[i + 2]) << "," << int(bytes[i + 3]) << " instead of " << int(expected[i]) << ","
                    << int(expected[i + 1]) << "," << int(expected[i + 2]) << "," << int(expected[i + 3]);
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels out of place in the " << frame.width << " x " << frame.height << " layout";
}

uint32_t stripChecksum(const std::vector<MpegFrame>& frames) {
  // The hash carries over between frames, so picture order matters.
  uint32_t h = 2166136261u;
  for (const MpegFrame& f : frames) {
    for (uint8_t b : macroblockLayout(f)) h = (h ^ b) * 16777619u;
  }
  return h;
}

}  // namespace mpeg_test
