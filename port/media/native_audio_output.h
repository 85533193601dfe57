// Where the mix goes: the audio device's one stream when a device is ready at
// the start, otherwise a thread of ours that mixes 480 frames every 10 ms and
// drops them, so that streams, sequences and the movie clock keep real time
// either way. The output starts once, at the first stream-player creation or
// sound-effect command, and runs until the process ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kiln::platform {
class AudioDevice;
}
class NativeAudioMixer;

class NativeAudioOutput {
 public:
  static constexpr int kStreamBufferFrames = 2048;
  static constexpr int kSilentBlockFrames = 480;  // 10 ms at 48 kHz

  enum class Mode { NotStarted, Device, Silent };

  // The process's output: the process mixer into the process audio device.
  static NativeAudioOutput& instance();

  NativeAudioOutput(NativeAudioMixer& mixer, kiln::platform::AudioDevice& device);
  // Stops and joins the silent thread and takes the mix off the device.
  ~NativeAudioOutput();
  NativeAudioOutput(const NativeAudioOutput&) = delete;
  NativeAudioOutput& operator=(const NativeAudioOutput&) = delete;

  // Starts the output unless it has started; a second caller meanwhile waits
  // for the first to finish.
  void start();
  Mode mode() const { return mode_.load(); }

 private:
  void runSilently();

  NativeAudioMixer& mixer_;
  kiln::platform::AudioDevice& device_;
  std::once_flag started_;
  std::atomic<Mode> mode_{Mode::NotStarted};

  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  std::thread silent_;
};

// The process output's entry points.
void startAudioOutput();
// Mixes frames stereo frames of the process mixer, into the destination when
// there is one.
void mixAudio(int16_t* destination, int frames);
// The audio device's stream callback.
void audioStreamCallback(int16_t* buffer, int frames);
// Adds queued movie sound of the process queue into a float mix.
void mixMovieAudio(float* mix, int frames);
