/*
 * Plays one movie at a time with a decoder thread on one side and the game thread on the other.
 * The decoder calls streamInfo(), picture() and sound(), which fill the frame deque and the sample
 * queue and block while these are full enough. The game thread polls takeDuePicture(), which
 * compares picture times with the movie clock, and then reports a picture it used through
 * delivered(). The condition variable wake_ serves both directions, so each wait checks its own
 * condition again after waking. The destructor stops the decoder before the members go away.
 */
#include "movie_player.h"

#include <cmath>
#include <cstdio>

#include "movie_sample_queue.h"
#include "platform/process.h"

namespace {

constexpr size_t kPicturesAhead = 6;
constexpr size_t kPicturesAheadWithSound = 120;
// Both limits count single int16 values, two per stereo frame, so queuedFrames() is doubled before
// comparing: 24000 values are 12000 frames, or 0.25 s at 48000 Hz.
constexpr size_t kSoundValuesWanted = 24000;  // a quarter second of stereo
constexpr size_t kSoundValuesMost = 96000;    // one second
constexpr auto kStartWait = std::chrono::seconds(2);
constexpr auto kPictureRoomWait = std::chrono::milliseconds(5);
constexpr auto kSoundRoomWait = std::chrono::milliseconds(10);

}  // namespace

MoviePlayer::MoviePlayer(MoviePlayerLinks links) : links_(std::move(links)) {}

MoviePlayer::~MoviePlayer() { stop(); }

int64_t MoviePlayer::now() const {
  if (links_.nowNs) return links_.nowNs();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MoviePlayer::steadySeconds() const { return double(now() - startNs_) / 1e9; }

bool MoviePlayer::start(uint64_t offset, uint32_t size, const std::string& label) {
  // The previous decoder must be joined first, since assigning to a std::thread that is still
  // joinable ends the process.
  stop();
  picturesDelivered_ = 0;
  lastPts_ = 0.0;
  paused_ = false;
  pausedTotal_ = 0.0;
  state_ = kStarting;
  // Emptied before the decoder runs, so the sound it queues before the
  // stream information reaches this thread belongs to this play and stays.
  if (links_.samples) links_.samples->clear();
  double frameRate = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frameRate = frameRate_;
  }
  decoder_ = std::thread(&MoviePlayer::decode, this, MovieStreamRange{offset, size}, frameRate);

  std::unique_lock<std::mutex> lock(mutex_);
  // A timeout is not a failure: the play goes on as silent, and takeDuePicture() starts the sound
  // clock if the information arrives later.
  wake_.wait_until(lock, std::chrono::steady_clock::now() + kStartWait, [this] { return infoReady_ || failed_; });
  if (failed_) {
    state_ = kError;
    return false;
  }
  const bool sound = hasSound_;
  const int width = width_;
  const int height = height_;
  lock.unlock();
  if (sound) {
    if (links_.startAudio) links_.startAudio();
    if (links_.samples) links_.samples->restartClock();
    soundClock_ = true;
  }
  startNs_ = now();
  state_ = kPlaying;
  std::fprintf(stderr, "[movie] start %s (%dx%d)\n", label.c_str(), width, height);
  return true;
}

void MoviePlayer::stop() {
  stopRequest_.store(true);
  {
    // Notifying under the mutex keeps the wake-up from falling between a decoder's check of
    // stopRequest_ and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }
  if (decoder_.joinable()) decoder_.join();
  stopRequest_.store(false);
  // soundClock_ also covers a play whose hasSound_ was cleared by soundLost(), so its queued
  // samples are still thrown away below.
  bool hadSound = soundClock_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    infoReady_ = ended_ = failed_ = atRest_ = false;
    hadSound = hadSound || hasSound_;
    hasSound_ = false;
  }
  state_ = kIdle;
  if (hadSound && links_.samples) {
    links_.samples->setMixing(false);
    links_.samples->clear();
  }
  soundClock_ = false;
}

void MoviePlayer::pause(bool request) {
  // Repeating a request must change nothing, or a second pause would overwrite pauseMoment_.
  // Pausing at 10 s and resuming at 14 s adds 4 to pausedTotal_, so the silent clock goes on from
  // 10.
  if (paused_ == request) return;
  const double s = steadySeconds();
  if (request) {
    pauseMoment_ = s;
  } else {
    pausedTotal_ += s - pauseMoment_;
  }
  paused_ = request;
  // The sound, and with it the clock, stands still while paused.
  if (hasSound() && links_.samples) links_.samples->setMixing(!paused_);
}

