/*
 * Drives a mixer either from the audio device's stream callback or from a thread that mixes into
 * nothing at real-time pace. The choice is made once in start and kept in mode_, which tells the
 * destructor whether there is a device stream to stop. The free functions at the end forward to
 * the process's instances.
 */
#include "native_audio_output.h"

#include <chrono>
#include <cstdio>

#include "movie_sample_queue.h"
#include "native_audio_mixer.h"
#include "platform/audio_device.h"
#include "platform/process.h"
#include "runtime_paths.h"

NativeAudioOutput& NativeAudioOutput::instance() {
  // What the mix reads through outlives the output: statics constructed
  // before it are destroyed after it, so its thread is joined first.
  (void)runtimePaths();
  kiln::platform::AudioDevice& device = kiln::platform::AudioDevice::processDefault();
  static NativeAudioOutput output(NativeAudioMixer::instance(), device);
  return output;
}

NativeAudioOutput::NativeAudioOutput(NativeAudioMixer& mixer, kiln::platform::AudioDevice& device)
    : mixer_(mixer), device_(device) {}

NativeAudioOutput::~NativeAudioOutput() {
  {
    // Set under the mutex so that the silent thread cannot test the flag, miss the wake-up and
    // then wait.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopWake_.notify_all();
  if (silent_.joinable()) silent_.join();
  if (mode_.load() == Mode::Device) device_.stopStream();
}

void NativeAudioOutput::start() {
  std::call_once(started_, [this] {
    // A device that is ready but refuses the stream also falls through to the silent thread.
    if (device_.isReady() &&
        device_.startStream([this](int16_t* frames, int count) { mixer_.mix(frames, count); },
                            kStreamBufferFrames)) {
      mode_.store(Mode::Device);
      std::fprintf(stderr, "[cri] native ADX output at %u Hz\n", 48000u);
      return;
    }
    mode_.store(Mode::Silent);
    silent_ = std::thread([this] { runSilently(); });
    std::fprintf(stderr, "[cri] no audio device: ADX streams advance silently\n");
  });
}

void NativeAudioOutput::runSilently() {
  kiln::platform::setCurrentThreadName("SilentMix");
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopping_) {
    // The mix runs unlocked, so the destructor can set the flag while one is in progress.
    lock.unlock();
    mixer_.mix(nullptr, kSilentBlockFrames);
    // Counted from the previous deadline, not from the present time, so the time spent mixing does
    // not add up to drift.
    next += std::chrono::milliseconds(10);
    lock.lock();
    // A deadline already passed does not wait: the thread catches up.
    stopWake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

void startAudioOutput() { NativeAudioOutput::instance().start(); }

void mixAudio(int16_t* destination, int frames) { NativeAudioMixer::instance().mix(destination, frames); }

void audioStreamCallback(int16_t* buffer, int frames) { mixAudio(buffer, frames); }

void mixMovieAudio(float* mix, int frames) {
  if (frames > 0) MovieSampleQueue::instance().mixInto(mix, size_t(frames));
}
