/*
 * Holds decoded movie sound between the decoders that append it and the mixer that takes it, with
 * one mutex guarding the deque while the switch, gain and clock are atomics.
 */
#include "movie_sample_queue.h"

#include <algorithm>

MovieSampleQueue& MovieSampleQueue::instance() {
  // Never destroyed: the audio thread may still mix while the process ends.
  static MovieSampleQueue* queue = new MovieSampleQueue();
  return *queue;
}

void MovieSampleQueue::append(const int16_t* interleaved, size_t frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.insert(samples_.end(), interleaved, interleaved + 2 * frames);
}

void MovieSampleQueue::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.clear();
}

size_t MovieSampleQueue::queuedFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_.size() / 2;
}

void MovieSampleQueue::mixInto(float* mix, size_t frames) {
  if (!mixing_.load()) return;
  // Dividing by 32768 brings samples into -1 to 1 before the gain: -16384 at gain 1 adds -0.5.
  const float g = gain_.load() * (1.0f / 32768.0f);
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t k = std::min(frames, samples_.size() / 2);
  for (size_t i = 0; i < k; ++i) {
    mix[2 * i] += samples_[2 * i] * g;
    mix[2 * i + 1] += samples_[2 * i + 1] * g;
  }
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(2 * k));
  // Only frames really taken count, so with 480 asked and 200 queued the clock moves by 200.
  playedFrames_.fetch_add(k);
}

void MovieSampleQueue::restartClock() {
  std::lock_guard<std::mutex> lock(mutex_);
  playedFrames_.store(0);
  mixing_.store(true);
}
