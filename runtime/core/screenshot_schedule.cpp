/*
 * Decides when the run loop takes a picture and by which clock: the schedule compares a whole
 * second with its next due time, and the clock supplies that second from one of two sources.
 */
#include "screenshot_schedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

ScreenshotSchedule ScreenshotSchedule::fromEnvironment() {
  const char* value = std::getenv("KILN_SHOT");
  return ScreenshotSchedule(value != nullptr ? std::atol(value) : 0);
}

std::optional<std::string> ScreenshotSchedule::due(long t) {
  if (interval_ <= 0 || t < next_) return std::nullopt;
  char name[48];
  std::snprintf(name, sizeof name, "shot-t%03ld.png", t);
  // Counted from this shot, not from the old due time: with interval 10, a late call at 13 makes
  // 23 the next, and missed shots are not made up.
  next_ = t + interval_;
  return std::string(name);
}

bool frameClockRequested(const char* bmqacPadClock) {
  return bmqacPadClock != nullptr && std::strcmp(bmqacPadClock, "frame") == 0;
}

ScreenshotClock::ScreenshotClock(double (*frameClock)()) : frameClock_(frameClock) {}

long ScreenshotClock::seconds() {
  if (!started_) {
    started_ = true;
    start_ = std::chrono::steady_clock::now();
    useFrameClock_ = frameClock_ != nullptr && frameClockRequested(std::getenv("BMQAC_PADCLOCK"));
  }
  if (useFrameClock_) return long(frameClock_());
  return long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count());
}
