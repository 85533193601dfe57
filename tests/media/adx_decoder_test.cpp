/*
 * Holds the port's ADX header parser, coefficient formula and frame decoder against fixed numbers,
 * altered headers and a second decoder written for the tests. Headers come from writeAdxHeader or
 * the encoder's tone file and mostly pass through parse, which hands the parser a buffer of the
 * size it reads. The longer frame tests decode with the offset and coefficients the parser
 * returned, carry one AdxHistory through the frames in stream order, and compare with refDecode
 * sample by sample. The tone test then checks pitch, shape and level of the sound itself.
 */
#include "adx_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "adx_fixture.h"
#include "adx_reference.h"
#include "media_fixture.h"

using namespace media_test;

namespace {

// Copies at most kAdxHeaderReadBytes and leaves the rest zero, so a shorter stream is parsed as if
// padded with zeros and the copy stays inside the vector. The encoding bytes are dropped here;
// RefusedLayouts calls parseAdxHeader directly to see them.
AdxHeaderStatus parse(const std::vector<uint8_t>& stream, AdxHeader& h) {
  uint8_t bytes[kAdxHeaderReadBytes] = {};
  std::memcpy(bytes, stream.data(), std::min<size_t>(stream.size(), sizeof bytes));
  uint8_t encoding[3] = {};
  return parseAdxHeader(bytes, h, encoding);
}

}  // namespace

// For 500 Hz at 44100 the formula in refParse gives c = 0.89529, so 8192 c = 7334.2 and -4096 c *
// c = -3283.1. The expected -3283 needs truncation toward zero; rounding down would give -3284.
TEST(AdxCoefficients, FollowTheCutoffAndRate) {
  struct Case {
    uint32_t cutoff, rate;
    int32_t coef1, coef2;
  } cases[] = {
      {500, 44100, 7334, -3283},
      {500, 48000, 7400, -3342},
      {0, 44100, 8192, -4096},  // no high-pass: the full second-order predictor
  };
  for (const Case& c : cases) {
    int32_t c1 = 0, c2 = 0;
    adxCoefficients(c.cutoff, c.rate, c1, c2);
    EXPECT_EQ(c1, c.coef1) << c.cutoff << " Hz at " << c.rate;
    EXPECT_EQ(c2, c.coef2) << c.cutoff << " Hz at " << c.rate;
  }
}

TEST(AdxHeader, FieldsOfTheEncodersStream) {
  const std::vector<uint8_t> tone = readHostFile(kToneAdx);
  AdxHeader h;
  ASSERT_EQ(parse(tone, h), AdxHeaderStatus::Ok);
  EXPECT_EQ(h.channels, 1u);
  EXPECT_EQ(h.sampleRate, 44100u);
  EXPECT_EQ(h.firstBlockOffset, 0x24u);  // the stored u16 plus 4
  EXPECT_EQ(h.version, 3u);
  EXPECT_EQ(h.coef1, 7334);
  EXPECT_GE(h.totalSamples, 3u * 44100);
  // The encoder's header is too short for a version 3 loop block.
  EXPECT_FALSE(h.loop);
}

