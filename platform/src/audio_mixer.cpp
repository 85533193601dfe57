/*
 * Mixes an optional stream callback and a fixed set of sound voices into 16-bit stereo. render
 * works block by block: it sums the stream, then the voices, into a float buffer, applies the
 * master volume, clamps and converts. streamMutex_ guards the stream and voicesMutex_ the voices,
 * so control calls may come from other threads meanwhile. The float buffer has no lock, so only
 * one thread at a time may call render.
 */
#include "platform/audio_mixer.h"

#include <algorithm>
#include <cmath>

namespace kiln::platform {

namespace {

// An id holds the slot in its low 12 bits and a generation above them: generation 3 in slot 5 is 3
// * 4096 + 5 = 12293.
constexpr int kSlotBits = 12;
constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr float kSampleScale = 1.0f / 32768.0f;

// NaN needs its own test because it fails v < 0. There is no upper limit here; render clamps the
// final sum.
float sanitizeVolume(float v) { return std::isnan(v) || v < 0 ? 0.0f : v; }
// The lower bound keeps a playing sound moving: pitch 0 becomes 1/64 instead of holding one
// position for ever.
float sanitizePitch(float p) { return std::isnan(p) ? 1.0f : std::clamp(p, 1.0f / 64.0f, 64.0f); }

}  // namespace

AudioMixer::AudioMixer() : AudioMixer(Limits{}) {}

// The buffers are sized from the clamped limits_, which therefore has to be initialised before
// them.
AudioMixer::AudioMixer(Limits limits)
    : limits_{std::max(limits.streamBufferFrames, 1), std::clamp(limits.voices, 1, static_cast<int>(kSlotMask))},
      voices_(static_cast<std::size_t>(limits_.voices)),
      mix_(static_cast<std::size_t>(limits_.streamBufferFrames) * kOutputChannels),
      streamBlock_(static_cast<std::size_t>(limits_.streamBufferFrames) * kOutputChannels) {}

void AudioMixer::setMasterVolume(float volume) {
    master_.store(std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

void AudioMixer::setStream(AudioStreamCallback callback, int bufferFrames) {
    std::lock_guard lock(streamMutex_);
    stream_ = std::move(callback);
    streamFrames_ = std::clamp(bufferFrames, 1, limits_.streamBufferFrames);
    streamPlaying_ = false;
}

void AudioMixer::playStream() {
    std::lock_guard lock(streamMutex_);
    streamPlaying_ = static_cast<bool>(stream_);
}

void AudioMixer::pauseStream() {
    std::lock_guard lock(streamMutex_);
    streamPlaying_ = false;
}

void AudioMixer::clearStream() {
    // Swapped out and destroyed after the inner block, so the callback's own cleanup does not hold
    // up render. As render calls the stream under the same lock, the old callback is no longer
    // running once this returns.
    AudioStreamCallback old;
    {
        std::lock_guard lock(streamMutex_);
        old.swap(stream_);
        streamPlaying_ = false;
    }
}

bool AudioMixer::streamPlaying() const {
    std::lock_guard lock(streamMutex_);
    return streamPlaying_;
}

// Needs voicesMutex_ held. A stale id fails on the generation: once slot 5 is reused as generation
// 4, id 12293 still carries 3 and gives null, so an old handle cannot touch the new sound.
AudioMixer::Voice* AudioMixer::find(SoundId id) {
    const std::uint32_t slot = id & kSlotMask;
    if (id == 0 || slot >= voices_.size()) return nullptr;
    Voice& v = voices_[slot];
    return (v.sound && v.generation == (id >> kSlotBits)) ? &v : nullptr;
}

const AudioMixer::Voice* AudioMixer::find(SoundId id) const { return const_cast<AudioMixer*>(this)->find(id); }

AudioMixer::SoundId AudioMixer::addSound(std::shared_ptr<const PcmSound> sound) {
    if (!sound || sound->frames() == 0 || sound->sampleRate <= 0 || (sound->channels != 1 && sound->channels != 2))
        return 0;
    std::lock_guard lock(voicesMutex_);
    for (std::size_t slot = 0; slot < voices_.size(); ++slot) {
        Voice& v = voices_[slot];
        if (v.sound) continue;
        const std::uint32_t generation = nextGeneration_++;
        // Generations have 20 bits. Wrapping to 1 and not 0 keeps id 0, which slot 0 would then
        // produce, free to mean no sound.
        if (nextGeneration_ > (0xFFFFFFFFu >> kSlotBits)) nextGeneration_ = 1;
        v = Voice{};
        v.sound = std::move(sound);
        v.generation = generation;
        return (generation << kSlotBits) | static_cast<std::uint32_t>(slot);
    }
    return 0;
}

void AudioMixer::removeSound(SoundId id) {
    std::shared_ptr<const PcmSound> dropped;  // freed here, after the lock, never on the audio thread
    std::lock_guard lock(voicesMutex_);
    if (Voice* v = find(id)) {
        dropped = std::move(v->sound);
        *v = Voice{};
    }
}

void AudioMixer::play(SoundId id) {
    std::lock_guard lock(voicesMutex_);
    if (Voice* v = find(id)) {
        v->playing = true;
        // Playing a sound that is already running restarts it; a voice does not overlap itself.
        v->position = 0;
    }
}

void AudioMixer::stop(SoundId id) {
    std::lock_guard lock(voicesMutex_);
    if (Voice* v = find(id)) {
        v->playing = false;
        v->position = 0;
    }
}

bool AudioMixer::isPlaying(SoundId id) const {
    std::lock_guard lock(voicesMutex_);
    const Voice* v = find(id);
    return v && v->playing;
}

void AudioMixer::setVolume(SoundId id, float volume) {
    std::lock_guard lock(voicesMutex_);
    if (Voice* v = find(id)) v->volume = sanitizeVolume(volume);
}

void AudioMixer::setPitch(SoundId id, float pitch) {
    std::lock_guard lock(voicesMutex_);
    if (Voice* v = find(id)) v->pitch = sanitizePitch(pitch);
}

int AudioMixer::playingCount() const {
    std::lock_guard lock(voicesMutex_);
    return static_cast<int>(std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.playing; }));
}

namespace {

// Adds one sound into the mix, linear between neighbouring source frames (the last
// frame holds). Returns the position after the block; at or past `count` frames the
// sound is over.
template <int Channels>
std::uint64_t mixOne(const std::int16_t* src, std::size_t count, std::uint64_t pos, std::uint64_t step, float gain,
                     float* mix, int frames) {
    // Positions are 32.32 fixed point, whole frames above and the fraction below. With mono source
    // frames 100 and 200 and a step of half a frame, the values before gain are 100, 150, 200 and
    // 200, and position 2.0 is returned.
    constexpr float kFraction = 1.0f / 4294967296.0f;
    const std::uint64_t end = static_cast<std::uint64_t>(count) << 32;
    const std::uint64_t lastPair = static_cast<std::uint64_t>(count - 1) << 32;
    int j = 0;
    // Stopping at lastPair keeps the read of frame i + 1 inside the source. count must be at least
    // 1, which addSound ensures.
    for (; j < frames && pos < lastPair; ++j, pos += step) {
        const std::size_t i = static_cast<std::size_t>(pos >> 32);
        const float t = static_cast<float>(static_cast<std::uint32_t>(pos)) * kFraction;
        const std::int16_t* a = src + i * Channels;
        const float left = a[0] + (a[Channels] - a[0]) * t;
        const float right = Channels == 2 ? a[1] + (a[Channels + 1] - a[1]) * t : left;
        mix[2 * j] += left * gain;
        mix[2 * j + 1] += right * gain;
    }
    const std::int16_t* last = src + (count - 1) * Channels;
    for (; j < frames && pos < end; ++j, pos += step) {
        mix[2 * j] += last[0] * gain;
        mix[2 * j + 1] += last[Channels - 1] * gain;
    }
    return pos;
}

}  // namespace

void AudioMixer::mixVoices(float* mix, int frames) {
    std::lock_guard lock(voicesMutex_);
    for (Voice& v : voices_) {
        if (!v.playing) continue;
        // A playing voice has a sound: play needs a live voice and removeSound resets the whole
        // entry.
        const PcmSound& s = *v.sound;
        const std::size_t count = s.frames();
        const double ratio = static_cast<double>(s.sampleRate) * v.pitch / kOutputRate;
        // A sound at half the output rate with pitch 1 gives ratio 0.5 and step 2147483648. Worked
        // out per block, so a pitch change is heard from the next one.
        const auto step = static_cast<std::uint64_t>(std::llround(ratio * 4294967296.0));
        const float gain = v.volume * kSampleScale;
        const std::uint64_t pos = s.channels == 2
                                      ? mixOne<2>(s.samples.data(), count, v.position, step, gain, mix, frames)
                                      : mixOne<1>(s.samples.data(), count, v.position, step, gain, mix, frames);
        if ((pos >> 32) >= count) {
            v.playing = false;
            v.position = 0;
        } else {
            v.position = pos;
        }
    }
}

void AudioMixer::render(std::int16_t* out, int frames) {
    if (!out || frames <= 0) return;
    int done = 0;
    while (done < frames) {
        // 1000 frames with a limit of 512 are made as 512 and then 488.
        const int n = std::min(frames - done, limits_.streamBufferFrames);
        float* mix = mix_.data();
        std::fill(mix, mix + 2 * n, 0.0f);
        {
            // Held while the callback runs, so the callback must not call this mixer's stream
            // functions.
            std::lock_guard lock(streamMutex_);
            if (streamPlaying_ && stream_) {
                // The stream's own block size bounds each call.
                for (int offset = 0; offset < n;) {
                    const int m = std::min(n - offset, streamFrames_);
                    std::int16_t* block = streamBlock_.data();
                    // Frames the callback leaves unwritten come out silent.
                    std::fill(block, block + 2 * m, std::int16_t{0});
                    stream_(block, m);
                    for (int i = 0; i < 2 * m; ++i) mix[2 * offset + i] += block[i] * kSampleScale;
                    offset += m;
                }
            }
        }
        mixVoices(mix, n);
        const float master = master_.load(std::memory_order_relaxed) * 32768.0f;
        std::int16_t* dst = out + 2 * static_cast<std::size_t>(done);
        for (int i = 0; i < 2 * n; ++i) {
            // Clamped before the cast, since converting an out-of-range value is undefined. The
            // top value stays in range after rounding: 32767.5 truncates to 32767.
            const float v = std::clamp(mix[i] * master, -32768.0f, 32767.0f);
            // Round half away from zero; in double the half is added exactly (roundf
            // is a library call per sample).
            dst[i] = static_cast<std::int16_t>(static_cast<int>(static_cast<double>(v) + (v < 0 ? -0.5 : 0.5)));
        }
        done += n;
    }
    {
        std::lock_guard lock(renderCountMutex_);
        ++renders_;
    }
    renderEnded_.notify_all();
}

std::uint64_t AudioMixer::renderCount() const {
    std::lock_guard lock(renderCountMutex_);
    return renders_;
}

// Returns the newer count, or seen unchanged on a timeout. Comparing counts, not just waiting for
// a wake-up, means a render that ended before this call is not missed.
std::uint64_t AudioMixer::awaitRenderAfter(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(renderCountMutex_);
    renderEnded_.wait_until(lock, deadline, [&] { return renders_ > seen; });
    return renders_ > seen ? renders_ : seen;
}

}  // namespace kiln::platform
