#pragma once
// The audio output: one SDL audio device (SDL's audio subsystem only, no SDL
// window) at 48 kHz, stereo, signed 16-bit, fed by an AudioMixer from SDL's audio
// thread. When no device opens, the device reports the silent mode: isReady() is
// false, no stream runs and no sound loads, and the callers' own fallbacks apply.
// When an open device is lost later, a thread of ours keeps pulling the mix at the
// real-time rate so streams and sounds still advance, without sound.
//
// SDL_AUDIODRIVER picks the driver as usual ("disk" writes the output to
// SDL_DISKAUDIOFILE, "dummy" discards it).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio_mixer.h"
#include "platform/wav_image.h"

namespace kiln::platform {

enum class AudioStatus : std::uint8_t {
    Closed,  // not opened yet, or closed
    Silent,  // opening failed: no device
    Playing, // the device is running
    Lost,    // the device went away; the mix goes on without sound
};

class AudioDevice;

// A loaded sound. Releasing it (or destroying it) unloads it; a default-constructed
// or failed one answers every call harmlessly.
class Sound {
public:
    Sound() = default;
    Sound(Sound&& other) noexcept;
    Sound& operator=(Sound&& other) noexcept;
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;
    ~Sound() { release(); }

    bool valid() const { return mixer_ != nullptr && id_ != 0; }
    void play();
    void stop();
    bool isPlaying() const;
    void setVolume(float volume);
    void setPitch(float pitch);
    void release();

private:
    friend class AudioDevice;
    Sound(AudioMixer* mixer, AudioMixer::SoundId id) : mixer_(mixer), id_(id) {}
    AudioMixer* mixer_ = nullptr;
    AudioMixer::SoundId id_ = 0;
};

struct AudioDeviceOptions {
    int periodFrames = 1024;  // frames per SDL callback
};

class AudioDevice {
public:
    static AudioDevice& processDefault();

    AudioDevice();
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Opens the default device. False (and the silent mode) when there is none;
    // the message goes to the standard error stream.
    bool open(const AudioDeviceOptions& options = {});
    void close();
    bool isReady() const;
    AudioStatus status() const;
    std::string driverName() const;

    void setMasterVolume(float volume) { mixer_.setMasterVolume(volume); }
    float masterVolume() const { return mixer_.masterVolume(); }

    // The one stream: `callback` is pulled for at most `bufferFrames` frames at a
    // time. False in the silent mode.
    bool startStream(AudioStreamCallback callback, int bufferFrames = 2048);
    void stopStream();

    // Sounds from WAV images; invalid in the silent mode or for a bad image
    // (with a message).
    Sound loadSound(const std::uint8_t* wav, std::size_t size);
    Sound loadSound(PcmSound pcm);

    // Holds the output (silence) without closing the device; the mix does not advance.
    void setPaused(bool paused);

    AudioMixer& mixer() { return mixer_; }

    // Makes the device behave as if it had gone away (tests; SDL reports real losses).
    void simulateDeviceLoss();

private:
    void watch();
    void pumpSilently(std::unique_lock<std::mutex>& lock);
    static void sdlCallback(void* user, std::uint8_t* stream, int length);

    AudioMixer mixer_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread watcher_;
    bool stopWatcher_ = false;
    bool simulatedLoss_ = false;
    std::uint32_t device_ = 0;
    bool subsystemUp_ = false;
    AudioStatus status_ = AudioStatus::Closed;
    std::string driver_;
};

}  // namespace kiln::platform
