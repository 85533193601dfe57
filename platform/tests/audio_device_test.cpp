/*
 * Plays sound through AudioDevice on SDL drivers chosen by environment variable and checks what
 * comes out. The DiskAudio cases use the disk driver, which writes the interleaved 16-bit stereo
 * output to a file; they wait by counting renders, close the device, then read the file back and
 * compare samples. The last two cases need no capture: one names a driver that does not exist, the
 * other uses the dummy driver and takes the device away in mid-run. Stream callbacks run while the
 * test thread waits, so the frame counts they share are atomic.
 */
#include "platform/audio_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace kiln::platform {
namespace {

namespace fs = std::filesystem;

// SDL reads the driver choice when its audio starts, at each device open.
class DiskAudio : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run side by side from writing to
        // the same capture.
        dir_ = fs::temp_directory_path() / ("kiln_audio_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        capture_ = (dir_ / "capture.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reads the file as samples in host byte order, left and right alternating. An odd last byte
    // is dropped by the division, and a file that cannot be opened gives an empty vector. Call it
    // after close(), when no block is still being written.
    std::vector<std::int16_t> captured() const {
        std::ifstream in(capture_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // Everything these cases wait for moves only when the device renders a
    // block: each check waits for the next render (for at most five seconds).
    static void waitFor(AudioDevice& device, const std::function<bool()>& done) {
        waitForRenders(device, done, 0);
    }
    // Until `done` holds, and then `more` renders after that.
    static void waitForRenders(AudioDevice& device, const std::function<bool()>& done, int more) {
        // Running out of time is not reported: the function just returns, so callers check their
        // condition again afterwards. Both loops share the one deadline, which keeps the extra
        // renders within the same five seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The count is taken before done() is tested, so a render that lands between the test and
        // the wait already counts as newer than `seen`.
        std::uint64_t seen = device.mixer().renderCount();
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            seen = device.mixer().awaitRenderAfter(seen, deadline);
        }
        for (int i = 0; i < more && std::chrono::steady_clock::now() < deadline; ++i) {
            seen = device.mixer().awaitRenderAfter(seen, deadline);
        }
    }

    fs::path dir_;
    std::string capture_;
};

// Frequency from rising zero crossings, interpolated between samples.
double measureFrequency(const std::vector<std::int16_t>& interleaved, std::size_t firstFrame) {
    // Crossing positions are never negative, so -1 can stand for none found yet.
    double first = -1, last = -1;
    int crossings = 0;
    // Compares each left sample with the one before it, hence the start at firstFrame + 1.
    for (std::size_t i = firstFrame + 1; i < interleaved.size() / 2; ++i) {
        const double a = interleaved[2 * (i - 1)], b = interleaved[2 * i];
        // One strict and one inclusive comparison count a sample of exactly zero once, and make b
        // - a greater than zero for the division below.
        if (a < 0 && b >= 0) {
            // With a = -300 at frame 10 and b = 100 at frame 11, the crossing lies at 10 + 300 /
            // 400 = 10.75.
            const double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // A period needs two crossings; with fewer, last - first would be zero.
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods: three of them spread over 200 frames at 48000 Hz give 2 /
    // (200 / 48000) = 480 Hz.
    return (crossings - 1) / ((last - first) / kOutputRate);
}

TEST_F(DiskAudio, SineThroughTheStreamIsCapturedAt440Hz) {
    AudioDevice device;
    ASSERT_TRUE(device.open());
    EXPECT_EQ(device.status(), AudioStatus::Playing);
    EXPECT_EQ(device.driverName(), "disk");
    std::atomic<long> frames{0};
    // The phase carries on from one pull to the next. Restarting it per block would put jumps at
    // the seams and distort the measured frequency.
    double phase = 0;
    ASSERT_TRUE(device.startStream(
        [&](std::int16_t* out, int n) {
            for (int i = 0; i < n; ++i) {
                const auto s = static_cast<std::int16_t>(std::lround(16000 * std::sin(phase)));
                out[2 * i] = out[2 * i + 1] = s;
                phase += 2 * M_PI * 440.0 / kOutputRate;
            }
            frames += n;
        },
        2048));
    // Half a second of audio holds about 220 periods, plenty for the one percent tolerance below.
    waitFor(device, [&] { return frames.load() >= kOutputRate / 2; });
    device.close();
    ASSERT_GE(frames.load(), kOutputRate / 2);

    const auto samples = captured();
    ASSERT_GE(samples.size(), static_cast<std::size_t>(kOutputRate / 2) * 2);
    const double f = measureFrequency(samples, 0);
    EXPECT_NEAR(f, 440.0, 4.4) << "measured " << f << " Hz";
    // The stream's samples reach the output unchanged at full master volume.
    std::int16_t peak = 0;
    // At 48000 Hz, 440 Hz repeats after 1200 frames and 11 periods, and one of those frames falls
    // exactly on the crest. The peak is therefore the full 16000, and a slightly lower gain would
    // show.
    for (auto s : samples) peak = std::max<std::int16_t>(peak, s);
    EXPECT_EQ(peak, 16000);
}

TEST_F(DiskAudio, TwoSoundsAtPitchTwoAndHalfVolumeMixToTheExpectedSamples) {
    PcmSound a, b;
    a.sampleRate = b.sampleRate = 48000;
    a.channels = b.channels = 1;
    // Sound a stays between 3000 and 11999 and b between -8999 and -2000, so neither contains a
    // zero that could pass for silence.
    for (int i = 0; i < 4000; ++i) a.samples.push_back(static_cast<std::int16_t>(3000 + (i * 37) % 9000));
    for (int i = 0; i < 3000; ++i) b.samples.push_back(static_cast<std::int16_t>(-2000 - (i * 53) % 7000));
    // Going through a WAV image makes loadSound decode the data, where the PcmSound overload would
    // take the samples directly.
    const auto wavA = encodeWavImage(a), wavB = encodeWavImage(b);

    AudioDevice device;
    ASSERT_TRUE(device.open());
    // Start both in the same audio block.
    device.setPaused(true);
    Sound sa = device.loadSound(wavA.data(), wavA.size());
    Sound sb = device.loadSound(wavB.data(), wavB.size());
    ASSERT_TRUE(sa.valid());
    ASSERT_TRUE(sb.valid());
    for (Sound* s : {&sa, &sb}) {
        s->setPitch(2.0f);
        s->setVolume(0.5f);
        s->play();
    }
    // Both voices were started while paused, so the first block after this picks them up together
    // and their frames line up.
    device.setPaused(false);
    // The silence after them reaches the file as well: the driver writes each
    // block after its render, before the next one.
    waitForRenders(device, [&] { return !sa.isPlaying() && !sb.isPlaying(); }, 3);
    EXPECT_FALSE(sa.isPlaying());
    device.close();

    const auto samples = captured();
    // Silent blocks may come before the sounds. The first mixed frame is (3000 - 2000) / 2 = 500,
    // so the first non-zero left sample marks frame 0 of the mix.
    std::size_t start = 0;
    while (start < samples.size() / 2 && samples[2 * start] == 0) ++start;
    ASSERT_LE(start + 2100, samples.size() / 2) << "the sounds never reached the output";
    // At pitch 2 the 4000 frames of a last 2000 output frames and the 3000 of b last 1500. The
    // 2100 compared here cover both sounds, then a alone, then 100 frames of silence.
    for (std::size_t j = 0; j < 2100; ++j) {
        const float fa = 2 * j < a.samples.size() ? a.samples[2 * j] * 0.5f / 32768.0f : 0.0f;
        const float fb = 2 * j < b.samples.size() ? b.samples[2 * j] * 0.5f / 32768.0f : 0.0f;
        // The source samples read at pitch 2 are all even, so halving them leaves whole numbers
        // and the exact comparison does not depend on rounding. Frame 1, for example, is 3074 / 2
        // - 2106 / 2 = 484.
        const auto want = static_cast<std::int16_t>(std::lround((fa + fb) * 32768.0f));
        ASSERT_EQ(samples[2 * (start + j)], want) << "frame " << j;
        ASSERT_EQ(samples[2 * (start + j) + 1], want) << "frame " << j;
    }
}

TEST_F(DiskAudio, MasterVolumeScalesTheOutput) {
    AudioDevice device;
    ASSERT_TRUE(device.open());
    std::atomic<long> frames{0};
    ASSERT_TRUE(device.startStream(
        [&](std::int16_t* out, int n) {
            std::fill(out, out + 2 * n, std::int16_t{10000});
            frames += n;
        }));
    waitFor(device, [&] { return frames.load() >= 8000; });
    device.setMasterVolume(0.25f);
    // Taken after the volume change, so the next 8000 frames are counted from a point where the
    // new volume is already set.
    const long mark = frames.load();
    waitFor(device, [&] { return frames.load() >= mark + 8000; });
    device.close();

    // These count samples, two per frame. The 8000 quarter-volume frames waited for make 16000
    // samples, and asking for more than 8000 leaves room for blocks still in flight at the change
    // or at close.
    long full = 0, quarter = 0, other = 0;
    for (auto s : captured()) {
        // 10000 * 0.25 is 2500. Zeros are skipped as silence around the stream; any other value
        // would mean a gradual or wrongly rounded volume change.
        if (s == 10000) ++full;
        else if (s == 2500) ++quarter;
        else if (s != 0) ++other;
    }
    EXPECT_GT(full, 0);
    EXPECT_GT(quarter, 8000);
    EXPECT_EQ(other, 0);
}

TEST(AudioWithoutDevice, SilentModeIsReportedAndEverythingIsHarmless) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioDevice device;
    EXPECT_EQ(device.status(), AudioStatus::Closed);
    EXPECT_FALSE(device.open());
    EXPECT_EQ(device.status(), AudioStatus::Silent);
    EXPECT_FALSE(device.isReady());
    EXPECT_FALSE(device.startStream([](std::int16_t*, int) {}));
    PcmSound pcm;
    pcm.sampleRate = 48000;
    pcm.channels = 1;
    pcm.samples = {1, 2, 3};
    // With no device the load hands back an invalid sound, and the calls on it below must be
    // accepted without effect.
    Sound s = device.loadSound(pcm);
    EXPECT_FALSE(s.valid());
    s.setPitch(2.0f);
    s.setVolume(0.5f);
    s.play();
    EXPECT_FALSE(s.isPlaying());
    device.setMasterVolume(0.0f);
    device.setPaused(true);
    device.stopStream();
    device.close();
    EXPECT_EQ(device.status(), AudioStatus::Closed);
}

TEST(AudioDeviceLoss, TheMixKeepsItsPaceAfterTheDeviceGoesAway) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioDevice device;
    ASSERT_TRUE(device.open());
    std::atomic<long> frames{0};
    ASSERT_TRUE(device.startStream([&](std::int16_t* out, int n) {
        std::fill(out, out + 2 * n, std::int16_t{1});
        frames += n;
    }));
    PcmSound pcm;
    pcm.sampleRate = 48000;
    pcm.channels = 1;
    pcm.samples.assign(4800, 100);  // 100 ms
    Sound sound = device.loadSound(pcm);
    ASSERT_TRUE(sound.valid());

    // After the loss the device's own thread renders in its place.
    device.simulateDeviceLoss();
    // The loss shows up in the status some time after the call, so the test follows the renders
    // until it does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::uint64_t seen = device.mixer().renderCount();
    while (device.status() != AudioStatus::Lost && std::chrono::steady_clock::now() < deadline) {
        seen = device.mixer().awaitRenderAfter(seen, deadline);
    }
    ASSERT_EQ(device.status(), AudioStatus::Lost);
    EXPECT_TRUE(device.isReady());
    sound.play();
    // 300 ms of frames, render by render, timed: real time, give or take
    // scheduling, well over half the pace and never a runaway.
    const long before = frames.load();
    const std::int64_t t0 = steadyNanoseconds();
    // A fresh time limit, since the wait for the loss may have used up much of the first one.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames.load() - before < kOutputRate * 3 / 10 && std::chrono::steady_clock::now() < patience) {
        seen = device.mixer().awaitRenderAfter(seen, patience);
    }
    const long pulled = frames.load() - before;
    const double seconds = (steadyNanoseconds() - t0) * 1e-9;
    ASSERT_GE(pulled, kOutputRate * 3 / 10) << "the silent pump stopped";
    EXPECT_GT(pulled, static_cast<long>(seconds * kOutputRate * 0.5));
    // At 48000 Hz the loop waits for 14400 frames, 0.3 s at true pace, for which the bounds are
    // 7200 and 21600 + 4800. The fixed 4800 allows for whole blocks that arrive within a short
    // measured time.
    EXPECT_LT(pulled, static_cast<long>(seconds * kOutputRate * 1.5) + 4800);
    EXPECT_FALSE(sound.isPlaying());  // its 100 ms have been mixed away
    device.close();
    EXPECT_EQ(device.status(), AudioStatus::Closed);
}

}  // namespace
}  // namespace kiln::platform
