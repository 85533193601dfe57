/*
 * Lays a decoded frame out as strips and copies it into guest memory one 64-byte row at a time.
 * The size function and the writer round width and height up alike, so the size reported is what
 * an uncut write produces. Each row is built complete in a local buffer first, which keeps padding
 * apart from the handling of memory limits.
 */
#include "mpeg_picture_strips.h"

#include <algorithm>
#include <cstring>

#include "guest_memory_access.h"
#include "mpeg_stream.h"

namespace {

constexpr uint32_t kStripPixels = 16;
constexpr uint32_t kRowBytes = kStripPixels * 4;
constexpr uint8_t kAlpha = 0x80;

uint32_t roundUp16(uint32_t v) { return (v + 15u) & ~15u; }

// Row r of strip j: columns 16j to 16j + 15 of picture row r.
void buildRow(const MpegFrame& frame, uint32_t strip, uint32_t row, uint8_t* out) {
  for (uint32_t x = 0; x < kStripPixels; ++x) {
    const uint32_t column = strip * kStripPixels + x;
    uint8_t* p = out + x * 4;
    if (column < uint32_t(frame.width) && row < uint32_t(frame.height)) {
      const uint8_t* src = frame.rgba.data() + (size_t(row) * size_t(frame.width) + column) * 4;
      p[0] = src[0];
      p[1] = src[1];
      p[2] = src[2];
    } else {
      p[0] = p[1] = p[2] = 0;
    }
    p[3] = kAlpha;
  }
}

}  // namespace

size_t mpegPictureStripBytes(int32_t width, int32_t height) {
  // A 20 x 20 picture rounds up to 32 x 32: 2 strips of 32 rows of 64 bytes, 4096 in all.
  if (width <= 0 || height <= 0) return 0;
  return size_t(roundUp16(uint32_t(width)) / kStripPixels) * roundUp16(uint32_t(height)) * kRowBytes;
}

size_t writeMpegPictureStrips(uint8_t* rdram, uint32_t address, const MpegFrame& frame) {
  if (!frame.hasPixels()) return 0;
  const uint32_t strips = roundUp16(uint32_t(frame.width)) / kStripPixels;
  const uint32_t rowsPerStrip = roundUp16(uint32_t(frame.height));
  size_t written = 0;
  uint8_t row[kRowBytes];
  for (uint32_t j = 0; j < strips; ++j) {
    for (uint32_t r = 0; r < rowsPerStrip; ++r) {
      // Computed in 64 bits so that a picture running past the 32-bit guest range stops instead of
      // wrapping to address 0.
      const uint64_t at = uint64_t(address) + (uint64_t(j) * rowsPerStrip + r) * kRowBytes;
      if (at > 0xFFFFFFFFull) return written;
      const GuestRun run = guestRun(rdram, uint32_t(at));
      if (run.data == nullptr) continue;
      buildRow(frame, j, r, row);
      const uint32_t n = std::min<uint32_t>(kRowBytes, run.size);
      std::memcpy(run.data, row, n);
      written += n;
      if (n < kRowBytes) return written;  // the region ends inside this row
    }
  }
  return written;
}
