/*
 * Tests a VAG decoder against a second decoder written for clarity, and a WAV image builder
 * against the byte layout it must produce. Most decoder tests make 16-byte blocks by encoding, at
 * random or by hand, wrap them with buildVagFile behind a 48-byte header, and decode them into a
 * VagVoice. The exact comparison with referenceVag pins rounding, clamping and history. Other
 * cases cover odd control values and headers whose size disagrees with the bytes present.
 */
#include "vag_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "platform/wav_image.h"
#include "ps_adpcm_encoder.h"

using namespace media_test;

namespace {

// The decoding rules, written out plainly: per block a shift (13..15 taken
// as 9) and a filter (5..7 taken as none), 28 nibbles low half first.
std::vector<int> referenceVag(const std::vector<uint8_t>& file) {
  // Weights in 64ths for the last two samples; the second is subtracted below.
  static const int k[5][2] = {{0, 0}, {60, 0}, {115, 52}, {98, 55}, {122, 60}};
  const unsigned dataSize = unsigned(file[12]) << 24 | unsigned(file[13]) << 16 | unsigned(file[14]) << 8 | file[15];
  std::vector<int> out;
  // History runs on from block to block, so a wrong sample can disturb the blocks after it.
  int prev = 0, prev2 = 0;
  // A block counts if it starts inside the declared size and all its 16 bytes are in the file.
  for (size_t b = 0; b * 16 < dataSize && 48 + (b + 1) * 16 <= file.size(); ++b) {
    const uint8_t* block = &file[48 + b * 16];
    int shift = block[0] % 16;
    if (shift > 12) shift = 9;
    int filter = (block[0] / 16) % 8;
    if (filter > 4) filter = 0;
    for (int j = 0; j < 28; ++j) {
      int nibble = j % 2 ? block[2 + j / 2] / 16 : block[2 + j / 2] % 16;
      if (nibble > 7) nibble -= 16;
      // Adding 32, half of 64, before the division rounds a positive value to nearest: with filter
      // 1 and prev 100, 6032 / 64 gives 94, where 6000 / 64 would give 93.
      const int numerator = prev * k[filter][0] - prev2 * k[filter][1] + 32;
      // Division toward zero, spelled out.
      const int prediction = numerator >= 0 ? numerator / 64 : -((-numerator) / 64);
      // Shift 0 makes the step 4096 and shift 12 makes it 1. Multiplying avoids a left shift of a
      // negative nibble.
      int v = nibble * (1 << (12 - shift)) + prediction;
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      out.push_back(v);
      // The clamped value becomes history, and prev must move to prev2 before it is overwritten.
      prev2 = prev;
      prev = v;
    }
  }
  return out;
}

std::vector<uint8_t> randomBlocks(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(count * 16);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

}  // namespace

TEST(VagDecoder, EncodedSineComesBack) {
  const std::vector<int16_t> sine = sineSamples(440.0, 22050, 22050, 12000.0);
  const std::vector<uint8_t> file = buildVagFile(encodePsAdpcmBlocks(sine), 22050);
  VagVoice voice;
  ASSERT_TRUE(decodeVag(file.data(), file.size(), voice));
  EXPECT_EQ(voice.sampleRate, 22050u);
  // 22050 samples fill 787 blocks and half of another, so 788 blocks come back as 22064 samples.
  // The noise loop stops at the sine's own length and leaves out the 14 added ones.
  ASSERT_EQ(voice.samples.size(), (22050u + 27) / 28 * 28);
  double noise = 0, signal = 0;
  for (size_t i = 0; i < sine.size(); ++i) {
    const double e = double(voice.samples[i]) - sine[i];
    noise += e * e;
    signal += double(sine[i]) * sine[i];
  }
  EXPECT_GT(10 * std::log10(signal / noise), 30.0);  // dB
  const std::vector<int> expected = referenceVag(file);
  ASSERT_EQ(expected.size(), voice.samples.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(voice.samples[i], expected[i]) << i;
}

TEST(VagDecoder, RandomBlocksMatchTheReference) {
  // Every shift and filter nibble, including the out-of-range ones, and runs
  // that clamp.
  const std::vector<uint8_t> file = buildVagFile(randomBlocks(11, 2000), 32000);
  VagVoice voice;
  ASSERT_TRUE(decodeVag(file.data(), file.size(), voice));
  const std::vector<int> expected = referenceVag(file);
  ASSERT_EQ(voice.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(voice.samples[i], expected[i]) << i;
}

TEST(VagDecoder, ShiftAndFilterEdges) {
  // A first block that leaves history behind, then the block under test.
  std::vector<uint8_t> lead = {0x04, 0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                               0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
  auto decodeWith = [&](uint8_t control) {
    // The lead block decodes to a steady 1792 (7 times step 256), so the second block starts from
    // known, nonzero history.
    std::vector<uint8_t> blocks = lead;
    const uint8_t body[16] = {control, 0, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x80, 0x91, 0xA2, 0xB3, 0xC4};
    blocks.insert(blocks.end(), body, body + 16);
    const std::vector<uint8_t> file = buildVagFile(blocks, 0);
    VagVoice v;
    EXPECT_TRUE(decodeVag(file.data(), file.size(), v));
    return v.samples;
  };
  for (uint8_t shift : {13, 14, 15}) EXPECT_EQ(decodeWith(shift), decodeWith(9)) << "shift " << int(shift);
  for (uint8_t filter : {5, 6, 7})
    EXPECT_EQ(decodeWith(uint8_t(filter << 4 | 2)), decodeWith(2)) << "filter " << int(filter);
  // Filter 1 adds (1792 * 60 + 32) / 64 = 1680 to the first sample of the second block: -7168
  // becomes -5488.
  EXPECT_NE(decodeWith(0x12), decodeWith(0x02));  // filter 1 does predict
}

TEST(VagDecoder, PredictionTruncatesTowardZero) {
  // Shift 12 (step 1), filter 1: a first sample of -1, then nibble 0 with
  // prediction (-60 + 32) / 64 = -0.44, which is 0, not -1.
  const std::vector<uint8_t> blocks = {0x1C, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> file = buildVagFile(blocks, 0);
  VagVoice v;
  ASSERT_TRUE(decodeVag(file.data(), file.size(), v));
  ASSERT_EQ(v.samples.size(), 28u);
  EXPECT_EQ(v.samples[0], -1);
  // Rounding down, as an arithmetic shift right by 6 does, would give -1 here.
  EXPECT_EQ(v.samples[1], 0);
}

TEST(VagDecoder, HeaderAndLengthRules) {
  const std::vector<uint8_t> blocks = randomBlocks(3, 4);
  VagVoice v;

  std::vector<uint8_t> file = buildVagFile(blocks, 0);
  ASSERT_TRUE(decodeVag(file.data(), file.size(), v));
  EXPECT_EQ(v.sampleRate, 44100u);  // rate 0 plays at 44.1 kHz
  EXPECT_EQ(v.samples.size(), 4u * 28);

  std::memcpy(file.data(), "pGAV", 4);
  EXPECT_TRUE(decodeVag(file.data(), file.size(), v));
  std::memcpy(file.data(), "VAGx", 4);
  EXPECT_FALSE(decodeVag(file.data(), file.size(), v));

  file = buildVagFile({}, 8000);
  // v has held samples before this, so the check also shows that a header with no blocks empties
  // it.
  EXPECT_TRUE(decodeVag(file.data(), 48, v));
  EXPECT_TRUE(v.samples.empty());
  EXPECT_FALSE(decodeVag(file.data(), 47, v));

  // The header promises ten blocks; three whole ones and half a block follow.
  file = buildVagFile(blocks, 8000, "short", 160);
  file.resize(48 + 3 * 16 + 8);
  ASSERT_TRUE(decodeVag(file.data(), file.size(), v));
  EXPECT_EQ(v.samples.size(), 3u * 28);

  // A data size of 17 bytes asks for two blocks.
  file = buildVagFile(blocks, 8000, "odd", 17);
  ASSERT_TRUE(decodeVag(file.data(), file.size(), v));
  EXPECT_EQ(v.samples.size(), 2u * 28);
}

TEST(VagDecoder, HugeDataSizeIsBoundByTheBytesPresent) {
  const std::vector<uint8_t> blocks = randomBlocks(5, 3);
  // 0xFFFFFFF8 + 15 wraps to a handful in 32 bits; 0xFFFFFF00 would reserve
  // 7.5 billion samples.
  for (uint32_t size : {0xFFFFFFF8u, 0xFFFFFF00u, 0x7FFFFFFFu}) {
    const std::vector<uint8_t> file = buildVagFile(blocks, 8000, "huge", size);
    VagVoice v;
    ASSERT_TRUE(decodeVag(file.data(), file.size(), v)) << size;
    EXPECT_EQ(v.samples.size(), 3u * 28) << size;
    // Capacity is checked too: a reserve taken from the header would waste memory while the size
    // still came out right.
    EXPECT_LE(v.samples.capacity(), 3u * 28) << size;
  }
}

TEST(VagWavImage, HeaderAndSamples) {
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
  const std::vector<uint8_t> wav = buildWavImage(samples.data(), samples.size(), 22050);
  ASSERT_EQ(wav.size(), 44u + 12);
  auto le32 = [&](size_t at) {
    return uint32_t(wav[at]) | uint32_t(wav[at + 1]) << 8 | uint32_t(wav[at + 2]) << 16 | uint32_t(wav[at + 3]) << 24;
  };
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  // The RIFF size leaves out the first 8 bytes: 56 - 8 = 48.
  EXPECT_EQ(le32(4), 12u + 36);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(16), 16u);
  EXPECT_EQ(le32(20), 1u | 1u << 16);  // PCM, mono
  EXPECT_EQ(le32(24), 22050u);
  // Bytes per second: 22050 samples of 2 bytes.
  EXPECT_EQ(le32(28), 44100u);
  // Two 16-bit fields in one word: 2 bytes per frame low, 16 bits per sample high.
  EXPECT_EQ(le32(32), 2u | 16u << 16);
  EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
  EXPECT_EQ(le32(40), 12u);
  const auto pcm = kiln::platform::decodeWavImage(wav.data(), wav.size());
  ASSERT_TRUE(pcm.has_value());
  EXPECT_EQ(pcm->sampleRate, 22050);
  EXPECT_EQ(pcm->channels, 1);
  EXPECT_EQ(pcm->samples, samples);
}
