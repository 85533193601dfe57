/*
 * Tests a player that turns sound server calls into voices on an AudioDevice. cacheVoice decodes a
 * VAG file and keeps it under its RDRAM address; onSoundRpc later picks a cached voice from the
 * call's address words, its slot or the last voice cached, and starts it in the device's mixer.
 * The fixture holds the device paused, so started voices stay in place and their keys can be
 * compared exactly. Two tests let it run: one to see a voice finish, one to cache and call from
 * two threads.
 */
#include "vag_voice_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/audio_device.h"
#include "ps_adpcm_encoder.h"

using namespace media_test;
using kiln::platform::AudioDevice;

namespace {

// A voice file of `samples` samples at `rate` (a 300 Hz sine).
std::vector<uint8_t> voiceFile(size_t samples, uint32_t rate) {
  return buildVagFile(encodePsAdpcmBlocks(sineSamples(300.0, rate, samples, 8000.0)), rate);
}

// The sound server's call data: words at 0, 4, 8 (pitch in its low half), 12..24.
struct Call {
  uint32_t words[7] = {};
  uint32_t size = 28;
  Call& first(uint32_t w) { return words[0] = w, *this; }
  Call& slot(uint32_t s) { return words[1] = s, *this; }
  Call& pitch(uint16_t p) { return words[2] = p, *this; }
  Call& address(uint32_t a, int index = 0) { return words[3 + index] = a, *this; }
};

// A device whose output is held: sounds stay playing until stopped.
struct Voices : testing::Test {
  void SetUp() override {
    // Must be set before the device opens; SDL's dummy driver needs no sound hardware.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(device.open());
    device.setPaused(true);
    fresh();
  }
  // A new player: no sounds, nothing learnt.
  void fresh() {
    // Without the reset, the new player would be built on the device while the old one still had
    // its sounds there.
    player.reset();
    player = std::make_unique<VagVoicePlayer>(device);
    player->setAudioReady(true);
  }
  void TearDown() override {
    // The player unloads its sounds from the device when destroyed, so it goes before the device
    // closes.
    player.reset();
    device.close();
  }
  void cache(uint32_t address, size_t samples = 2800, uint32_t rate = 22050) {
    const std::vector<uint8_t> file = voiceFile(samples, rate);
    player->cacheVoice(file.data(), uint32_t(file.size()), address);
  }
  void call(const Call& c, uint32_t function = 0x8010, uint32_t server = VagVoicePlayer::kSoundServer) {
    player->onSoundRpc(server, function, c.words, c.size);
  }
  std::vector<uint32_t> playingKeys() const {
    // Finished sounds may still be listed, so they are filtered out. The order is that of
    // sounds(), which the tests expect to be start order.
    std::vector<uint32_t> keys;
    for (const auto& s : player->sounds())
      if (s.playing) keys.push_back(s.key);
    return keys;
  }

  AudioDevice device;
  std::unique_ptr<VagVoicePlayer> player;
};

using Keys = std::vector<uint32_t>;

}  // namespace

TEST_F(Voices, CachingKeysAndRecentList) {
  cache(0x80101000);
  EXPECT_EQ(player->lastVoiceAddress(), 0x101000u);  // the RDRAM offset
  ASSERT_TRUE(player->cachedVoice(0x101000).has_value());
  EXPECT_EQ(player->cachedVoice(0x101000)->sampleRate, 22050u);

  for (uint32_t i = 0; i < 40; ++i) cache(0x200000 + i * 0x1000);
  EXPECT_EQ(player->cachedVoiceCount(), 41u);
  const std::vector<uint32_t> recent = player->recentAddresses();
  ASSERT_EQ(recent.size(), 32u);
  // 41 voices were cached and the list keeps the newest 32, so the first nine are gone: 0x101000
  // and i = 0 to 7.
  EXPECT_EQ(recent.front(), 0x200000u + 8 * 0x1000);
  EXPECT_EQ(recent.back(), 0x200000u + 39 * 0x1000);

  // Files that do not decode teach nothing.
  const uint32_t before = player->lastVoiceAddress();
  const uint8_t junk[64] = {'J', 'U', 'N', 'K'};
  player->cacheVoice(junk, sizeof junk, 0x300000);
  player->cacheVoice(nullptr, 100, 0x300000);
  player->cacheVoice(voiceFile(28, 8000).data(), 47, 0x300000);
  EXPECT_EQ(player->lastVoiceAddress(), before);
  EXPECT_EQ(player->cachedVoiceCount(), 41u);
}

