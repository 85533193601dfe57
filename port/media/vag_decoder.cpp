/*
 * Turns a whole VAG file into 16-bit samples in one pass, and wraps samples in a WAV header. The
 * two functions are independent: decodeVag fills a VagVoice, whose samples and rate can then be
 * handed to buildWavImage. No state is kept between calls.
 */
#include "vag_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct VagFilter {
  int32_t k0;
  int32_t k1;
};
// The second coefficient is stored positive because the prediction subtracts it.
constexpr VagFilter kFilters[5] = {{0, 0}, {60, 0}, {115, 52}, {98, 55}, {122, 60}};

}  // namespace

bool decodeVag(const uint8_t* data, size_t size, VagVoice& out) {
  // Also keeps the subtraction of the header size below from wrapping. A rejected file leaves the
  // output untouched.
  if (!data || size < kVagHeaderBytes) return false;
  if (std::memcmp(data, "VAGp", 4) != 0 && std::memcmp(data, "pGAV", 4) != 0) return false;
  const uint32_t rate = be32(data + 16);
  out.sampleRate = rate == 0 ? kVagDefaultRate : rate;
  // The header's size only bounds what is decoded; the bytes present bound it
  // too, before anything is reserved for it.
  const uint64_t claimed = (uint64_t(be32(data + 12)) + kVagBlockBytes - 1) / kVagBlockBytes;
  // A partial block at the end of the bytes is dropped, while the header's size is rounded up: a
  // claim of 17 bytes is 2 blocks, decoded only if 32 bytes are there.
  const uint64_t present = (size - kVagHeaderBytes) / kVagBlockBytes;
  const size_t blocks = static_cast<size_t>(std::min(claimed, present));
  out.samples.clear();
  out.samples.reserve(blocks * kVagSamplesPerBlock);

  // The history runs on across blocks, since each prediction uses the two samples before it.
  int32_t s1 = 0;
  int32_t s2 = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* block = data + kVagHeaderBytes + b * kVagBlockBytes;
    int32_t shift = block[0] & 0x0F;
    // Shifts 13 to 15 act as 9; this also keeps 12 - shift from going negative.
    if (shift > 12) shift = 9;
    // Filter numbers 5 to 7 lie outside the table and fall back to no prediction.
    const VagFilter f = (block[0] & 0x70) <= 0x40 ? kFilters[(block[0] >> 4) & 7] : kFilters[0];
    for (size_t j = 0; j < kVagSamplesPerBlock; ++j) {
      const uint8_t byte = block[2 + j / 2];
      const int32_t nibble = (j % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
      const int32_t n = nibble >= 8 ? nibble - 16 : nibble;
      const int32_t prediction = (s1 * f.k0 - s2 * f.k1 + 32) / 64;
      // Nibble 0xF is -1; with shift 4 it adds -1 * 256 to the prediction.
      const int32_t sample = std::clamp(n * (1 << (12 - shift)) + prediction, -32768, 32767);
      out.samples.push_back(static_cast<int16_t>(sample));
      s2 = s1;
      s1 = sample;
    }
  }
  return true;
}

std::vector<uint8_t> buildWavImage(const int16_t* samples, size_t count, uint32_t sampleRate) {
  // The RIFF size field holds the data bytes plus 36, and that sum must fit in 32 bits.
  if (count > (0xFFFFFFFFull - 36) / 2) return {};
  const uint32_t dataBytes = static_cast<uint32_t>(count * 2);
  std::vector<uint8_t> wav(44 + size_t(dataBytes));
  uint8_t* h = wav.data();
  std::memcpy(h, "RIFF", 4);
  // Counts everything after the first 8 bytes: 28 samples are 56 data bytes, so 92 here in a
  // 100-byte image.
  putLe32(h + 4, dataBytes + 36);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  putLe32(h + 16, 16);
  // Format 1 is PCM, followed by one channel; each sample frame is thus 2 bytes, which sets the
  // byte rate and block alignment below.
  putLe16(h + 20, 1);
  putLe16(h + 22, 1);
  putLe32(h + 24, sampleRate);
  putLe32(h + 28, sampleRate * 2);
  putLe16(h + 32, 2);
  putLe16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  putLe32(h + 40, dataBytes);
  for (size_t i = 0; i < count; ++i) putLe16(h + 44 + 2 * i, static_cast<uint16_t>(samples[i]));
  return wav;
}
