// MpegStream on ffmpeg's own MPEG-2 streams: the picture duration from the
// sequence header and its extension, resynchronisation past garbage and
// into the middle of a stream, the bound on what is collected meanwhile, and
// pictures that do not depend on how the input was cut into pieces and match
// ffmpeg's own decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mpeg_fixture.h"

namespace {

using namespace mpeg_test;

// round(2^32 x numerator / denominator), at least 1.0 field.
uint64_t fields(uint64_t numerator, uint64_t denominator) {
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(numerator) << 32) + denominator / 2;
  return std::max<uint64_t>(uint64_t(scaled / denominator), kMpegOneField);
}

std::vector<uint8_t> bytesOf(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A sequence header of 32 x 32 pictures with the given frame_rate_code, and
// a sequence extension whose frame-rate byte (byte 9) is `rate`.
std::vector<uint8_t> sequenceHeader(uint8_t code) { return {0, 0, 1, 0xB3, 0x02, 0x00, 0x20, uint8_t(0x10 | code), 0xFF, 0xFF, 0xE0, 0x18}; }
std::vector<uint8_t> sequenceExtension(uint8_t rate) { return {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, rate}; }

void expectSamePictures(const std::vector<MpegFrame>& got, const std::vector<MpegFrame>& expected, size_t from = 0) {
  ASSERT_EQ(got.size() + from, expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(got[i].width, expected[i + from].width);
    EXPECT_EQ(got[i].height, expected[i + from].height);
    EXPECT_TRUE(got[i].rgba == expected[i + from].rgba);
  }
}

TEST(MpegStreamRate, DurationOfEachFrameRateCodeAndExtensionFromFfmpegStreams) {
  struct Case {
    const char* file;
    uint8_t code;
    uint64_t duration;
  };
  // Fields per picture at the 59.94 Hz field clock; 1000/1001 rates and their
  // round neighbours share a code's duration.
  const Case cases[] = {
      {"rate_24000_1001.m2v", 1, fields(60000, 24024)},
      {"rate_24.m2v", 2, fields(60000, 24024)},
      {"rate_25.m2v", 3, fields(60000, 25025)},
      {"rate_30000_1001.m2v", 4, fields(60000, 30030)},
      {"rate_30.m2v", 5, fields(60000, 30030)},
      {"rate_50.m2v", 6, fields(60000, 50050)},
      {"rate_60000_1001.m2v", 7, kMpegOneField},  // 60000/60060 is under one field
      {"rate_60.m2v", 8, kMpegOneField},
      // ffmpeg writes 15 per second as 25 x (2 + 1) / (4 + 1).
      {"rate_15.m2v", 3, fields(60000 * 5, 25025 * 3)},
      // and 120 as 30 x (3 + 1): under one field.
      {"rate_120.m2v", 5, kMpegOneField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MpegStream s;
    pushAll(s, readFile(kFixtureDir / c.file), wholeInput());
    EXPECT_EQ(s.frameRateCode, c.code);
    EXPECT_EQ(s.frameDuration, c.duration);
    ASSERT_TRUE(s.decoder);
    mpegFlush(*s.decoder, s.frames);
    ASSERT_EQ(s.frames.size(), 6u);
    EXPECT_EQ(s.frames.back().width, 32);
    EXPECT_EQ(s.frames.back().height, 32);
  }
}

TEST(MpegStreamRate, TheLastHeaderInTheWindowAndOnlyItsOwnExtensionDecide) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pushes;
    uint8_t code;
    uint64_t duration;
  };
  const std::vector<uint8_t> gap(100, 0xFF);
  const std::vector<Case> cases = {
      {"code 4 with n = 1 is exactly one field", {bytesOf({sequenceHeader(4), sequenceExtension(0x20)})}, 4,
       kMpegOneField},
      {"code 6 with d = 1 doubles", {bytesOf({sequenceHeader(6), sequenceExtension(0x01)})}, 6,
       fields(2 * 60000, 50050)},
      {"the later of two headers", {bytesOf({sequenceHeader(3), gap, sequenceHeader(6)})}, 6, fields(60000, 50050)},
      {"an extension belongs to the header before it",
       {bytesOf({sequenceHeader(5), sequenceExtension(0x20), gap, sequenceHeader(3)})}, 3, fields(60000, 25025)},
      {"a header split across two pushes", {{0, 0, 1, 0xB3, 0x02}, {0x00, 0x20, 0x16, 0xFF, 0xFF}}, 6,
       fields(60000, 50050)},
      {"codes 0 and 9 are no rate", {bytesOf({sequenceHeader(0), gap, sequenceHeader(9)})}, 0, 2 * kMpegOneField},
      {"a header pushed out of the 4 KiB window stays in force",
       {sequenceHeader(8), std::vector<uint8_t>(5000, 0xFF)}, 8, kMpegOneField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MpegStream s;
    for (const auto& push : c.pushes) mpegScanSequenceHeader(s, push.data(), push.size());
    EXPECT_EQ(s.frameRateCode, c.code);
    EXPECT_EQ(s.frameDuration, c.duration);
    EXPECT_LE(s.headerWindow.size(), MpegStream::kHeaderWindowBytes);
  }
}

TEST(MpegStreamRate, InvalidCodesHaveNoDuration) {
  EXPECT_EQ(mpegFrameDuration(0, 0, 0), 0u);
  EXPECT_EQ(mpegFrameDuration(9, 0, 0), 0u);
  EXPECT_EQ(mpegFrameDuration(15, 3, 31), 0u);
  // The largest extension: 2 x 32 / 4 of code 1's duration.
  EXPECT_EQ(mpegFrameDuration(1, 3, 31), fields(60000 * 32, 24024 * 4));
}

TEST(MpegStreamResync, GarbageAndHeadersWithoutSizeOrRateBeforeTheStreamAreSkipped) {
  const std::vector<uint8_t> movie = readFile(kMovie);
  std::mt19937 engine(38);
  std::vector<uint8_t> garbage(5000);
  for (uint8_t& b : garbage) b = uint8_t(engine());
  // Sequence start codes that name no width, no height, rate code 0, rate code 9.
  const std::vector<std::vector<uint8_t>> decoys = {
      {0, 0, 1, 0xB3, 0x00, 0x00, 0x20, 0x13}, {0, 0, 1, 0xB3, 0x02, 0x80, 0x00, 0x13},
      {0, 0, 1, 0xB3, 0x02, 0x80, 0x20, 0x10}, {0, 0, 1, 0xB3, 0x02, 0x80, 0x20, 0x19}};
  std::vector<uint8_t> input = garbage;
  for (const auto& d : decoys) input.insert(input.end(), d.begin(), d.end()), input.insert(input.end(), 40, 0x55);
  input.insert(input.end(), movie.begin(), movie.end());

  const std::vector<MpegFrame> clean = decodePictures(movie, wholeInput());
  ASSERT_EQ(clean.size(), kMoviePictures);
  expectSamePictures(decodePictures(input, wholeInput()), clean);
  expectSamePictures(decodePictures(input, randomChunks(5, 300)), clean);

  MpegStream s;
  pushAll(s, input, randomChunks(6, 300));
  EXPECT_FALSE(s.needResync);
  EXPECT_TRUE(s.resyncBuffer.empty());
  EXPECT_EQ(s.frameRateCode, 3);  // 25 per second
}

TEST(MpegStreamResync, InputFromTheMiddleOfAStreamStartsAtItsNextSequenceHeader) {
  const std::vector<uint8_t> movie = readFile(kMovie);
  const std::vector<MpegFrame> clean = decodePictures(movie, wholeInput());
  // The groups of pictures are closed, so from its sequence header on the
  // second decodes as it does in the whole stream; input that starts inside
  // the first group loses that group's pictures.
  const uint8_t start[4] = {0, 0, 1, 0xB3};
  const auto second = std::search(movie.begin() + 4, movie.end(), start, start + 4);
  ASSERT_NE(second, movie.end());
  const size_t firstGroup = decodePictures({movie.begin(), second}, wholeInput()).size();
  ASSERT_GT(firstGroup, 0u);
  const std::vector<uint8_t> tail(movie.begin() + (second - movie.begin()) / 2, movie.end());
  expectSamePictures(decodePictures(tail, randomChunks(7, 200)), clean, firstGroup);
}

TEST(MpegStreamResync, CollectedGarbageShrinksToItsLastThreeBytesPastTwoMebibytes) {
  const std::vector<uint8_t> movie = readFile(kMovie);
  // 1025 pulls of 2048 bytes without a sequence header, the last ending in
  // the first three bytes of the movie's start code; then the rest.
  std::vector<uint8_t> garbage(MpegStream::kResyncLimit + 2048, 0xA5);
  std::copy_n(movie.begin(), 3, garbage.end() - 3);
  MpegStream s;
  size_t largest = 0;
  for (size_t at = 0; at < garbage.size(); at += 2048) {
    mpegPushInput(s, garbage.data() + at, 2048);
    largest = std::max(largest, s.resyncBuffer.size());
  }
  EXPECT_EQ(largest, MpegStream::kResyncLimit);
  EXPECT_EQ(s.resyncBuffer.size(), 3u);
  EXPECT_TRUE(s.needResync);
  mpegPushInput(s, movie.data() + 3, movie.size() - 3);
  EXPECT_FALSE(s.needResync);
  ASSERT_TRUE(s.decoder);
  mpegFlush(*s.decoder, s.frames);
  EXPECT_EQ(s.frames.size(), kMoviePictures);
}

TEST(MpegStreamDecode, PiecesOfAnySizeGiveFfmpegsPictures) {
  const std::vector<uint8_t> movie = readFile(kMovie);
  const auto reference = rawPictures(kMovieRgba, kMovieWidth, kMovieHeight);
  ASSERT_EQ(reference.size(), kMoviePictures);
  const std::vector<MpegFrame> whole = decodePictures(movie, wholeInput());
  ASSERT_EQ(whole.size(), kMoviePictures);
  // Both convert the same YUV without scaling (here they agree exactly); the
  // tolerance leaves room for the scaler's other vector paths on other CPUs.
  constexpr int kTolerance = 2;
  for (size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(whole[i].width, kMovieWidth);
    EXPECT_EQ(whole[i].height, kMovieHeight);
    EXPECT_LE(largestChannelDifference(whole[i].rgba, reference[i]), kTolerance);
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectSamePictures(decodePictures(movie, randomChunks(seed, 700)), whole);
  }
  SCOPED_TRACE("one byte at a time");
  expectSamePictures(decodePictures(movie, [](size_t) { return size_t{1}; }), whole);
}

TEST(MpegStreamDecode, TheEndOfInputReleasesThePicturesTheDecoderHolds) {
  MpegStream s;
  pushAll(s, readFile(kSingle), wholeInput());
  EXPECT_TRUE(s.frames.empty());  // the parser waits for the next start code
  ASSERT_TRUE(s.decoder);
  EXPECT_TRUE(mpegFlush(*s.decoder, s.frames));
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_TRUE(s.decoder->flushed);
  EXPECT_TRUE(mpegFlush(*s.decoder, s.frames));  // once only
  EXPECT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames.front().pts, -1);  // the IPU road has no timestamps
}

TEST(MpegStreamDecode, TimestampsPassedWithTheInputComeOutWithThePicture) {
  MpegStream s;
  const std::vector<uint8_t> single = readFile(kSingle);
  mpegPushInput(s, single.data(), single.size(), 9000, 9000);
  ASSERT_TRUE(s.decoder);
  mpegFlush(*s.decoder, s.frames);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames.front().pts, 9000);
}

}  // namespace
