// The SIF guest's sound scenario on the real kernel: a VAG voice the guest
// reads and closes through the file calls, then starts with a sound RPC to
// the native sound service, plays on the audio device (SDL's dummy driver).
// Apart from the other scenarios because the audio device's libraries keep
// memory LeakSanitizer reports.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_files.h"
#include "platform/audio_device.h"
#include "ps_adpcm_encoder.h"
#include "sif_guest_fixture.h"

namespace {

using sif_test::SifGuest;

TEST_F(SifGuest, SoundRpcStartsTheVoiceTheGuestReadAndClosed) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  kiln::platform::AudioDevice& device = kiln::platform::AudioDevice::processDefault();
  ASSERT_TRUE(device.open());
  device.setPaused(true);  // sounds stay playing until stopped
  runtime.vagPlayer.setAudioReady(true);
  const std::vector<int16_t> samples = media_test::sineSamples(300.0, 22050, 2800, 8000.0);
  kiln_test::writeHostFile(folder / "host" / "voice.vag",
                           media_test::buildVagFile(media_test::encodePsAdpcmBlocks(samples), 22050));

  auto v = runScenario(3);
  runtime.vagPlayer.setAudioReady(false);
  EXPECT_EQ(v["open-ok"], "1");
  EXPECT_EQ(v["close"], "0");
  EXPECT_EQ(v["module-ok"], "1");
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["call"], "0");
  const uint32_t voice = std::stoul(v["voice"], nullptr, 16);
  const auto sounds = runtime.vagPlayer.sounds();
  ASSERT_EQ(sounds.size(), 1u) << "the sound RPC started no voice";
  EXPECT_EQ(sounds[0].key, voice & 0x1FFFFFFu);
  EXPECT_FLOAT_EQ(sounds[0].pitch, 2.0f);
  EXPECT_TRUE(runtime.vagPlayer.cachedVoice(voice & 0x1FFFFFFu).has_value());
  device.close();
}

}  // namespace
