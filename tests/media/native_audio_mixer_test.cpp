/*
 * Checks the mixer's output, mostly value by value against a reference decoder and mixer: rate
 * conversion, channels, loops, stream ends, gain, clamping, movie sound and the WAV recording. A
 * test builds a Mix, puts ADX streams on its in-memory disc with play, and pulls interleaved
 * stereo frames through the mixer with run. Streams move on only in those mix calls, so positions
 * and states can be checked after an exact number of frames. State 3 is a playing stream, 5 an
 * ended one.
 */
#include "native_audio_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "adx_fixture.h"
#include "adx_reference.h"
#include "adxt_stream_players.h"
#include "media_fixture.h"
#include "movie_sample_queue.h"

using namespace media_test;

namespace {

// A mixer of its own over players reading a disc in memory.
struct Mix {
  explicit Mix(NativeAudioMixOptions options = quiet()) : players(disc.source()), mixer(players, movie, options) {}
  // Streams are audible and nothing is recorded; tests of silencing or recording change their copy
  // of these options.
  static NativeAudioMixOptions quiet() {
    NativeAudioMixOptions o;
    o.silenceAdx = false;
    o.dumpSeconds = 0;
    return o;
  }
  // Stores the stream on the disc and starts a new player with its offset and size. Stderr is
  // captured to keep the start's messages out of the test log; a stream that does not reach state
  // 3 fails here.
  uint32_t play(const std::vector<uint8_t>& stream) {
    const uint64_t at = disc.add(stream);
    const uint32_t h = players.create();
    testing::internal::CaptureStderr();
    players.start(h, at, uint32_t(stream.size()), "test");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(players.state(h), 3);
    return h;
  }
  // Mixes `frames` frames in calls of `block`.
  std::vector<int16_t> run(size_t frames, int block = 480) {
    std::vector<int16_t> out(frames * 2);
    for (size_t done = 0; done < frames;) {
      // The last call takes what is left: 1000 frames in blocks of 480 are mixed as 480, 480 and
      // 40.
      const int n = int(std::min<size_t>(block, frames - done));
      mixer.mix(&out[done * 2], n);
      done += size_t(n);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: the players take the disc's source,
  // and the mixer takes the players and the movie queue, so each must come after what it is given.
  MemoryDisc disc;
  AdxtPlayers players;
  MovieSampleQueue movie;
  NativeAudioMixer mixer;
};

std::vector<uint8_t> randomStream(uint32_t seed, unsigned channels, uint32_t rate, uint32_t samples,
                                  AdxLayout l = AdxLayout{}) {
  l.channels = uint8_t(channels);
  l.sampleRate = rate;
  l.totalSamples = samples;
  // A block holds 32 samples, so the count rounds up: 3000 samples take 94 blocks, which have room
  // for 3008.
  return buildAdx(l, randomAdxBlocks(seed, (samples + 31) / 32, channels));
}

void expectFrames(const std::vector<int16_t>& got, const std::vector<int16_t>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  // The first difference ends the comparison, but ASSERT leaves only this helper; the calling test
  // goes on.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << what << ": value " << i;
}

}  // namespace

TEST(NativeAudioMixer, RateConversionHoldsSamples) {
  for (uint32_t rate : {22050u, 24000u, 44100u, 48000u, 96000u, 7000u}) {
    Mix m;
    const std::vector<uint8_t> stream = randomStream(rate, 1, rate, 3000);
    const uint32_t h = m.play(stream);
    const size_t frames = 48000 * 3000 / rate + 1000;  // runs past the end
    const RefMix want = refMix(stream, frames);
    const std::vector<int16_t> got = m.run(frames);
    SCOPED_TRACE(rate);
    expectFrames(got, want.frames, "frames");
    ASSERT_TRUE(want.ended);
    EXPECT_EQ(m.players.state(h), 5);
    EXPECT_EQ(m.players.slot(0).position, 3000u);
  }
  // At 24 kHz each sample frame is heard twice; at 96 kHz every other one.
  Mix half;
  const std::vector<uint8_t> slow = randomStream(5, 1, 24000, 320);
  half.play(slow);
  RefAdxStream s;
  ASSERT_TRUE(refParse(slow, s));
  const std::vector<int> samples = refDecode(slow, s, 0, 10)[0];
  const std::vector<int16_t> out = half.run(640);
  // The conversion to 16 bits truncates towards zero: a sample of 16384 becomes 16383.5 and comes
  // out as 16383.
  for (size_t j = 0; j < 640; ++j) ASSERT_EQ(out[2 * j], int16_t(float(samples[j / 2]) / 32768.0f * 32767.0f)) << j;
  Mix twice;
  const std::vector<uint8_t> fast = randomStream(6, 1, 96000, 640);
  twice.play(fast);
  ASSERT_TRUE(refParse(fast, s));
  const std::vector<int> fastSamples = refDecode(fast, s, 0, 20)[0];
  const std::vector<int16_t> fastOut = twice.run(320);
  for (size_t j = 0; j < 320; ++j)
    ASSERT_EQ(fastOut[2 * j], int16_t(float(fastSamples[2 * j]) / 32768.0f * 32767.0f)) << j;
}

TEST(NativeAudioMixer, MonoOnBothChannelsStereoApart) {
  Mix mono;
  const std::vector<uint8_t> m1 = randomStream(1, 1, 48000, 2000);
  mono.play(m1);
  const std::vector<int16_t> a = mono.run(2000);
  expectFrames(a, refMix(m1, 2000).frames, "mono");
  for (size_t j = 0; j < 2000; ++j) ASSERT_EQ(a[2 * j], a[2 * j + 1]) << j;

  Mix stereo;
  const std::vector<uint8_t> s2 = randomStream(2, 2, 48000, 2000);
  stereo.play(s2);
  const std::vector<int16_t> b = stereo.run(2000);
  expectFrames(b, refMix(s2, 2000).frames, "stereo");
  size_t differ = 0;
  // Two random channels can agree by chance, so a few equal frames are allowed.
  for (size_t j = 0; j < 2000; ++j) differ += b[2 * j] != b[2 * j + 1];
  EXPECT_GT(differ, 1900u);

  // The encoder's stereo stream: 440 Hz left, 660 Hz right.
  Mix tone;
  const std::vector<uint8_t> st = readHostFile(kStereoAdx);
  tone.play(st);
  const std::vector<int16_t> c = tone.run(48000);
  expectFrames(c, refMix(st, 48000).frames, "encoded stereo");
  // A sine crosses zero twice a cycle, so one second of 440 Hz gives about 880 crossings.
  EXPECT_NEAR(double(zeroCrossings(c.data(), 48000, 2, 0)), 880.0, 3.0);
  EXPECT_NEAR(double(zeroCrossings(c.data(), 48000, 2, 1)), 1320.0, 3.0);
}

TEST(NativeAudioMixer, LoopsWrapAndRestartPrediction) {
  AdxLayout l;
  l.version = 4;
  l.firstBlockOffset = 0x40;
  l.loopFlag = 1;
  l.loopStart = 700;  // inside block 21
  l.loopEnd = 2500;
  const std::vector<uint8_t> stream = randomStream(77, 1, 44100, 3000, l);
  Mix m;
  const uint32_t h = m.play(stream);
  ASSERT_TRUE(m.players.slot(0).loop);
  // These 10884 output frames cover about 10000 source samples: 2500 up to the loop end, then 1800
  // for each pass from sample 700.
  const size_t frames = 4 * 48000 * 2500 / 44100;  // about four times round
  const RefMix want = refMix(stream, frames);
  const std::vector<int16_t> got = m.run(frames, 333);
  expectFrames(got, want.frames, "loop");
  EXPECT_FALSE(want.ended);
  EXPECT_EQ(m.players.state(h), 3);
  const uint32_t position = m.players.slot(0).position;
  EXPECT_GE(position, 700u);
  EXPECT_LE(position, 2500u);

  // The version 4 header with its first block below 0x38 plays once.
  l.firstBlockOffset = 0x34;
  const std::vector<uint8_t> once = randomStream(77, 1, 44100, 3000, l);
  Mix m2;
  const uint32_t h2 = m2.play(once);
  EXPECT_FALSE(m2.players.slot(0).loop);
  m2.run(48000 * 3000 / 44100 + 480);
  EXPECT_EQ(m2.players.state(h2), 5);
}

TEST(NativeAudioMixer, EndsWhereTheStreamCannotBeRead) {
  // The header claims more samples than the stream holds. Past its last byte
  // the read window gives zeros up to the window's end; the first block that
  // reaches into a window past the stream ends it.
  AdxLayout l;
  l.sampleRate = 48000;
  l.totalSamples = 1000000;
  const std::vector<uint8_t> stream = buildAdx(l, randomAdxBlocks(9, 4000, 1));  // 72 KB
  Mix m;
  const uint32_t h = m.play(stream);
  // 240000 frames reach beyond the expected end at sample 232928.
  const std::vector<int16_t> out = m.run(240000, 2048);
  EXPECT_EQ(m.players.state(h), 5);
  // The first block whose last byte lies at 128 KiB or later.
  const uint32_t crossing = (131072 - 0x24 - 17 + 17) / 18;
  EXPECT_EQ(m.players.slot(0).position, crossing * 32);
  // From the frame that ended it the rest of the call is silent.
  EXPECT_TRUE(std::all_of(out.begin() + 2 * crossing * 32, out.end(), [](int16_t v) { return v == 0; }));
  // An ended or stopped slot is not mixed.
  EXPECT_EQ(m.run(480), std::vector<int16_t>(960, 0));
}

TEST(NativeAudioMixer, GainAndSilencing) {
  const std::vector<uint8_t> stream = randomStream(12, 1, 48000, 4000);
  Mix m;
  const uint32_t h = m.play(stream);
  m.players.setVolume(h, -200);
  // The reference takes its gain from the slot, so this checks how the gain is applied, not how
  // -200 is turned into it.
  expectFrames(m.run(4000), refMix(stream, 4000, m.players.slot(0).gain).frames, "gain 0.1");

  NativeAudioMixOptions silent = Mix::quiet();
  silent.silenceAdx = true;
  Mix s(silent);
  const uint32_t hs = s.play(stream);
  // The stream has 4000 samples at the output rate. It still plays after frame 4000 and ends only
  // when frame 4001 asks for a sample that is not there.
  EXPECT_EQ(s.run(3999), std::vector<int16_t>(2 * 3999, 0));
  EXPECT_EQ(s.players.state(hs), 3);
  s.run(1);
  EXPECT_EQ(s.players.state(hs), 3);
  s.run(1);  // silenced streams still move on and end on time
  EXPECT_EQ(s.players.state(hs), 5);
}

namespace {

// The mixer is given a plain function, which cannot carry a level of its own; tests set this
// before they mix.
float effectLevel = 0;
// Adds to the mix instead of replacing it, so streams mixed earlier remain. The right channel gets
// the opposite sign, which lets one call test both limits.
void constantEffect(float* mix, int frames) {
  for (int i = 0; i < 2 * frames; ++i) mix[i] += i % 2 ? -effectLevel : effectLevel;
}

}  // namespace

TEST(NativeAudioMixer, OutputIsClampedToPlusMinus32767) {
  Mix m;
  m.mixer.setSoundEffectMixer(&constantEffect);
  // A level of 0.5 scales to 16383.5 and truncates towards zero on both channels; 1.5 is beyond
  // full scale and is clamped.
  struct Case {
    float level;
    int16_t left, right;
  } cases[] = {{1.5f, 32767, -32767}, {1.0f, 32767, -32767}, {0.5f, 16383, -16383}, {0.0f, 0, 0}};
  for (const Case& c : cases) {
    effectLevel = c.level;
    int16_t out[8];
    m.mixer.mix(out, 4);
    EXPECT_EQ(out[0], c.left) << c.level;
    EXPECT_EQ(out[1], c.right) << c.level;
  }
  // A full-scale negative stream sample with an effect pushing further still
  // stays above -32768.
  effectLevel = -1.0f;
  AdxLayout l;
  l.cutoff = 0;
  // Two bytes of scale, set to 0xFF below, and 16 bytes holding 32 samples of one nibble each.
  std::vector<uint8_t> blocks(18, 0x88);  // every nibble -8
  blocks[0] = 0xFF;
  blocks[1] = 0xFF;
  l.totalSamples = 32;
  m.play(buildAdx(l, blocks));
  int16_t out[64];
  m.mixer.mix(out, 32);
  // The effect pushes down on the left channel only, and up on the right, so the minimum over both
  // is the left channel's limit.
  EXPECT_EQ(*std::min_element(out, out + 64), -32767);
}

TEST(NativeAudioMixer, MovieSoundComesFirstFromItsQueue) {
  Mix m;
  std::vector<int16_t> frames(200);
  for (size_t i = 0; i < 200; ++i) frames[i] = int16_t(i % 2 ? -1000 - i : 1000 + i);
  m.movie.append(frames.data(), 100);

  // Off: nothing is taken and the clock stands still.
  std::vector<int16_t> out = m.run(480);
  EXPECT_EQ(out, std::vector<int16_t>(960, 0));
  EXPECT_EQ(m.movie.queuedFrames(), 100u);
  EXPECT_EQ(m.movie.playedFrames(), 0u);

  m.movie.setMixing(true);
  m.movie.setGain(0.5f);
  out = m.run(480);
  for (size_t i = 0; i < 200; ++i) {
    // The factors are grouped so that float rounding matches the mixer's exactly. A value of 1000
    // at gain 0.5 becomes 499.98 and comes out as 499.
    const int16_t want = int16_t(float(frames[i]) * (0.5f / 32768.0f) * 32767.0f);
    ASSERT_EQ(out[i], want) << i;
  }
  EXPECT_TRUE(std::all_of(out.begin() + 200, out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(m.movie.queuedFrames(), 0u);
  // The call asked for 480 frames, but the clock counts only the 100 that the queue really held.
  EXPECT_EQ(m.movie.playedFrames(), 100u);
  m.run(480);  // nothing is carried over or padded
  EXPECT_EQ(m.movie.playedFrames(), 100u);
}

TEST(NativeAudioMixer, RecordsTheFirstSecondsOfTheMix) {
  ScratchDir dir;
  NativeAudioMixOptions o = Mix::quiet();
  o.dumpSeconds = 2;
  o.dumpPath = dir / "out/mix.wav";
  Mix m(o);
  m.mixer.setSoundEffectMixer(&constantEffect);
  effectLevel = 0.25f;

  // The folder is missing at first: those blocks are not recorded.
  m.run(480 * 3);
  EXPECT_FALSE(std::filesystem::exists(o.dumpPath));
  std::filesystem::create_directories(dir / "out");
  for (int call = 0; call < 200; ++call) {
    // 200 calls of 480 frames make the 96000 frames of two seconds, so the recording must be open
    // before each call and complete after the last. The three blocks mixed without a folder do not
    // count.
    EXPECT_FALSE(m.mixer.dumpComplete()) << call;
    m.run(480);
  }
  EXPECT_TRUE(m.mixer.dumpComplete());
  // Mixing past the end must not add to the file; the size check below would show it.
  m.run(480 * 50);

  const std::vector<uint8_t> wav = readHostFile(o.dumpPath);
  ASSERT_EQ(wav.size(), 44u + 96000 * 4);
  auto le32 = [&](size_t at) {
    return uint32_t(wav[at]) | uint32_t(wav[at + 1]) << 8 | uint32_t(wav[at + 2]) << 16 | uint32_t(wav[at + 3]) << 24;
  };
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(le32(4), 2u * 192000 + 36);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(16), 16u);
  // One read covers two 16-bit fields: format 1, which is PCM, and 2 channels. The read at 32
  // likewise holds 4 bytes a frame and 16 bits a sample.
  EXPECT_EQ(le32(20), 1u | 2u << 16);
  EXPECT_EQ(le32(24), 48000u);
  EXPECT_EQ(le32(28), 192000u);
  EXPECT_EQ(le32(32), 4u | 16u << 16);
  EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
  EXPECT_EQ(le32(40), 2u * 192000);
  int16_t first[2];
  std::memcpy(first, wav.data() + 44, 4);
  // 0.25 of 32767 is 8191.75, truncated. The effect is already in the first recorded frame.
  EXPECT_EQ(first[0], 8191);
  EXPECT_EQ(first[1], -8191);
}

TEST(NativeAudioMixer, RecordingEndsWithTheBlockThatFillsIt) {
  ScratchDir dir;
  NativeAudioMixOptions o = Mix::quiet();
  o.dumpSeconds = 1;
  o.dumpPath = dir / "mix.wav";
  Mix m(o);
  m.run(700 * 80, 700);  // 69 blocks of 700 pass 48000 frames
  EXPECT_TRUE(m.mixer.dumpComplete());
  // 68 blocks end at frame 47600, short of a second. Block 69 is written whole, up to 48300, and
  // the remaining 11 add nothing.
  EXPECT_EQ(std::filesystem::file_size(o.dumpPath), 44u + 69 * 700 * 4);
}
