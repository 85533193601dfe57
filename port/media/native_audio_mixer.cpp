/*
 * Sums sound effects, movie sound and ADX streams into one float buffer, converts the sum to 16
 * bits and passes it to the destination, the recording and a counter that waiting threads watch.
 * Clamping comes after all three sources are added, so the order of the sources does not decide
 * which one gets clipped. Stream positions, phases and states live in the players' slots and move
 * here under the players' mutex, whether or not there is a destination.
 */
#include "native_audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "adxt_stream_players.h"
#include "movie_sample_queue.h"

namespace {

constexpr float kSampleScale = 1.0f / 32768.0f;

bool noAdxFromEnv() {
  const char* v = std::getenv("BMQAC_NOADX");
  return v && v[0] == '1';
}

int mixWavSecondsFromEnv() {
  const char* v = std::getenv("BMQAC_MIXWAV");
  if (!v) return 0;
  const long n = std::strtol(v, nullptr, 10);
  // Text without digits parses as 0 and a negative number is raised to 0, the same result as an
  // unset variable. The upper bound keeps the cast in range where long is wider than int.
  return static_cast<int>(std::clamp<long>(n, 0, std::numeric_limits<int>::max()));
}

// Output value of one mixed value: clamped to [-1, 1], scaled by 32767 and
// truncated, so -32768 never appears.
int16_t toPcm16(float v) { return static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f); }

}  // namespace

NativeAudioMixer& NativeAudioMixer::instance() {
  // Never destroyed: the audio thread may still mix while the process ends.
  static NativeAudioMixer* mixer = new NativeAudioMixer(AdxtPlayers::instance(), MovieSampleQueue::instance());
  return *mixer;
}

NativeAudioMixer::NativeAudioMixer(AdxtPlayers& players, MovieSampleQueue& movie, NativeAudioMixOptions options)
    : players_(players), movie_(movie), options_(std::move(options)) {}

void NativeAudioMixer::readSwitchesOnce() {
  if (switchesRead_) return;
  switchesRead_ = true;
  silenceAdx_ = options_.silenceAdx ? *options_.silenceAdx : noAdxFromEnv();
  dump_.configure(options_.dumpSeconds ? *options_.dumpSeconds : mixWavSecondsFromEnv(), options_.dumpPath);
}

void NativeAudioMixer::mix(int16_t* destination, int frames) {
  if (frames <= 0) return;
  readSwitchesOnce();
  const size_t values = size_t(frames) * 2;
  // The sources add into this buffer, so it has to start at zero on each call.
  buffer_.assign(values, 0.0f);
  // One load serves both the test and the call, so a store from another thread cannot change the
  // pointer in between.
  if (SoundEffectMixer effects = soundEffects_.load()) effects(buffer_.data(), frames);
  movie_.mixInto(buffer_.data(), size_t(frames));
  mixStreams(buffer_.data(), frames);

  output_.resize(values);
  std::transform(buffer_.begin(), buffer_.end(), output_.begin(), toPcm16);
  if (destination) std::copy(output_.begin(), output_.end(), destination);
  dump_.write(output_.data(), uint32_t(frames));
  {
    std::lock_guard<std::mutex> lock(mixCountMutex_);
    // Counted after the streams have moved and the output is written, so a waiter that sees the
    // new number finds this mix's effects in place.
    ++mixes_;
  }
  mixEnded_.notify_all();
}

uint64_t NativeAudioMixer::mixCount() const {
  std::lock_guard<std::mutex> lock(mixCountMutex_);
  return mixes_;
}

uint64_t NativeAudioMixer::awaitMixAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mixCountMutex_);
  mixEnded_.wait_until(lock, deadline, [&] { return mixes_ > seen; });
  return mixes_ > seen ? mixes_ : seen;
}

void NativeAudioMixer::mixStreams(float* mix, int frames) {
  std::lock_guard<std::mutex> lock(players_.mutex());
  for (uint32_t s = 0; s < AdxtPlayers::kSlots; ++s) {
    AdxtSlot& slot = players_.slotLocked(s);
    if (!slot.used || slot.state != AdxtSlot::kPlaying) continue;
    // A silenced stream still decodes, advances, loops and ends; it just adds zeros.
    const float g = silenceAdx_ ? 0.0f : slot.gain;
    const double step = double(slot.sampleRate) / double(kOutputRate);
    const uint32_t limit = slot.loop ? slot.loopEnd : slot.totalSamples;
    for (int j = 0; j < frames; ++j) {
      if (slot.position >= limit) {
        if (!slot.loop) {
          slot.state = AdxtSlot::kEnded;
          break;
        }
        // A fast stream may have jumped past the limit; the overshoot is dropped and the loop
        // begins exactly at loopStart.
        slot.position = slot.loopStart;
      }
      if (!players_.decodeBlock(slot, slot.position / kAdxSamplesPerFrame)) {
        slot.state = AdxtSlot::kEnded;
        break;
      }
      const uint32_t i = slot.position % kAdxSamplesPerFrame;
      const int16_t left = slot.decoded[i * slot.channels];
      const int16_t right = slot.channels == 2 ? slot.decoded[i * 2 + 1] : left;
      mix[2 * j] += left * kSampleScale * g;
      mix[2 * j + 1] += right * kSampleScale * g;
      // At 24000 Hz the step is 0.5, so each sample frame is held for two output frames; at 96000
      // Hz it is 2.0 and every second one is skipped.
      slot.phase += step;
      if (slot.phase >= 1.0) {
        // Taking the whole part at once is exact, as repeated subtraction of
        // 1 would be, and a fast stream costs no more per frame.
        const double whole = std::floor(slot.phase);
        slot.phase -= whole;
        const uint64_t next = uint64_t(slot.position) + uint64_t(whole);
        // Saturates instead of wrapping to a low position: the largest value is at or above any
        // limit, so the next check ends or loops the stream.
        slot.position = static_cast<uint32_t>(std::min<uint64_t>(next, std::numeric_limits<uint32_t>::max()));
      }
    }
  }
}