// A loop block takes 20 bytes, so version 3 needs its first block at 0x18 + 20 = 0x2C or later and
// version 4 at 0x24 + 20 = 0x38. The loop end is exclusive: it may equal the 2000 samples but must
// lie past the start.
TEST(AdxHeader, LoopRulesOfVersionsThreeAndFour) {
  struct Case {
    const char* what;
    uint8_t version;
    uint32_t firstBlock;
    uint32_t flag, start, end;
    bool loops;
  } cases[] = {
      {"v3 with room for its loop block", 3, 0x2C, 1, 100, 1000, true},
      {"v3 one byte short", 3, 0x2B, 1, 100, 1000, false},
      {"v4 at 0x38", 4, 0x38, 1, 100, 1000, true},
      {"v4 below 0x38", 4, 0x34, 1, 100, 1000, false},
      {"v4 at 0x40", 4, 0x40, 1, 100, 1000, true},
      {"flag zero", 4, 0x40, 0, 100, 1000, false},
      {"end equal to the total", 4, 0x40, 1, 100, 2000, true},
      {"end one past the total", 4, 0x40, 1, 100, 2001, false},
      {"end equal to the start", 4, 0x40, 1, 500, 500, false},
      {"end before the start", 4, 0x40, 1, 600, 500, false},
      {"version 5 carries no loop", 5, 0x40, 1, 100, 1000, false},
      {"version 2 carries no loop", 2, 0x40, 1, 100, 1000, false},
  };
  for (const Case& c : cases) {
    AdxLayout l;
    l.version = c.version;
    l.firstBlockOffset = c.firstBlock;
    l.totalSamples = 2000;
    l.loopFlag = c.flag;
    l.loopStart = c.start;
    l.loopEnd = c.end;
    // The loop block stays in the 64 bytes read even where the first block
    // begins inside it.
    std::vector<uint8_t> header = writeAdxHeader(l);
    AdxHeader h;
    // Broken loop values do not refuse the stream: the header still parses as Ok and simply
    // carries no loop.
    ASSERT_EQ(parse(header, h), AdxHeaderStatus::Ok) << c.what;
    EXPECT_EQ(h.loop, c.loops) << c.what;
    if (c.loops) {
      EXPECT_EQ(h.loopStart, c.start) << c.what;
      EXPECT_EQ(h.loopEnd, c.end) << c.what;
    }
  }
}

TEST(AdxHeader, RefusedLayouts) {
  struct Case {
    const char* what;
    size_t offset;  // header byte to change
    uint8_t value;
    AdxHeaderStatus status;
  } cases[] = {
      {"three channels", 7, 3, AdxHeaderStatus::BadLayout},
      {"no channels", 7, 0, AdxHeaderStatus::BadLayout},
      {"encoding 2", 4, 2, AdxHeaderStatus::UnsupportedEncoding},
      {"block size 16", 5, 16, AdxHeaderStatus::UnsupportedEncoding},
      {"8 bits", 6, 8, AdxHeaderStatus::UnsupportedEncoding},
      {"second signature byte", 1, 1, AdxHeaderStatus::NotAdx},
      {"first signature byte", 0, 0, AdxHeaderStatus::NotAdx},
  };
  for (const Case& c : cases) {
    // Starts from a fresh default header for each case, so a status can be traced to the single
    // byte changed.
    std::vector<uint8_t> header = writeAdxHeader(AdxLayout{});
    header[c.offset] = c.value;
    AdxHeader h;
    EXPECT_EQ(parse(header, h), c.status) << c.what;
  }
  AdxLayout noRate;
  noRate.sampleRate = 0;
  AdxHeader h;
  EXPECT_EQ(parse(writeAdxHeader(noRate), h), AdxHeaderStatus::BadLayout);

  // The message of a foreign encoding names its three bytes.
  AdxLayout l;
  l.encoding = 2;
  l.blockSize = 19;
  l.bits = 5;
  const std::vector<uint8_t> header = writeAdxHeader(l);
  uint8_t bytes[kAdxHeaderReadBytes];
  std::memcpy(bytes, header.data(), sizeof bytes);
  uint8_t encoding[3] = {};
  ASSERT_EQ(parseAdxHeader(bytes, h, encoding), AdxHeaderStatus::UnsupportedEncoding);
  EXPECT_EQ(encoding[0], 2);
  EXPECT_EQ(encoding[1], 19);
  EXPECT_EQ(encoding[2], 5);
}

