// One Sofdec movie player: a started player runs a decoder thread that
// queues RGBA pictures and feeds its sound to the movie sample queue; the
// game thread asks for the picture that is due by the movie clock, which is
// the sound's played frames when the movie has sound and a steady clock
// (minus paused time) when it has none.
//
// Threads and locks: start, stop, pause and the picture call run on the game
// thread. The decoder thread writes the stream information, the flags and
// the frame queue under the player mutex and waits there for room (at most
// 6 pictures ahead, or 120 while the movie has sound and less than a
// quarter second of it is queued); it takes the movie-sample mutex inside
// the player mutex, never the other way round. stop() asks the decoder to
// stop, wakes it and joins it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "movie_stream_decoder.h"

class MovieSampleQueue;

struct MovieFrameRecord {
  double pts = 0.0;  // seconds
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// What a player uses of the units around it.
struct MoviePlayerLinks {
  MovieByteSource source;               // the disc
  MovieSampleQueue* samples = nullptr;  // the movie sound's way to the mixer
  // The steady clock in nanoseconds; empty: std::chrono::steady_clock.
  std::function<int64_t()> nowNs;
  // Starts the audio output (a movie with sound needs the mixer running);
  // empty: none.
  std::function<void()> startAudio;
  bool log = false;  // the stream-information and play-end lines
};

class MoviePlayer : private MovieDecoderSink {
 public:
  enum State : int32_t { kIdle = 0, kStarting = 1, kPlaying = 2, kEnded = 3, kError = 4 };

  explicit MoviePlayer(MoviePlayerLinks links);
  ~MoviePlayer() override;
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // Starts a play of the byte range; waits up to 2 s for the stream's
  // information. False (state error) when the stream cannot be opened.
  bool start(uint64_t offset, uint32_t size, const std::string& label);
  void stop();
  void pause(bool paused);

  // The picture that is due now, the earlier due ones dropped; none when none
  // is due. Only for a playing, unpaused player. Moves the state to ended or
  // error once the decoder has ended and every picture has been taken.
  std::optional<MovieFrameRecord> takeDuePicture();
  // A delivered picture: the count and the last pts.
  void delivered(double pts);

  int32_t state() const { return state_; }
  void setState(int32_t s) { state_ = s; }
  bool paused() const { return paused_; }
  uint32_t picturesDelivered() const { return picturesDelivered_; }
  double lastPts() const { return lastPts_; }
  // Stream information (under the player mutex).
  int width() const;
  int height() const;
  double frameRate() const;
  bool hasSound() const;
  bool decoderRunning() const { return decoder_.joinable(); }

  // For tests: waits until the decoder is waiting for room or has ended,
  // which fixes what is queued; false when that took longer than `timeout`.
  bool waitForDecoderAtRest(std::chrono::milliseconds timeout);
  size_t queuedPictures() const;

 private:
  int64_t now() const;
  double steadySeconds() const;
  void decode(MovieStreamRange range, double frameRate);
  // MovieDecoderSink, on the decoder thread.
  void streamInfo(int width, int height, double frameRate, bool hasSound) override;
  bool picture(double pts, int width, int height, std::vector<uint8_t> rgba) override;
  void sound(const int16_t* interleaved, size_t frames) override;
  void soundLost() override;
  bool stopRequested() const override { return stopRequest_.load(); }

  const MoviePlayerLinks links_;

  std::thread decoder_;
  std::atomic<bool> stopRequest_{false};
  mutable std::mutex mutex_;  // the player mutex
  std::condition_variable wake_;

  // Under the player mutex.
  std::deque<MovieFrameRecord> frames_;
  bool ended_ = false;
  bool failed_ = false;
  bool hasSound_ = false;
  bool infoReady_ = false;
  bool atRest_ = false;
  int width_ = 0;
  int height_ = 0;
  double frameRate_ = 29.97;

  // Game thread only.
  int32_t state_ = kIdle;
  bool paused_ = false;
  bool soundClock_ = false;  // the sample queue's clock was started for this play
  int64_t startNs_ = 0;
  double pauseMoment_ = 0.0;
  double pausedTotal_ = 0.0;
  uint32_t picturesDelivered_ = 0;
  double lastPts_ = 0.0;
};
