/*
 * Turns 16-bit samples into 16-byte PS-ADPCM blocks by exhaustive search, and supplies the VAG
 * wrapper and sine input around them. Each block of 28 samples is tried with all 65 filter and
 * shift pairs, and the pair with the least squared error is written. The winner's last two decoded
 * samples seed the next block, so blocks must be encoded in order.
 */
#include "ps_adpcm_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace media_test {

namespace {

// Weights in 64ths for the last and the second-last decoded sample; tryBlock subtracts the second
// product.
constexpr int kFilters[5][2] = {{0, 0}, {60, 0}, {115, 52}, {98, 55}, {122, 60}};

struct Trial {
  double error = 0;
  uint8_t nibbles[28] = {};
  int s1 = 0;
  int s2 = 0;
};

// The shift must lie in 0 to 12, as it sets the step: 4096 at shift 0, 1 at shift 12.
Trial tryBlock(const int16_t* x, int filter, int shift, int s1, int s2) {
  Trial t;
  const int k0 = kFilters[filter][0];
  const int k1 = kFilters[filter][1];
  const int step = 1 << (12 - shift);
  for (int j = 0; j < 28; ++j) {
    const int prediction = (s1 * k0 - s2 * k1 + 32) / 64;
    const double residual = double(x[j]) - prediction;
    // Rounds to the nearest step within a signed nibble: a residual of 5000 at step 4096 gives 1.
    const int n = std::clamp(static_cast<int>(std::lround(residual / step)), -8, 7);
    const int decoded = std::clamp(n * step + prediction, -32768, 32767);
    const double e = double(x[j]) - decoded;
    t.error += e * e;
    t.nibbles[j] = uint8_t(n & 0x0F);
    s2 = s1;
    // History takes the decoded value, not the input, so rounding errors do not build up unseen.
    s1 = decoded;
  }
  t.s1 = s1;
  t.s2 = s2;
  return t;
}

}  // namespace

std::vector<uint8_t> encodePsAdpcmBlocks(const std::vector<int16_t>& samples) {
  // Rounds up: 29 samples make 2 blocks, and no samples give an empty result.
  const size_t blocks = (samples.size() + 27) / 28;
  std::vector<int16_t> padded(samples);
  padded.resize(blocks * 28, 0);
  std::vector<uint8_t> out(blocks * 16, 0);
  int s1 = 0;
  int s2 = 0;
  for (size_t b = 0; b < blocks; ++b) {
    Trial best;
    best.error = std::numeric_limits<double>::infinity();
    int bestFilter = 0;
    int bestShift = 0;
    for (int filter = 0; filter < 5; ++filter) {
      for (int shift = 0; shift <= 12; ++shift) {
        Trial t = tryBlock(&padded[b * 28], filter, shift, s1, s2);
        // The strict comparison keeps the earliest pair on a tie, so leading silence gets filter
        // 0, shift 0.
        if (t.error < best.error) {
          best = t;
          bestFilter = filter;
          bestShift = shift;
        }
      }
    }
    uint8_t* block = &out[b * 16];
    block[0] = uint8_t(bestFilter << 4 | bestShift);
    block[1] = b + 1 == blocks ? 1 : 0;  // the end mark, which decoders here ignore
    // The earlier sample of each pair goes into the low nibble.
    for (int j = 0; j < 28; j += 2) block[2 + j / 2] = uint8_t(best.nibbles[j] | best.nibbles[j + 1] << 4);
    s1 = best.s1;
    s2 = best.s2;
  }
  return out;
}

std::vector<uint8_t> buildVagFile(const std::vector<uint8_t>& blocks, uint32_t sampleRate, const std::string& name,
                                  uint32_t dataSizeField) {
  std::vector<uint8_t> file(48, 0);
  std::memcpy(file.data(), "VAGp", 4);
  const uint32_t version = 0x20;
  const uint32_t size = dataSizeField == ~0u ? uint32_t(blocks.size()) : dataSizeField;
  for (int i = 0; i < 4; ++i) {
    file[4 + i] = uint8_t(version >> (24 - 8 * i));
    file[12 + i] = uint8_t(size >> (24 - 8 * i));
    file[16 + i] = uint8_t(sampleRate >> (24 - 8 * i));
  }
  // A name of 16 bytes or more fills the header to its end, without a terminator.
  std::memcpy(&file[32], name.data(), std::min<size_t>(name.size(), 16));
  file.insert(file.end(), blocks.begin(), blocks.end());
  return file;
}

std::vector<int16_t> sineSamples(double frequency, uint32_t rate, size_t count, double amplitude) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = int16_t(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate)));
  return out;
}

}  // namespace media_test
