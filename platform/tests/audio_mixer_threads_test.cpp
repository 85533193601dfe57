#include "platform/audio_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kiln::platform {
namespace {

// The audio thread renders while another thread loads, plays, changes and unloads
// sounds and swaps the stream: no torn state, no use of freed sample data.
TEST(AudioMixerThreads, ControlCallsRaceTheAudioThreadSafely) {
    AudioMixer mixer(AudioMixer::Limits{512, 16});
    std::atomic<bool> stop{false};
    std::atomic<long> pulled{0};
    mixer.setStream([&](std::int16_t* f, int n) { pulled += n; std::fill(f, f + 2 * n, std::int16_t{100}); }, 256);
    mixer.playStream();

    std::atomic<int> renders{0};
    std::thread audio([&] {
        std::vector<std::int16_t> out(2 * 480);
        while (!stop.load()) {
            mixer.render(out.data(), 480);
            ++renders;
        }
    });

    // Keep going until both sides have done a fair share of work against each other.
    for (int round = 0; round < 300 || renders.load() < 200; ++round) {
        auto pcm = std::make_shared<PcmSound>();
        pcm->sampleRate = 22050 + round;
        pcm->channels = 1 + round % 2;
        pcm->samples.assign(static_cast<std::size_t>(200 * pcm->channels), static_cast<std::int16_t>(round));
        const auto id = mixer.addSound(pcm);
        pcm.reset();  // the mixer holds the only reference now
        mixer.setPitch(id, 0.5f + round % 4);
        mixer.setVolume(id, 0.3f);
        mixer.play(id);
        if (round % 3 == 0) mixer.stop(id);
        (void)mixer.isPlaying(id);
        mixer.setMasterVolume((round % 10) / 10.0f);
        if (round % 50 == 0) {
            mixer.setStream([&](std::int16_t* f, int n) { pulled += n; std::fill(f, f + 2 * n, std::int16_t{-5}); }, 128);
            mixer.playStream();
        }
        mixer.removeSound(id);
    }
    stop = true;
    audio.join();
    EXPECT_GT(pulled.load(), 0);
    EXPECT_EQ(mixer.playingCount(), 0);
}

}  // namespace
}  // namespace kiln::platform
