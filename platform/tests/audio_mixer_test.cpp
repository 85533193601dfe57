/*
 * Checks the mixing arithmetic of AudioMixer without a device: the tests call render themselves on
 * one thread, so the output is repeatable and can be compared sample by sample. Sounds are added
 * to get a handle, adjusted and started through that handle, and move forward only as frames are
 * rendered. The cases cover the pull stream, pitch and resampling, saturation, volume limits and
 * the handling of stale handles.
 */
#include "platform/audio_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kiln::platform {
namespace {

std::shared_ptr<const PcmSound> monoSound(int rate, std::vector<std::int16_t> samples) {
    auto s = std::make_shared<PcmSound>();
    s->sampleRate = rate;
    s->channels = 1;
    s->samples = std::move(samples);
    return s;
}

// The buffer is filled with 12345 beforehand, so a frame the mixer leaves unwritten fails the
// comparison and does not pass for silence.
std::vector<std::int16_t> render(AudioMixer& mixer, int frames) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2, 12345);
    mixer.render(out.data(), frames);
    return out;
}

// Converts a mixed float sum the way the mixer is expected to. Clamping comes before the cast
// because the range is uneven: 1.5 becomes 49152 and is held at 32767, while -1.0 fits exactly as
// -32768.
std::int16_t expected(float sum) {
    return static_cast<std::int16_t>(std::lround(std::clamp(sum * 32768.0f, -32768.0f, 32767.0f)));
}

TEST(AudioMixer, StreamPassesThroughAndMasterVolumeScalesIt) {
    AudioMixer mixer(AudioMixer::Limits{256, 8});
    std::vector<int> blockSizes;
    // Runs on across pulls, so a dropped, repeated or reordered frame shifts the values that
    // follow it.
    int counter = 0;
    mixer.setStream(
        [&](std::int16_t* frames, int n) {
            blockSizes.push_back(n);
            for (int i = 0; i < n; ++i) {
                // The two sides follow different slopes, so swapped or merged channels show up.
                frames[2 * i] = static_cast<std::int16_t>(counter * 7 - 3000);
                frames[2 * i + 1] = static_cast<std::int16_t>(-counter * 5);
                ++counter;
            }
        },
        100);
    // Not started yet: silence, and the callback is not pulled.
    EXPECT_EQ(render(mixer, 10), std::vector<std::int16_t>(20, 0));
    EXPECT_TRUE(blockSizes.empty());

    mixer.playStream();
    const auto out = render(mixer, 300);
    // The 300 frames split into blocks of 256 and 44. Within the first, two full pulls leave 56,
    // and that short pull is not topped up from the next block.
    EXPECT_EQ(blockSizes, (std::vector<int>{100, 100, 56, 44}));  // limit 256 per block, 100 per pull
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(out[2 * i], i * 7 - 3000) << i;
        ASSERT_EQ(out[2 * i + 1], -i * 5) << i;
    }

    for (float master : {0.5f, 0.25f, 0.0f}) {
        mixer.setMasterVolume(master);
        // The stream goes on where the last render stopped. The first pass starts at 300, so its
        // first left sample is (2100 - 3000) * 0.5 = -450.
        const int base = counter;
        const auto scaled = render(mixer, 50);
        for (int i = 0; i < 50; ++i) {
            const float left = static_cast<float>((base + i) * 7 - 3000) / 32768.0f * master;
            ASSERT_EQ(scaled[2 * i], expected(left)) << master << " " << i;
        }
    }
    // Volume is held to the range 0 to 1, and NaN counts as 0, so a bad value mutes the output and
    // never reaches the samples.
    mixer.setMasterVolume(7.0f);
    EXPECT_EQ(mixer.masterVolume(), 1.0f);
    mixer.setMasterVolume(std::nanf(""));
    EXPECT_EQ(mixer.masterVolume(), 0.0f);
}

