/*
 * Holds the main thread back so that frames come at an even rate, by fixed deadlines at 60 or by
 * watching game frames and vertical blanks at 30. Each wait reads the setting for itself and
 * returns at once when another mode is chosen.
 */
#include "frame_pacer.h"

#include "platform/process.h"

int64_t SteadyPacingClock::nowNs() { return kiln::platform::steadyNanoseconds(); }
void SteadyPacingClock::sleepUntilNs(int64_t deadline) { kiln::platform::sleepUntil(deadline); }
void SteadyPacingClock::pause() { kiln::platform::cpuRelax(); }

FramePacer::FramePacer(FramePacerLinks links) : links_(std::move(links)) {}

void FramePacer::pacerTick() {
  PacingClock& clock = *links_.clock;
  const int32_t pace = links_.paceSetting ? links_.paceSetting() : 0;
  if (pace != lastPace_) {
    lastPace_ = pace;
    // clock_nanosleep needs no raised timer resolution for its 1 ms steps.
    if (links_.setTargetRate) links_.setTargetRate(pace == 0 ? 60 : 0);
    anchorNs_ = clock.nowNs();
    deadlines_ = 0;
    if (links_.logEvent) links_.logEvent("pace", uint32_t(pace));
  }
  if (pace != 60) return;
  ++deadlines_;
  // Counted from the anchor, not from the last wake-up, so small delays do not add up: the third
  // deadline is the anchor plus 49,999,998 ns.
  const int64_t deadline = anchorNs_ + deadlines_ * kFrameNs;
  int64_t now = clock.nowNs();
  if (now > deadline + kFrameNs) {
    // More than a whole frame late: start again from here instead of racing.
    anchorNs_ = now;
    deadlines_ = 0;
    return;
  }
  // Sleeps in 1 ms steps while more than 1.5 ms remain, then spins through the rest, because a
  // sleep may wake late.
  while (now + kSleepWhileAboveNs < deadline) {
    clock.sleepUntilNs(now + kSleepStepNs);
    now = clock.nowNs();
  }
  while (now < deadline) {
    clock.pause();
    now = clock.nowNs();
  }
}

void FramePacer::pace30Wait() {
  const int32_t pace = links_.paceSetting ? links_.paceSetting() : 0;
  if (pace != 30 || !vblankCount_) return;
  const auto frames = [this] { return links_.gameFrames ? links_.gameFrames->load(std::memory_order_relaxed) : 0; };
  if (!pace30Started_) {
    pace30Started_ = true;
    pace30Vblank_ = vblankCount_();
    pace30Frame_ = frames();
  }
  PacingClock& clock = *links_.clock;
  const int64_t start = clock.nowNs();
  for (;;) {
    const uint64_t vblank = vblankCount_();
    const bool newFrame = frames() != pace30Frame_ && vblank > pace30Vblank_;
    // If the last release was at blank 10, a new game frame lets go at 11 and a missing one at 12.
    if (newFrame || vblank >= pace30Vblank_ + 2) break;
    const int64_t now = clock.nowNs();
    // Keeps a stopped blank count from holding the main thread for more than about 100 ms.
    if (now - start >= kPace30LimitNs) break;
    clock.sleepUntilNs(now + kPace30PollNs);
  }
  pace30Vblank_ = vblankCount_();
  pace30Frame_ = frames();
}