TEST_F(Voices, WhichVoiceACallPlays) {
  // The address words are tried in order and the first in range decides. If that voice is cached
  // it plays; if not, the slot indexes the recent list, so slot 1 gives 0x110000. With no address
  // in range the slot is ignored and the last voice plays. A call's address is not stripped as
  // cacheVoice's is: 0x80110000 counts as out of range.
  struct Case {
    const char* what;
    Call call;
    uint32_t function;
    Keys plays;
  } cases[] = {
      {"named and cached", Call().address(0x110000), 0x8010, {0x110000}},
      {"a call of the 0x81xx family", Call().address(0x110000).slot(0), 0x8123, {0x110000}},
      {"the first word in range", Call().address(0x800).address(0x100000, 1).address(0x110000, 2), 0x8010,
       {0x100000}},
      {"no address named: the last voice, whatever the slot", Call().address(0x80110000).slot(1), 0x8010,
       {0x120000}},
      {"named in the third word", Call().address(0x100000, 2), 0x8010, {0x100000}},
      {"named but unknown: the slot's recent voice", Call().address(0x150000).slot(1), 0x8010, {0x110000}},
      {"named but unknown, no slot: the last voice", Call().address(0x150000).slot(99).first(99), 0x8010,
       {0x120000}},
      {"named but unknown, slot from the first word", Call().address(0x150000).slot(99), 0x8010, {0x100000}},
      {"nothing in range: the last voice", Call().address(0x800).slot(0), 0x8010, {0x120000}},
      {"0x2000000 is past RDRAM", Call().address(0x2000000).slot(9), 0x8010, {0x120000}},
      {"a slot past the recent list", Call().address(0x150000).slot(23), 0x8010, {0x120000}},
      {"the slot's voice under its own key", Call().address(0x150000).slot(2), 0x8010, {0x120000}},
  };
  // Slot 23 shows that a slot past the list does not fall back to the first word: that is 0 and
  // would give 0x100000.
  for (Case& c : cases) {
    fresh();
    cache(0x100000);  // recent[0]
    cache(0x110000);  // recent[1]
    cache(0x120000);  // recent[2], the last one
    call(c.call, c.function);
    EXPECT_EQ(playingKeys(), c.plays) << c.what;
  }
}

TEST_F(Voices, SlotFromTheFirstWordWhenTheSecondIsNone) {
  cache(0x100000);
  cache(0x110000);
  cache(0x120000);
  // 24 is the first value not taken as a slot, so the first word, 1, picks recent[1].
  call(Call().address(0x150000).slot(24).first(1));
  EXPECT_EQ(playingKeys(), Keys{0x110000});
}

TEST_F(Voices, CallsThatAreNotVoiceCalls) {
  cache(0x100000);
  const Call c = Call().address(0x100000);
  call(c, 0x8010, 0x80000702);  // another server
  call(c, 0x8200);
  call(c, 0x8011);
  Call shortCall = c;
  shortCall.size = 19;
  call(shortCall);
  player->onSoundRpc(VagVoicePlayer::kSoundServer, 0x8010, nullptr, 28);
  EXPECT_TRUE(player->sounds().empty());
  // The same call under an accepted function plays, so the silence above came from what each call
  // changed.
  call(c, 0x81FF);
  EXPECT_EQ(playingKeys(), Keys{0x100000});
}

TEST_F(Voices, WordsPastTheSendSizeAreNotRead) {
  cache(0x100000);
  cache(0x110000);
  // Slot and first word are both out of range, so the voice is settled by the address word or by
  // the last voice.
  Call c = Call().first(99).slot(99).address(0x100000, 3);  // at +24
  c.size = 24;
  call(c);
  EXPECT_EQ(playingKeys(), Keys{0x110000});  // the last voice instead
  fresh();
  cache(0x100000);
  cache(0x110000);
  c.size = 28;
  call(c);
  EXPECT_EQ(playingKeys(), Keys{0x100000});
}

TEST_F(Voices, PitchFromTheCall) {
  // The pitch is 4096 divided by the word, so 8192 gives 0.5 and 2048 gives 2.0. Word 0 counts as
  // normal pitch, and word 1, which would give 4096, is held at 64.
  struct Case {
    uint16_t word;
    float pitch;
  } cases[] = {{4096, 1.0f}, {8192, 0.5f}, {2048, 2.0f}, {0, 1.0f}, {65535, 4096.0f / 65535}, {1, 64.0f}};
  for (const Case& c : cases) {
    fresh();
    cache(0x100000);
    call(Call().address(0x100000).pitch(c.word));
    const auto sounds = player->sounds();
    ASSERT_EQ(sounds.size(), 1u) << c.word;
    EXPECT_FLOAT_EQ(sounds[0].pitch, c.pitch) << c.word;
    EXPECT_EQ(sounds[0].volume, 1.0f);
  }
}

TEST_F(Voices, AVoicePlayingIsNotStartedAgain) {
  cache(0x100000);
  call(Call().address(0x100000));
  // A restart would show as pitch 2.0 here, and a second copy as two sounds.
  call(Call().address(0x100000).pitch(2048));
  const auto sounds = player->sounds();
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].pitch, 1.0f);
  EXPECT_EQ(device.mixer().playingCount(), 1);
}