std::optional<MovieFrameRecord> MoviePlayer::takeDuePicture() {
  const bool sound = hasSound();
  if (sound && !soundClock_) {
    // The sound showed up after the start (its information came late): its
    // clock starts now, or the movie would wait on frames never played.
    if (links_.startAudio) links_.startAudio();
    if (links_.samples) links_.samples->restartClock();
    soundClock_ = true;
  }
  const double t =
      sound && links_.samples ? double(links_.samples->playedFrames()) / 48000.0 : steadySeconds() - pausedTotal_;
  std::optional<MovieFrameRecord> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double window = 0.5 / frameRate_;
    // Each further due picture replaces the one taken before it. At 25 fps the window is 0.02 s:
    // with t = 0.11 and pictures at 0.04, 0.08, 0.12 and 0.16 queued, 0.12 is returned, two are
    // dropped and 0.16 stays.
    while (!frames_.empty() && frames_.front().pts <= t + window) {
      taken = std::move(frames_.front());
      frames_.pop_front();
    }
    atRest_ = false;
    wake_.notify_all();  // the decoder may be waiting for room
    // The end is reported only by a call that takes nothing, so the last picture is still returned
    // in the playing state. A decoder failure after delivered pictures counts as a normal end.
    if (!taken && frames_.empty() && ended_) {
      state_ = failed_ && picturesDelivered_ == 0 ? kError : kEnded;
      if (links_.log) std::fprintf(stderr, "[movie] play end after %u pictures\n", picturesDelivered_);
    }
  }
  // The first picture of a silent movie is due at once: the clock is
  // aligned to it.
  if (taken && picturesDelivered_ == 0 && !sound) startNs_ = now() - std::llround(taken->pts * 1e9);
  return taken;
}

void MoviePlayer::delivered(double pts) {
  ++picturesDelivered_;
  lastPts_ = pts;
}

int MoviePlayer::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_;
}

int MoviePlayer::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return height_;
}

double MoviePlayer::frameRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frameRate_;
}

bool MoviePlayer::hasSound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasSound_;
}

size_t MoviePlayer::queuedPictures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

bool MoviePlayer::waitForDecoderAtRest(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_for(lock, timeout, [this] { return atRest_ || ended_; });
}

void MoviePlayer::decode(MovieStreamRange range, double frameRate) {
  kiln::platform::setCurrentThreadName("MovieDecode");
  std::string reason;
  const bool ok = runMovieDecoder(links_.source, range, frameRate, *this, reason);
  if (!ok) std::fprintf(stderr, "[movie] %s\n", reason.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  failed_ = !ok;
  wake_.notify_all();
}

void MoviePlayer::streamInfo(int width, int height, double frameRate, bool hasSound) {
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = width;
  height_ = height;
  // An unknown rate keeps the earlier value, so frameRate_ stays positive for the division in
  // takeDuePicture().
  if (frameRate > 0.0) frameRate_ = frameRate;
  hasSound_ = hasSound;
  infoReady_ = true;
  wake_.notify_all();
  if (links_.log) {
    std::fprintf(stderr, "[movie] %dx%d %.2f fps%s\n", width, height, frameRate_,
                 hasSound ? ", with ADX sound" : ", no sound");
  }
}

bool MoviePlayer::picture(double pts, int width, int height, std::vector<uint8_t> rgba) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequest_.load()) {
    if (frames_.size() < kPicturesAhead) break;
    // The sample mutex inside the player mutex: the one order of the two.
    if (frames_.size() < kPicturesAheadWithSound && hasSound_ && links_.samples &&
        links_.samples->queuedFrames() * 2 < kSoundValuesWanted) {
      break;
    }
    atRest_ = true;
    wake_.notify_all();
    // The wait is timed because a draining sample queue does not notify wake_.
    wake_.wait_for(lock, kPictureRoomWait);
  }
  atRest_ = false;
  if (stopRequest_.load()) return false;
  frames_.push_back(MovieFrameRecord{pts, width, height, std::move(rgba)});
  wake_.notify_all();
  return true;
}

void MoviePlayer::sound(const int16_t* interleaved, size_t frames) {
  if (!links_.samples) return;
  while (!stopRequest_.load() && links_.samples->queuedFrames() * 2 >= kSoundValuesMost) {
    std::unique_lock<std::mutex> lock(mutex_);
    atRest_ = true;
    wake_.notify_all();
    wake_.wait_for(lock, kSoundRoomWait, [this] { return stopRequest_.load(); });
    atRest_ = false;
  }
  // Samples appended after a stop request do no harm to the next play, as start() empties the
  // queue again.
  links_.samples->append(interleaved, frames);
}

void MoviePlayer::soundLost() {
  std::lock_guard<std::mutex> lock(mutex_);
  hasSound_ = false;
}
