/*
 * Owns the SDL playback device that pulls sound from one mixer, and hands out movable handles to
 * sounds held there. Opening starts SDL's callback and a watcher thread; when the device is lost,
 * the watcher takes over the callback's job and renders into a throwaway buffer, so the mixer runs
 * on. Device state is shared under mutex_, while sound and stream calls go to the mixer, which has
 * its own locks.
 */
#include "platform/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace kiln::platform {

// The source is left with a null mixer and id 0, so a voice has one owner and is not removed
// twice.
Sound::Sound(Sound&& other) noexcept
    : mixer_(std::exchange(other.mixer_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Sound& Sound::operator=(Sound&& other) noexcept {
    if (this != &other) {
        // The voice held so far must go before its id is overwritten, or its slot would stay
        // taken.
        release();
        mixer_ = std::exchange(other.mixer_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Sound::play() { if (valid()) mixer_->play(id_); }
void Sound::stop() { if (valid()) mixer_->stop(id_); }
bool Sound::isPlaying() const { return valid() && mixer_->isPlaying(id_); }
void Sound::setVolume(float volume) { if (valid()) mixer_->setVolume(id_, volume); }
void Sound::setPitch(float pitch) { if (valid()) mixer_->setPitch(id_, pitch); }

void Sound::release() {
    if (valid()) mixer_->removeSound(id_);
    mixer_ = nullptr;
    id_ = 0;
}

AudioDevice& AudioDevice::processDefault() {
    static AudioDevice device;
    return device;
}

AudioDevice::AudioDevice() = default;

AudioDevice::~AudioDevice() { close(); }

void AudioDevice::sdlCallback(void* user, std::uint8_t* stream, int length) {
    auto* self = static_cast<AudioDevice*>(user);
    // length counts bytes, and a frame is one 16-bit sample per channel: 4096 bytes in stereo are
    // 1024 frames.
    self->mixer_.render(reinterpret_cast<std::int16_t*>(stream), length / (2 * kOutputChannels));
}

bool AudioDevice::open(const AudioDeviceOptions& options) {
    // Joins an old watcher first, since assigning over a joinable std::thread ends the process. It
    // has to come before the lock, which close() takes itself.
    close();
    std::lock_guard lock(mutex_);
    // SDL would otherwise take over SIGINT and SIGTERM for its event queue, which we do not run.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[audio] no audio device (%s): running silent\n", SDL_GetError());
        status_ = AudioStatus::Silent;
        return false;
    }
    subsystemUp_ = true;
    SDL_AudioSpec want{};
    want.freq = kOutputRate;
    want.format = AUDIO_S16SYS;
    want.channels = kOutputChannels;
    want.samples = static_cast<Uint16>(std::clamp(options.periodFrames, 64, 8192));
    want.callback = &AudioDevice::sdlCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No format changes allowed: SDL converts to whatever the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        std::fprintf(stderr, "[audio] no audio device (%s): running silent\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystemUp_ = false;
        status_ = AudioStatus::Silent;
        return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    driver_ = driver ? driver : "";
    status_ = AudioStatus::Playing;
    stopWatcher_ = false;
    simulatedLoss_ = false;
    SDL_PauseAudioDevice(device_, 0);
    watcher_ = std::thread([this] { watch(); });
    return true;
}

void AudioDevice::close() {
    {
        std::lock_guard lock(mutex_);
        stopWatcher_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, because the watcher needs mutex_ to see stopWatcher_ and leave.
    // After this it can no longer touch device_.
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard lock(mutex_);
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (subsystemUp_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystemUp_ = false;
    }
    // Only the stream is dropped here; loaded sounds keep their voices in the mixer across a close
    // and reopen.
    mixer_.clearStream();
    status_ = AudioStatus::Closed;
    driver_.clear();
}

bool AudioDevice::isReady() const {
    std::lock_guard lock(mutex_);
    // Lost counts as ready because the mixer is still being rendered, only not heard.
    return status_ == AudioStatus::Playing || status_ == AudioStatus::Lost;
}

AudioStatus AudioDevice::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string AudioDevice::driverName() const {
    std::lock_guard lock(mutex_);
    return driver_;
}

bool AudioDevice::startStream(AudioStreamCallback callback, int bufferFrames) {
    if (!isReady() || !callback) return false;
    // setStream leaves the stream paused, so playStream has to follow.
    mixer_.setStream(std::move(callback), bufferFrames);
    mixer_.playStream();
    return true;
}

void AudioDevice::stopStream() { mixer_.clearStream(); }

Sound AudioDevice::loadSound(const std::uint8_t* wav, std::size_t size) {
    if (!isReady()) return {};
    std::string error;
    std::optional<PcmSound> pcm = decodeWavImage(wav, size, &error);
    if (!pcm) {
        std::fprintf(stderr, "[audio] sound not loaded: %s\n", error.c_str());
        return {};
    }
    return loadSound(std::move(*pcm));
}

Sound AudioDevice::loadSound(PcmSound pcm) {
    if (!isReady() || pcm.frames() == 0) return {};
    const AudioMixer::SoundId id = mixer_.addSound(std::make_shared<const PcmSound>(std::move(pcm)));
    if (id == 0) {
        std::fprintf(stderr, "[audio] sound not loaded: every voice is taken\n");
        return {};
    }
    // The handle keeps a plain pointer to mixer_, so it must not outlive this device.
    return Sound(&mixer_, id);
}

void AudioDevice::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    // Ignored after a loss: resuming SDL then could put two threads into the mixer's render at
    // once.
    if (device_ != 0 && status_ == AudioStatus::Playing) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioDevice::simulateDeviceLoss() {
    {
        std::lock_guard lock(mutex_);
        simulatedLoss_ = true;
    }
    wake_.notify_all();
}

void AudioDevice::watch() {
    setCurrentThreadName("AudioWatch");
    std::unique_lock lock(mutex_);
    while (!stopWatcher_) {
        // Wakes early for close() or a simulated loss, otherwise polls every 100 ms. A spurious
        // wake only checks again.
        wake_.wait_for(lock, std::chrono::milliseconds(100));
        if (stopWatcher_) break;
        const bool lost = simulatedLoss_ || SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
        if (!lost) continue;
        status_ = AudioStatus::Lost;
        std::fprintf(stderr, "[audio] the audio device went away: sound continues silently\n");
        // Comes back only once stopWatcher_ is set, so the Lost status lasts until the device is
        // closed or reopened.
        pumpSilently(lock);
        break;
    }
}

void AudioDevice::pumpSilently(std::unique_lock<std::mutex>& lock) {
    // SDL no longer calls back after a loss; pull 10 ms at a time so everything
    // that counts on the audio clock keeps its pace.
    constexpr int kFrames = kOutputRate / 100;
    std::vector<std::int16_t> discard(static_cast<std::size_t>(kFrames) * kOutputChannels);
    if (device_ != 0) {
        lock.unlock();
        // A simulated loss leaves SDL running, so it is paused before this thread renders in its
        // place. device_ stays valid without the lock because close() joins this thread before
        // closing it.
        SDL_PauseAudioDevice(device_, 1);
        lock.lock();
    }
    auto next = std::chrono::steady_clock::now();
    while (!stopWatcher_) {
        lock.unlock();
        mixer_.render(discard.data(), kFrames);
        // Deadlines step from the start time, not from the end of each render, so a render that
        // takes 3 ms shortens the wait to 7 ms.
        next += std::chrono::milliseconds(10);
        lock.lock();
        wake_.wait_until(lock, next, [this] { return stopWatcher_; });
    }
}

}  // namespace kiln::platform