TEST_F(Voices, AtMostFourAndALongVoiceSilencesTheRest) {
  for (uint32_t i = 0; i < 6; ++i) cache(0x100000 + i * 0x10000);
  for (uint32_t i = 0; i < 5; ++i) call(Call().address(0x100000 + i * 0x10000));
  // The fifth silenced the oldest.
  EXPECT_EQ(playingKeys(), (Keys{0x110000, 0x120000, 0x130000, 0x140000}));
  EXPECT_EQ(device.mixer().playingCount(), 4);

  // Six seconds at 22050 Hz: more than five seconds of samples.
  cache(0x500000, 132300, 22050);
  call(Call().address(0x500000));
  EXPECT_EQ(playingKeys(), Keys{0x500000});
  EXPECT_EQ(device.mixer().playingCount(), 1);

  // Five seconds exactly is not long.
  cache(0x600000, 110236, 22050);  // 110,236 samples: 3937 blocks
  ASSERT_LE(player->cachedVoice(0x600000)->samples.size(), 110250u);
  call(Call().address(0x600000));
  // A long voice silences the others when it starts, not those that start after it.
  EXPECT_EQ(playingKeys(), (Keys{0x500000, 0x600000}));
}

TEST_F(Voices, FinishedSoundsAreUnloadedAtTheNextStart) {
  cache(0x100000, 280, 48000);  // a few milliseconds
  cache(0x110000);
  call(Call().address(0x100000));
  device.setPaused(false);
  // Only the device's renders play it out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each pass waits for a render newer than the one seen; the deadline keeps a stalled device from
  // hanging the test.
  for (uint64_t seen = device.mixer().renderCount();
       !playingKeys().empty() && std::chrono::steady_clock::now() < deadline;) {
    seen = device.mixer().awaitRenderAfter(seen, deadline);
  }
  ASSERT_EQ(player->sounds().size(), 1u);
  EXPECT_FALSE(player->sounds()[0].playing);
  // Held again so that the next voices cannot run out before they are checked.
  device.setPaused(true);
  call(Call().address(0x110000));
  const auto sounds = player->sounds();
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].key, 0x110000u);
  // The finished voice may start again.
  call(Call().address(0x100000));
  EXPECT_EQ(playingKeys(), (Keys{0x110000, 0x100000}));
}

TEST_F(Voices, NothingPlaysWithoutAudio) {
  player->setAudioReady(false);
  cache(0x100000);
  call(Call().address(0x100000));
  EXPECT_TRUE(player->sounds().empty());
  EXPECT_EQ(player->cachedVoiceCount(), 1u);
  player->setAudioReady(true);
  call(Call().address(0x100000));
  EXPECT_EQ(playingKeys(), Keys{0x100000});
}

TEST_F(Voices, PlayVoiceKeepsItsVolumeAndTheDestructorUnloads) {
  cache(0x100000);
  const VagVoice v = *player->cachedVoice(0x100000);
  player->playVoice(7, v, 1.0f, 0.25f, false);
  ASSERT_EQ(player->sounds().size(), 1u);
  EXPECT_EQ(player->sounds()[0].volume, 0.25f);
  player->playVoice(8, VagVoice{}, 1.0f, 1.0f, false);  // no samples: nothing
  EXPECT_EQ(player->sounds().size(), 1u);
  player.reset();
  // The device is paused, so the voice cannot have ended by itself: the destructor stopped it.
  EXPECT_EQ(device.mixer().playingCount(), 0);
}

TEST_F(Voices, FileClosesAndSoundCallsOnTwoThreads) {
  device.setPaused(false);  // the device's thread mixes the voices meanwhile
  std::atomic<bool> done{false};
  std::vector<std::vector<uint8_t>> files;
  // 280 to 2240 samples at 48 kHz last about 6 to 47 ms, so voices can end while calls keep
  // arriving.
  for (size_t i = 0; i < 8; ++i) files.push_back(voiceFile(280 * (i + 1), 48000));
  // Both keep step with the device's renders, a few calls each per render,
  // for thirty renders.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::thread game([&] {
    uint32_t round = 0;
    for (uint64_t seen = 0; !done.load(); seen = device.mixer().awaitRenderAfter(seen, deadline)) {
      for (int i = 0; i < 3; ++i, ++round) {
        const auto& f = files[round % files.size()];
        player->cacheVoice(f.data(), uint32_t(f.size()), 0x100000 + (round % 40) * 0x1000);
      }
    }
  });
  std::thread iop([&] {
    uint32_t round = 0;
    for (uint64_t seen = 0; !done.load(); seen = device.mixer().awaitRenderAfter(seen, deadline)) {
      for (int i = 0; i < 2; ++i, ++round) {
        // Addresses run over fifty values against the forty that get cached, and slots up to 29,
        // so calls can reach the fallback paths too.
        call(Call().address(0x100000 + (round % 50) * 0x1000).slot(round % 30).pitch(uint16_t(2048 + round % 4096)));
        EXPECT_LE(player->sounds().size(), VagVoicePlayer::kMaxSounds);
      }
    }
  });
  for (uint64_t seen = device.mixer().renderCount(), renders = 0;
       renders < 30 && std::chrono::steady_clock::now() < deadline; ++renders) {
    seen = device.mixer().awaitRenderAfter(seen, deadline);
  }
  done.store(true);
  // The device goes on rendering: each of the two wakes at the next one and sees done.
  game.join();
  iop.join();
  EXPECT_LE(player->sounds().size(), VagVoicePlayer::kMaxSounds);
  EXPECT_LE(player->recentAddresses().size(), VagVoicePlayer::kRecentVoices);
}
