// Movie sound on its way to the mixer: interleaved 16-bit stereo at 48 kHz,
// appended by the movie decoders and taken from the front by the mixer. The
// count of frames taken is the movie players' clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class MovieSampleQueue {
 public:
  // The process's queue.
  static MovieSampleQueue& instance();

  MovieSampleQueue() = default;
  MovieSampleQueue(const MovieSampleQueue&) = delete;
  MovieSampleQueue& operator=(const MovieSampleQueue&) = delete;

  // Appends whole stereo frames (2 x frames values).
  void append(const int16_t* interleaved, size_t frames);
  void clear();
  size_t queuedFrames() const;

  // Adds up to `frames` queued frames into a float mix of interleaved stereo
  // (2 x frames values) and takes them off the queue; frames past what is
  // queued get nothing. Does nothing while mixing is off.
  void mixInto(float* mix, size_t frames);

  // Set by the movie players without a lock.
  void setMixing(bool on) { mixing_.store(on); }
  bool mixing() const { return mixing_.load(); }
  void setGain(float gain) { gain_.store(gain); }
  float gain() const { return gain_.load(); }
  uint64_t playedFrames() const { return playedFrames_.load(); }
  void resetPlayedFrames() { playedFrames_.store(0); }
  // A movie's sound clock starts: under the movie-sample mutex, played
  // frames back to 0 and mixing on, so the mixer never counts frames of the
  // old clock into the new one. What is queued stays.
  void restartClock();

  // The movie-sample mutex: the movie players take theirs first.
  std::mutex& mutex() const { return mutex_; }

 private:
  mutable std::mutex mutex_;
  std::deque<int16_t> samples_;
  std::atomic<bool> mixing_{false};
  std::atomic<float> gain_{1.0f};
  std::atomic<uint64_t> playedFrames_{0};
};

// The process's queue (the name the movie players use).
inline MovieSampleQueue& movieSampleQueue() { return MovieSampleQueue::instance(); }
