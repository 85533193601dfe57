// The game thread's stream calls, the movie decoder's appends and the mixer's
// silent thread all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "adx_fixture.h"
#include "adxt_stream_players.h"
#include "media_fixture.h"
#include "movie_sample_queue.h"
#include "native_audio_mixer.h"
#include "native_audio_output.h"
#include "platform/audio_device.h"

using namespace media_test;

TEST(MediaThreads, StreamCallsAndMovieSoundWhileTheSilentThreadMixes) {
  MemoryDisc disc;
  std::vector<uint64_t> streams;
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < 4; ++i) {
    AdxLayout l;
    l.channels = uint8_t(1 + i % 2);
    l.sampleRate = 24000 + 24000 * i;
    l.totalSamples = 2000 + 700 * i;
    if (i == 3) {
      l.version = 4;
      l.firstBlockOffset = 0x40;
      l.loopFlag = 1;
      l.loopStart = 100;
      l.loopEnd = 1500;
    }
    const std::vector<uint8_t> s = buildAdx(l, randomAdxBlocks(i, (l.totalSamples + 31) / 32, l.channels));
    streams.push_back(disc.add(s));
    sizes.push_back(uint32_t(s.size()));
  }
  AdxtPlayers players(disc.source());
  MovieSampleQueue movie;
  NativeAudioMixOptions options;
  options.silenceAdx = false;
  options.dumpSeconds = 0;
  NativeAudioMixer mixer(players, movie, options);
  kiln::platform::AudioDevice closed;
  NativeAudioOutput output(mixer, closed);
  testing::internal::CaptureStderr();
  output.start();

  // Everyone keeps step with the mixer, whose silent thread mixes a block
  // every 10 ms: the decoder appends a block and the reader copies every
  // slot after each mix, and the game thread makes four calls per mix, for
  // forty mixes.
  std::atomic<bool> done{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::thread decoder([&] {
    std::vector<int16_t> block(2 * 480, 100);
    for (uint64_t seen = 0; !done.load(); seen = mixer.awaitMixAfter(seen, deadline)) {
      movie.setMixing(true);
      movie.append(block.data(), 480);
      movie.setGain(0.5f);
    }
  });
  std::thread reader([&] {
    for (uint64_t seen = 0; !done.load(); seen = mixer.awaitMixAfter(seen, deadline)) {
      for (uint32_t i = 0; i < AdxtPlayers::kSlots; ++i) (void)players.slot(i);
    }
  });

  uint32_t round = 0;
  std::vector<uint32_t> handles;
  for (uint64_t seen = mixer.mixCount(), mixes = 0; mixes < 40 && std::chrono::steady_clock::now() < deadline;
       ++mixes, seen = mixer.awaitMixAfter(seen, deadline)) {
    for (int call = 0; call < 4; ++call, ++round) {
      if (handles.size() < 6) {
        if (const uint32_t h = players.create()) handles.push_back(h);
      }
      const uint32_t h = handles[round % handles.size()];
      const uint32_t s = round % streams.size();
      switch (round % 5) {
        case 0:
        case 1:
          players.start(h, streams[s], sizes[s], "stream");
          break;
        case 2:
          players.setVolume(h, -int32_t(round % 400));
          break;
        case 3:
          players.stop(h);
          break;
        default:
          players.destroy(h);
          handles.erase(handles.begin() + (round % handles.size()));
          break;
      }
      EXPECT_LE(players.state(h), 6);
    }
  }
  done.store(true);
  // The mixer goes on: each of the two wakes at its next block and sees done.
  decoder.join();
  reader.join();
  for (uint32_t h : handles) players.destroy(h);
  testing::internal::GetCapturedStderr();

  for (uint32_t i = 0; i < AdxtPlayers::kSlots; ++i) EXPECT_FALSE(players.slot(i).used);
  EXPECT_GT(movie.playedFrames(), 0u);
  EXPECT_EQ(round, 160u);
}