TEST(AdxFrame, RandomFramesMatchTheReference) {
  // Chains of frames carry the history on; large scales drive the clamp.
  const uint32_t cutoffs[] = {0, 500, 2000, 11025, 30000};
  // Cutoff 0 gives the strongest prediction. 30000 lies above half the 44100 rate, where the
  // cosine folds it onto the coefficients of 14100 Hz.
  for (uint32_t cutoff : cutoffs) {
    AdxLayout l;
    l.cutoff = uint16_t(cutoff);
    l.totalSamples = 300 * 32;
    const std::vector<uint8_t> stream = buildAdx(l, randomAdxBlocks(cutoff + 7, 300, 1));
    RefAdxStream ref;
    ASSERT_TRUE(refParse(stream, ref));
    const std::vector<int> expected = refDecode(stream, ref, 0, 300)[0];

    AdxHeader h;
    ASSERT_EQ(parse(stream, h), AdxHeaderStatus::Ok);
    // Compared before the samples, so a wrong coefficient is reported as such and not as a
    // mismatch somewhere in the audio.
    ASSERT_EQ(h.coef1, ref.coef1);
    ASSERT_EQ(h.coef2, ref.coef2);
    // Lives outside the frame loop because each frame is predicted from the last two samples of
    // the one before. A frame of 18 bytes yields 32 samples, so frame k lands at k * 32.
    AdxHistory history;
    std::vector<int16_t> got(300 * 32);
    for (size_t k = 0; k < 300; ++k)
      decodeAdxFrame(&stream[h.firstBlockOffset + k * 18], h.coef1, h.coef2, history, &got[k * 32], 1);
    size_t clamped = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], expected[i]) << "cutoff " << cutoff << " sample " << i;
      clamped += got[i] == 32767 || got[i] == -32768;
    }
    // Shows that the data reached the 16-bit limits; otherwise the comparison would say nothing
    // about clamping.
    EXPECT_GT(clamped, 0u) << "cutoff " << cutoff;
  }
}

TEST(AdxFrame, HandMadeFrame) {
  // Scale 0x0001 + 1 = 2, nibbles 7, -8, 1, -1 then zeros, no prediction
  // history, coefficients 8192 / -4096 (p = 2 s1 - s2).
  uint8_t frame[18] = {0x00, 0x01, 0x78, 0x1F};
  AdxHistory h;
  int16_t out[32];
  decodeAdxFrame(frame, 8192, -4096, h, out, 1);
  // 14; -16 + 28 = 12; 2 + (24 - 14) = 12; -2 + (24 - 12) = 10; then 2 s1 - s2.
  const int16_t expected[] = {14, 12, 12, 10, 8, 6, 4, 2, 0, -2};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // After the last nonzero nibble the wave runs on as a line, out[i] = 16 - 2i, so s1, the newest
  // sample, should be -46 and s2 should be -44.
  EXPECT_EQ(h.s1, out[31]);
  EXPECT_EQ(h.s2, out[30]);
}

TEST(AdxFrame, EncodersToneDecodesToA440HzSine) {
  const std::vector<uint8_t> tone = readHostFile(kToneAdx);
  RefAdxStream ref;
  ASSERT_TRUE(refParse(tone, ref));
  AdxHeader h;
  ASSERT_EQ(parse(tone, h), AdxHeaderStatus::Ok);
  // Counts whole frames up to the file's end, whatever sample count the header states; a trailing
  // partial frame is dropped. The sine checks read 132300 samples, so they need at least 4135
  // blocks.
  const size_t blocks = (tone.size() - h.firstBlockOffset) / 18;
  const std::vector<int> expected = refDecode(tone, ref, 0, uint32_t(blocks))[0];
  AdxHistory history;
  std::vector<int16_t> got(blocks * 32);
  for (size_t k = 0; k < blocks; ++k)
    decodeAdxFrame(&tone[h.firstBlockOffset + k * 18], h.coef1, h.coef2, history, &got[k * 32], 1);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;

  // Three seconds of 440 Hz cross zero 2640 times; the decoded wave follows
  // the encoder's input (amplitude 1/8 of full scale) closely.
  const size_t seconds3 = 3 * 44100;
  EXPECT_NEAR(double(zeroCrossings(got.data(), seconds3, 1, 0)), 2640.0, 4.0);
  double dot = 0, energyGot = 0, energySine = 0;
  for (size_t i = 0; i < seconds3; ++i) {
    const double s = std::sin(2 * std::numbers::pi * 440.0 * double(i) / 44100.0);
    dot += got[i] * s;
    energyGot += double(got[i]) * got[i];
    energySine += s * s;
  }
  // Dividing by both energies cancels the level and leaves shape and phase. One sample is 0.0627
  // radians at 440 Hz, so a shift of two samples still gives 0.992, while three give 0.982 and
  // fail.
  EXPECT_GT(dot / std::sqrt(energyGot * energySine), 0.99);
  // These rules do not invert the encoder's own prediction exactly, so the
  // level comes out somewhat above the input's.
  EXPECT_NEAR(std::sqrt(energyGot / energySine), 4096.0, 4096.0 * 0.2);
}
