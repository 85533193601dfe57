// Frame pacing: off (the window's 60 frames per second limiter), even 60 (the
// pacer waits for fixed 1/60 s deadlines itself) or even 30 (the presentation
// waits until the game has finished a new frame and the vertical-blank count
// has moved, so every game frame stays on screen for the same time). The mode
// is read at every call, so a menu or environment change re-anchors at once.
//
// Main thread: pacerTick runs last in each pass of the run loop, pace30Wait
// first in the presentation. The clock is injectable; tests run a fake one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Steady time, sleeps and the spin hint.
class PacingClock {
 public:
  virtual ~PacingClock() = default;
  virtual int64_t nowNs() = 0;
  virtual void sleepUntilNs(int64_t deadline) = 0;
  virtual void pause() = 0;
};

// CLOCK_MONOTONIC, clock_nanosleep to absolute deadlines, the pause hint.
class SteadyPacingClock : public PacingClock {
 public:
  int64_t nowNs() override;
  void sleepUntilNs(int64_t deadline) override;
  void pause() override;
};

struct FramePacerLinks {
  PacingClock* clock = nullptr;
  std::function<int32_t()> paceSetting;                  // 0, 30 or 60
  std::function<void(int framesPerSecond)> setTargetRate;  // the window's limiter; 0: none
  const std::atomic<uint64_t>* gameFrames = nullptr;       // the guest's double-buffer swaps
  std::function<void(const char* kind, uint32_t a)> logEvent;  // the frame log's "pace" events
};

class FramePacer {
 public:
  static constexpr int64_t kFrameNs = 16'666'666;
  static constexpr int64_t kSleepWhileAboveNs = 1'500'000;
  static constexpr int64_t kSleepStepNs = 1'000'000;
  static constexpr int64_t kPace30PollNs = 250'000;
  static constexpr int64_t kPace30LimitNs = 100'000'000;

  explicit FramePacer(FramePacerLinks links);

  void pacerTick();
  void pace30Wait();
  // The vertical-blank count the even-30 wait follows (the entry's runtime);
  // without one the wait does nothing.
  void setVblankSource(std::function<uint64_t()> vblankCount) { vblankCount_ = std::move(vblankCount); }

 private:
  FramePacerLinks links_;
  std::function<uint64_t()> vblankCount_;
  int32_t lastPace_ = -1;  // the first call always counts as a change
  int64_t anchorNs_ = 0;
  int64_t deadlines_ = 0;
  bool pace30Started_ = false;
  uint64_t pace30Vblank_ = 0;
  uint64_t pace30Frame_ = 0;
};
