/*
 * Carries out a wait on the test clock: it reports the wait to the hook, then blocks for a wake-up
 * or moves time to the deadline, and records how the wait ended.
 */
#include "manual_clock.h"

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadline,
                            const std::function<bool()>& done) {
  Wait w;
  w.start = now_.load();
  w.deadline = deadline;
  if (onWait) onWait(w);
  bool ended = done();
  if (!ended) {
    if (deadline == 0) {
      wake.wait(lock, done);
      ended = true;
    } else {
      const int64_t ms = wholeMillisecondsUntil(w.start, deadline);
      int64_t expected = w.start;
      // Only move forward: another thread may have moved the clock meanwhile.
      now_.compare_exchange_strong(expected, w.start + ms * 1'000'000);
      ended = done();
    }
  }
  w.endedEarly = ended;
  // The list has its own mutex, since waits() does not take the kernel's lock.
  std::lock_guard<std::mutex> guard(waitsMutex_);
  waits_.push_back(w);
  return ended;
}

std::vector<ManualClock::Wait> ManualClock::waits() const {
  std::lock_guard<std::mutex> guard(waitsMutex_);
  return waits_;
}