TEST(AudioMixer, TwoSoundsAtPitchTwoAndHalfVolumeMix) {
    AudioMixer mixer;
    std::vector<std::int16_t> a(200), b(120);
    for (int i = 0; i < 200; ++i) a[i] = static_cast<std::int16_t>(std::lround(20000 * std::sin(i * 0.1)));
    for (int i = 0; i < 120; ++i) b[i] = static_cast<std::int16_t>(i * 211 - 12000);
    const auto ida = mixer.addSound(monoSound(48000, a));
    const auto idb = mixer.addSound(monoSound(48000, b));
    // addSound returns 0 when it cannot take the sound.
    ASSERT_NE(ida, 0u);
    ASSERT_NE(idb, 0u);
    for (auto id : {ida, idb}) {
        mixer.setPitch(id, 2.0f);
        mixer.setVolume(id, 0.5f);
        mixer.play(id);
    }
    EXPECT_EQ(mixer.playingCount(), 2);
    // The sounds last 100 and 60 output frames at pitch 2, so the final 50 of these 150 must be
    // silent.
    const auto out = render(mixer, 150);
    for (int j = 0; j < 150; ++j) {
        // Pitch 2 reads every second source frame; each sound ends after its last one.
        const float sa = 2 * j < 200 ? a[2 * j] * 0.5f / 32768.0f : 0.0f;
        const float sb = 2 * j < 120 ? b[2 * j] * 0.5f / 32768.0f : 0.0f;
        ASSERT_EQ(out[2 * j], expected(sa + sb)) << j;
        ASSERT_EQ(out[2 * j + 1], out[2 * j]) << j;  // mono on both sides
    }
    // Nobody called stop: rendering past the last source frame ends a voice.
    EXPECT_FALSE(mixer.isPlaying(ida));
    EXPECT_FALSE(mixer.isPlaying(idb));
    EXPECT_EQ(mixer.playingCount(), 0);
}

TEST(AudioMixer, ResamplesLinearlyAndClampsTheSum) {
    AudioMixer mixer;
    // 24 kHz at pitch 1: every source frame, then the midpoint to the next.
    const std::vector<std::int16_t> src = {0, 1000, -3000, 3000};
    // 24000 / 48000 moves the read position by half a source frame per output frame. Between 1000
    // and -3000 that gives -1000; after the last frame there is no next one, so 3000 is held once
    // more before silence.
    const auto id = mixer.addSound(monoSound(24000, src));
    mixer.play(id);
    const auto out = render(mixer, 10);
    const std::vector<std::int16_t> left = {out[0], out[2], out[4], out[6], out[8], out[10], out[12], out[14], out[16]};
    EXPECT_EQ(left, (std::vector<std::int16_t>{0, 500, 1000, -1000, -3000, 0, 3000, 3000, 0}));

    // Stereo keeps its sides apart; two loud sounds saturate without wrapping.
    auto stereo = std::make_shared<PcmSound>();
    stereo->sampleRate = 48000;
    stereo->channels = 2;
    stereo->samples = {30000, -30000, 30000, -30000};
    // Both voices share one PcmSound, each with its own handle and position.
    const auto s1 = mixer.addSound(stereo);
    const auto s2 = mixer.addSound(stereo);
    mixer.play(s1);
    mixer.play(s2);
    // The first sound ended during the earlier render and adds nothing here. The sums are 60000
    // and -60000, beyond the 16-bit range on both sides.
    const auto loud = render(mixer, 2);
    EXPECT_EQ(loud, (std::vector<std::int16_t>{32767, -32768, 32767, -32768}));
}

TEST(AudioMixer, HandlesAreCheckedAndVoicesAreLimited) {
    // Blocks of at most 64 frames and two voices, so the third sound has nowhere to go.
    AudioMixer mixer(AudioMixer::Limits{64, 2});
    const auto one = mixer.addSound(monoSound(48000, {100, 100, 100, 100}));
    const auto two = mixer.addSound(monoSound(48000, {5, 5}));
    EXPECT_EQ(mixer.addSound(monoSound(48000, {1})), 0u);  // both voices taken
    EXPECT_EQ(mixer.addSound(monoSound(48000, {})), 0u);
    EXPECT_EQ(mixer.addSound(nullptr), 0u);

    // Removing a sound frees its voice for the next addSound, while the old handle must stop
    // working.
    mixer.removeSound(one);
    const auto three = mixer.addSound(monoSound(48000, {7, 7, 7}));
    ASSERT_NE(three, 0u);
    EXPECT_NE(three, one);  // same voice, new handle
    mixer.play(one);        // stale: must not start the new sound
    EXPECT_FALSE(mixer.isPlaying(three));
    mixer.setVolume(one, 0.0f);
    mixer.play(three);
    mixer.setVolume(three, std::nanf(""));  // NaN volume: silent, still plays
    mixer.setPitch(three, std::nanf(""));   // NaN pitch: normal speed
    const auto out = render(mixer, 4);
    EXPECT_EQ(out, (std::vector<std::int16_t>(8, 0)));
    EXPECT_FALSE(mixer.isPlaying(three));  // three frames at pitch 1 are over after four
    mixer.play(three);
    mixer.stop(three);
    EXPECT_FALSE(mixer.isPlaying(three));
    (void)two;
}

}  // namespace
}  // namespace kiln::platform
