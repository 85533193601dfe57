// The host time the kernel paces against, and the one way it waits for it.
// The scheduler reads the clock and sleeps only through this seam, so tests
// can put a clock of their own in its place and run pacing without real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class EeHostClock {
 public:
  // The longest single wait, in milliseconds (one day).
  static constexpr int64_t kMaxWaitMilliseconds = 86'400'000;

  virtual ~EeHostClock() = default;

  // Steady-clock time in nanoseconds.
  virtual int64_t now() = 0;

  // Sleeps on `wake` (the caller holds `lock`, the mutex `wake` is used with)
  // until the clock reaches `deadline`, or, with a deadline of 0, without a
  // time limit; a wake-up ends the wait early when `done` answers true. Waits
  // last whole milliseconds, rounded up, at most kMaxWaitMilliseconds.
  // Answers `done` at the end, so false means the time ran out.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadline,
                         const std::function<bool()>& done) = 0;
};

// Milliseconds to wait from `now` to `deadline`, rounded up and capped.
int64_t wholeMillisecondsUntil(int64_t now, int64_t deadline);

// The process's clock: std::chrono::steady_clock and condition-variable waits.
EeHostClock& steadyHostClock();
