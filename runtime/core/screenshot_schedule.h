// Timed screenshots of the run loop (KILN_SHOT=<seconds>): the first at the
// first pass, then one whenever the clock has reached the next due time, each
// named by the whole second it was taken at ("shot-t%03ld.png", in the working
// folder). The clock is the steady clock from the first pass, or with
// BMQAC_PADCLOCK exactly "frame" the guest's presented frames / 30.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class ScreenshotSchedule {
 public:
  // An interval below 1 second takes no screenshots.
  explicit ScreenshotSchedule(long intervalSeconds) : interval_(intervalSeconds) {}
  // KILN_SHOT converted as atol does; 0 when it is not set.
  static ScreenshotSchedule fromEnvironment();

  bool enabled() const { return interval_ > 0; }
  // The file to write at whole second t, or none; a shot moves the next due
  // time to t + interval.
  std::optional<std::string> due(long t);

 private:
  long interval_ = 0;
  long next_ = 0;
};

class ScreenshotClock {
 public:
  // frameClock may be null (the steady clock then serves for "frame" too).
  explicit ScreenshotClock(double (*frameClock)());
  // Whole seconds since the clock's start, truncated. The start and the
  // clock choice are fixed by the first call.
  long seconds();

 private:
  double (*frameClock_)();
  bool started_ = false;
  bool useFrameClock_ = false;
  std::chrono::steady_clock::time_point start_;
};

// Whether BMQAC_PADCLOCK asks for the frame clock (the whole value "frame").
bool frameClockRequested(const char* bmqacPadClock);
