// Writers of ADX test streams: headers with any field, loop blocks for
// versions 3 and 4, and re-laid-out copies of encoder output with a header of
// ours in front of the encoder's blocks.
#pragma once

#include <cstdint>
#include <vector>

namespace media_test {

struct AdxLayout {
  uint8_t encoding = 3;
  uint8_t blockSize = 18;
  uint8_t bits = 4;
  uint8_t channels = 1;
  uint32_t sampleRate = 44100;
  uint32_t totalSamples = 0;
  uint16_t cutoff = 500;
  uint8_t version = 3;
  uint32_t firstBlockOffset = 0x24;  // bytes from the start; the stored field is this minus 4
  // Written at 0x18 (version 3) or 0x24 (other versions) when any is set.
  uint32_t loopFlag = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
};

// The header bytes up to the first block (at least 64, so a parser always
// finds its 64 bytes), with the copyright mark before the first block when it
// fits.
std::vector<uint8_t> writeAdxHeader(const AdxLayout& layout);

// A whole stream: the header, then the blocks from `firstBlockOffset` on.
std::vector<uint8_t> buildAdx(const AdxLayout& layout, const std::vector<uint8_t>& blocks);

// The fields of an existing stream's header (big-endian fields, loop block
// of its version when present).
AdxLayout readAdxLayout(const std::vector<uint8_t>& adx);
// The stream's blocks: everything after its first-block offset.
std::vector<uint8_t> adxBlocks(const std::vector<uint8_t>& adx);

// The same blocks under a new header: `layout` with the original's channels,
// rate, sample count and cutoff.
std::vector<uint8_t> relayoutAdx(const std::vector<uint8_t>& adx, AdxLayout layout);

}  // namespace media_test
