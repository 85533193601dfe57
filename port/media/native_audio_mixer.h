// The one mix of the port's own audio: sound effects, then movie sound, then
// the ADX streams, summed in float and written as 48 kHz interleaved 16-bit
// stereo. The streams are stepped here: each output frame holds the stream's
// current sample frame (no interpolation), and the position moves on by the
// stream's rate over 48000, looping or ending at its limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "mix_wav_dump.h"

class AdxtPlayers;
class MovieSampleQueue;

// Adds sound effects into a float mix of interleaved stereo; takes and
// releases the sound-effect mutex itself.
using SoundEffectMixer = void (*)(float* mix, int frames);

struct NativeAudioMixOptions {
  // Unset: read from the environment at the first mix (BMQAC_NOADX set and
  // beginning with "1"; BMQAC_MIXWAV as decimal seconds).
  std::optional<bool> silenceAdx;
  std::optional<int> dumpSeconds;
  std::filesystem::path dumpPath = "../out/mix.wav";
};

class NativeAudioMixer {
 public:
  static constexpr uint32_t kOutputRate = 48000;

  // The process's mixer over the process's players and movie queue.
  static NativeAudioMixer& instance();

  NativeAudioMixer(AdxtPlayers& players, MovieSampleQueue& movie, NativeAudioMixOptions options = {});
  NativeAudioMixer(const NativeAudioMixer&) = delete;
  NativeAudioMixer& operator=(const NativeAudioMixer&) = delete;

  // Set once by the sound-effect driver; null mixes none.
  void setSoundEffectMixer(SoundEffectMixer mixer) { soundEffects_.store(mixer); }

  // Mixes `frames` stereo frames; with a destination, writes them there
  // (frames x 4 bytes). Runs on one thread at a time: the audio device's or
  // the silent one.
  void mix(int16_t* destination, int frames);

  // The mix recording has its N seconds (false when none was asked for).
  bool dumpComplete() const { return dump_.complete(); }

  // The calls of mix so far. awaitMixAfter blocks until more than `seen`
  // have ended, or until the deadline: their count then, or `seen`. For
  // threads (tests) that wait on the streams, which only a mix moves.
  uint64_t mixCount() const;
  uint64_t awaitMixAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  void readSwitchesOnce();
  void mixStreams(float* mix, int frames);

  AdxtPlayers& players_;
  MovieSampleQueue& movie_;
  NativeAudioMixOptions options_;
  std::atomic<SoundEffectMixer> soundEffects_{nullptr};

  // Touched only by the mixing thread.
  bool switchesRead_ = false;
  bool silenceAdx_ = false;
  std::vector<float> buffer_;
  std::vector<int16_t> output_;
  MixWavDump dump_;

  mutable std::mutex mixCountMutex_;
  mutable std::condition_variable mixEnded_;
  uint64_t mixes_ = 0;  // under mixCountMutex_
};
