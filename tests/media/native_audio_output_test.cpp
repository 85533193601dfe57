/*
 * Checks what drives the mixer in real time: the audio device's stream when a device is open, or a
 * silent output that keeps the same pace when none is. An Output bundles a disc, players, a movie
 * queue and a mixer; a test starts a stream on it, starts a NativeAudioOutput over its mixer and
 * waits for the stream to end. Mixing then goes on beside the test, which follows it through the
 * mixer's count of mixes. The last tests cover the mute setting and how it opens the device.
 */
#include "native_audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "adx_fixture.h"
#include "adxt_stream_players.h"
#include "media_fixture.h"
#include "movie_sample_queue.h"
#include "native_audio_mixer.h"
#include "platform/audio_device.h"
#include "runtime_audio.h"

using namespace media_test;
using kiln::platform::AudioDevice;
using kiln::platform::AudioStatus;

namespace {

struct Output {
  Output() : players(disc.source()), mixer(players, movie, quiet()) {}
  static NativeAudioMixOptions quiet() {
    NativeAudioMixOptions o;
    o.silenceAdx = false;
    o.dumpSeconds = 0;
    return o;
  }
  // A stream of `seconds` of silence-free noise at 48 kHz.
  uint32_t play(double seconds) {
    AdxLayout l;
    l.sampleRate = 48000;
    l.totalSamples = uint32_t(seconds * 48000);
    const std::vector<uint8_t> stream = buildAdx(l, randomAdxBlocks(3, (l.totalSamples + 31) / 32, 1));
    const uint64_t at = disc.add(stream);
    const uint32_t h = players.create();
    testing::internal::CaptureStderr();
    players.start(h, at, uint32_t(stream.size()), "test");
    testing::internal::GetCapturedStderr();
    return h;
  }
  // Seconds from t0 until the stream is no longer playing (or the limit);
  // only a mix moves it, so each check waits for the next one.
  double secondsUntilEnd(uint32_t h, double limit,
                         std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now()) {
    const auto deadline = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(limit));
    // Read before the state is checked: a mix that falls between the two makes the wait return at
    // once instead of being missed.
    uint64_t seen = mixer.mixCount();
    while (players.state(h) == 3 && std::chrono::steady_clock::now() < deadline) {
      seen = mixer.awaitMixAfter(seen, deadline);
    }
    // Reaching the limit also returns a time, so callers check the state to tell whether the
    // stream ended.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  MemoryDisc disc;
  AdxtPlayers players;
  MovieSampleQueue movie;
  NativeAudioMixer mixer;
};

}  // namespace

TEST(NativeAudioOutput, WithoutADeviceTheStreamsKeepRealTime) {
  Output o;
  AudioDevice closed;
  // Declared after the mixer and the device it uses, so it is destroyed before them.
  NativeAudioOutput output(o.mixer, closed);
  const uint32_t h = o.play(1.0);
  testing::internal::CaptureStderr();
  // Taken before the start, so the time measured cannot come out shorter than the mixing took.
  const auto t0 = std::chrono::steady_clock::now();
  output.start();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "[cri] no audio device: ADX streams advance silently\n");
  EXPECT_EQ(output.mode(), NativeAudioOutput::Mode::Silent);
  ASSERT_GT(o.mixer.awaitMixAfter(0, t0 + std::chrono::seconds(20)), 0u) << "the silent output never mixed";
  EXPECT_GT(o.players.slot(0).position, 0u);
  // 48000 frames at 480 per 10 ms take 100 blocks, the last one starting 990
  // ms after the first; a loaded machine may take longer, never less.
  const double took = o.secondsUntilEnd(h, 20.0, t0);
  EXPECT_EQ(o.players.state(h), 5);
  EXPECT_GE(took, 0.98);
  EXPECT_LT(took, 20.0);
}

TEST(NativeAudioOutput, StartsOnceWhoeverComesFirst) {
  Output o;
  AudioDevice closed;
  NativeAudioOutput output(o.mixer, closed);
  testing::internal::CaptureStderr();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] {
    output.start();
    // Whoever returns finds the output running.
    EXPECT_EQ(output.mode(), NativeAudioOutput::Mode::Silent);
  });
  for (std::thread& t : callers) t.join();
  output.start();
  // Five calls to start, four of them competing, must leave the message exactly once.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cri] no audio device: ADX streams advance silently\n");
}

TEST(NativeAudioOutput, ADeviceRunsTheMixFromItsStream) {
  // SDL's dummy driver opens without sound hardware, so the test also runs on machines that have
  // none.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Output o;
  AudioDevice device;
  ASSERT_TRUE(device.open());
  {
    // The inner scope destroys the output while the device is still open, so the check after it
    // sees what the destructor did.
    NativeAudioOutput output(o.mixer, device);
    const uint32_t h = o.play(0.3);
    testing::internal::CaptureStderr();
    output.start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cri] native ADX output at 48000 Hz\n");
    EXPECT_EQ(output.mode(), NativeAudioOutput::Mode::Device);
    EXPECT_TRUE(device.mixer().streamPlaying());
    o.secondsUntilEnd(h, 20.0);
    EXPECT_EQ(o.players.state(h), 5);
  }
  // The output takes its mix off the device when it goes.
  EXPECT_FALSE(device.mixer().streamPlaying());
  device.close();
}

TEST(RuntimeAudio, KilnMuteValues) {
  struct Case {
    const char* value;
    AudioMuteMode mode;
  } cases[] = {{nullptr, AudioMuteMode::Normal}, {"", AudioMuteMode::Normal},     {"0", AudioMuteMode::Normal},
               {"1", AudioMuteMode::NoDevice},   {"2", AudioMuteMode::ZeroVolume}, {"12", AudioMuteMode::Normal},
               {"1 ", AudioMuteMode::Normal},    {"3", AudioMuteMode::Normal}};
  // Only the exact strings 1 and 2 mute; a longer string that starts with 1 counts as unset. A
  // null value is replaced in the message because it cannot be printed as a string.
  for (const Case& c : cases) EXPECT_EQ(audioMuteModeFrom(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

TEST(RuntimeAudio, OpensTheDeviceAsTheModeSays) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  AudioDevice device;
  EXPECT_FALSE(openRuntimeAudio(device, AudioMuteMode::NoDevice));
  EXPECT_EQ(device.status(), AudioStatus::Closed);

  // Unlike NoDevice, this mode opens the device and plays, with the master volume at zero.
  EXPECT_TRUE(openRuntimeAudio(device, AudioMuteMode::ZeroVolume));
  EXPECT_EQ(device.status(), AudioStatus::Playing);
  EXPECT_EQ(device.masterVolume(), 0.0f);
  device.close();

  // Undoes the zero left by the previous mode, so the check below shows that Normal does not mute.
  device.setMasterVolume(1.0f);
  EXPECT_TRUE(openRuntimeAudio(device, AudioMuteMode::Normal));
  EXPECT_EQ(device.masterVolume(), 1.0f);
  device.close();

  // SDL has no driver of this name, so opening must fail. The variable stays set in the process
  // afterwards; a test that needs a device has to set it again first.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(openRuntimeAudio(device, AudioMuteMode::Normal));
  testing::internal::GetCapturedStderr();
}
