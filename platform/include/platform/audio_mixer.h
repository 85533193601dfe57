#pragma once
// The mix behind the audio device: 48 kHz, stereo, signed 16-bit. Each block the
// device asks for is the sum of the one stream (frames pulled from its callback)
// and every playing sound (resampled to 48 kHz at its own pitch, scaled by its own
// volume), times the master volume, rounded and clamped to 16 bits.
//
// render() runs on the audio thread. It allocates nothing and frees nothing; it
// holds the sound table's mutex while it mixes, and control calls from other
// threads hold it only for a few loads and stores.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wav_image.h"

namespace kiln::platform {

inline constexpr int kOutputRate = 48000;
inline constexpr int kOutputChannels = 2;

// Fills `frameCount` interleaved stereo frames. Runs on the audio thread.
using AudioStreamCallback = std::function<void(std::int16_t* frames, int frameCount)>;

class AudioMixer {
public:
    struct Limits {
        int streamBufferFrames = 2048;  // most frames handed to the stream callback at once
        int voices = 64;                // sounds loaded at the same time
    };

    AudioMixer();
    explicit AudioMixer(Limits limits);
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // 0..1; values outside are clamped, NaN counts as 0.
    void setMasterVolume(float volume);
    float masterVolume() const { return master_.load(std::memory_order_relaxed); }

    // The one stream: its callback is called with at most `bufferFrames` frames at a
    // time (at most the limit given at construction). Set while rendering runs, the
    // new callback takes over at the next block. The callback must not call back
    // into the stream functions.
    void setStream(AudioStreamCallback callback, int bufferFrames);
    void playStream();
    void pauseStream();
    void clearStream();
    bool streamPlaying() const;

    // Sounds: a handle, or 0 when the sound is empty or every voice is taken.
    // Handles of removed sounds are never reused, so a stale one does nothing.
    using SoundId = std::uint32_t;
    SoundId addSound(std::shared_ptr<const PcmSound> sound);
    void removeSound(SoundId id);
    // Starts from the beginning (again, when it already plays).
    void play(SoundId id);
    void stop(SoundId id);
    bool isPlaying(SoundId id) const;
    // Volume: 0 or more (1 = as recorded), NaN counts as 0. Pitch: the playback rate
    // factor, clamped to 1/64 .. 64, NaN counts as 1.
    void setVolume(SoundId id, float volume);
    void setPitch(SoundId id, float pitch);
    int playingCount() const;

    // The audio thread's entry: `frames` stereo frames into `out`.
    void render(std::int16_t* out, int frames);

    // The calls of render so far. awaitRenderAfter blocks until more than `seen`
    // have ended, or until the deadline: their count then, or `seen`. For threads
    // (tests) that wait on what only a render moves: sounds ending, frames pulled.
    std::uint64_t renderCount() const;
    std::uint64_t awaitRenderAfter(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

private:
    struct Voice {
        std::shared_ptr<const PcmSound> sound;
        std::uint32_t generation = 0;
        bool playing = false;
        std::uint64_t position = 0;  // in source frames, 32.32 fixed point
        float volume = 1;
        float pitch = 1;
    };

    Voice* find(SoundId id);
    const Voice* find(SoundId id) const;
    void mixVoices(float* mix, int frames);

    const Limits limits_;
    std::atomic<float> master_{1.0f};

    mutable std::mutex streamMutex_;
    AudioStreamCallback stream_;
    int streamFrames_ = 0;
    bool streamPlaying_ = false;

    mutable std::mutex voicesMutex_;
    std::vector<Voice> voices_;
    std::uint32_t nextGeneration_ = 1;

    mutable std::mutex renderCountMutex_;
    mutable std::condition_variable renderEnded_;
    std::uint64_t renders_ = 0;  // under renderCountMutex_

    // Only the audio thread touches these.
    std::vector<float> mix_;
    std::vector<std::int16_t> streamBlock_;
};

}  // namespace kiln::platform
