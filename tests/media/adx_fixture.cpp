/*
 * Builds ADX streams byte by byte and takes existing ones apart again. writeAdxHeader turns an
 * AdxLayout into big-endian fields, and buildAdx trims that header to the first-block offset and
 * appends the blocks; readAdxLayout and adxBlocks go the other way. Encoding, rate and channels
 * are written unchecked, so tests can make headers a parser must refuse.
 */
#include "adx_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace media_test {

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

uint32_t get16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

size_t loopAt(uint8_t version) { return version == 3 ? 0x18 : 0x24; }

}  // namespace

std::vector<uint8_t> writeAdxHeader(const AdxLayout& l) {
  // The offset is stored minus 4 in 16 bits: below 4 it would wrap around, above 0x10003 it would
  // lose its top bits.
  if (l.firstBlockOffset < 4 || l.firstBlockOffset > 0xFFFF + 4) throw std::invalid_argument("first-block offset");
  std::vector<uint8_t> h(std::max<size_t>(l.firstBlockOffset, 64), 0);
  h[0] = 0x80;
  put16(h, 2, l.firstBlockOffset - 4);
  h[4] = l.encoding;
  h[5] = l.blockSize;
  h[6] = l.bits;
  h[7] = l.channels;
  put32(h, 8, l.sampleRate);
  put32(h, 12, l.totalSamples);
  put16(h, 16, l.cutoff);
  h[18] = l.version;
  const bool loopBlock = l.loopFlag || l.loopStart || l.loopEnd;
  if (loopBlock) {
    const size_t at = loopAt(l.version);
    put32(h, at, l.loopFlag);
    put32(h, at + 4, l.loopStart);
    put32(h, at + 8, 0);
    put32(h, at + 12, l.loopEnd);
    put32(h, at + 16, 0);
  }
  const size_t used = loopBlock ? loopAt(l.version) + 20 : 20;
  // The mark is written only where it overwrites no field. The default offset 36 puts it at byte
  // 30, while a version 3 loop block ends at 44 and leaves no room with an offset of 0x2C.
  if (l.firstBlockOffset >= used + 6) std::memcpy(&h[l.firstBlockOffset - 6], "(c)CRI", 6);
  return h;
}

std::vector<uint8_t> buildAdx(const AdxLayout& layout, const std::vector<uint8_t>& blocks) {
  std::vector<uint8_t> out = writeAdxHeader(layout);
  // Cuts the padding that brought a short header to 64 bytes, so blocks begin where the stored
  // offset says: at byte 36 by default.
  out.resize(layout.firstBlockOffset);
  out.insert(out.end(), blocks.begin(), blocks.end());
  // A stream shorter than the header's 64 bytes still holds what the header
  // writer made; the parser reads zeros past a stream's end anyway.
  return out;
}

AdxLayout readAdxLayout(const std::vector<uint8_t>& adx) {
  if (adx.size() < 20 || adx[0] != 0x80) throw std::invalid_argument("not an ADX stream");
  AdxLayout l;
  l.firstBlockOffset = get16(adx, 2) + 4;
  l.encoding = adx[4];
  l.blockSize = adx[5];
  l.bits = adx[6];
  l.channels = adx[7];
  l.sampleRate = get32(adx, 8);
  l.totalSamples = get32(adx, 12);
  l.cutoff = uint16_t(get16(adx, 16));
  l.version = adx[18];
  const size_t at = loopAt(l.version);
  // The 20-byte loop block must fit before the first block, but 16 bytes of data suffice because
  // the last field read ends there. Otherwise the loop fields stay zero.
  if ((l.version == 3 || l.version == 4) && l.firstBlockOffset >= at + 20 && adx.size() >= at + 16) {
    l.loopFlag = get32(adx, at);
    l.loopStart = get32(adx, at + 4);
    l.loopEnd = get32(adx, at + 12);
  }
  return l;
}

std::vector<uint8_t> adxBlocks(const std::vector<uint8_t>& adx) {
  const size_t first = readAdxLayout(adx).firstBlockOffset;
  if (first > adx.size()) return {};
  return std::vector<uint8_t>(adx.begin() + static_cast<std::ptrdiff_t>(first), adx.end());
}

std::vector<uint8_t> relayoutAdx(const std::vector<uint8_t>& adx, AdxLayout layout) {
  const AdxLayout original = readAdxLayout(adx);
  // Rate and cutoff fix the prediction coefficients and the channel count fixes the frame order,
  // so the old blocks decode to the same samples only with these kept.
  layout.channels = original.channels;
  layout.sampleRate = original.sampleRate;
  layout.totalSamples = original.totalSamples;
  layout.cutoff = original.cutoff;
  return buildAdx(layout, adxBlocks(adx));
}

}  // namespace media_test
