// The steady clock, telling a test each time the scheduler begins a host
// wait: where its loop sits until the next event when no guest thread can
// run. A test thread waits for such a wait instead of sleeping until the
// scheduler has probably reached one. The scheduler holds its own mutex in
// waitUntil; the clock only counts there.
//
//   WatchedClock clock;                     // outlives the scheduler
//   options.hostClock = &clock;
//   uint64_t seen = clock.awaitWaitAfter(0, deadline);  // the first wait began
//   clock.endWatch();                       // once the run is over
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "ee_host_clock.h"

class WatchedClock final : public EeHostClock {
 public:
  int64_t now() override { return steadyHostClock().now(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadline,
                 const std::function<bool()>& done) override {
    {
      std::lock_guard<std::mutex> counting(mutex_);
      ++waits_;
    }
    waitBegun_.notify_all();
    return steadyHostClock().waitUntil(lock, wake, deadline, done);
  }

  // Blocks until a wait after the `seen`th has begun: its number, or 0 when
  // the deadline comes first or the watch has ended.
  uint64_t awaitWaitAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool begun = waitBegun_.wait_until(lock, deadline, [&] { return ended_ || waits_ > seen; });
    return begun && !ended_ ? waits_ : 0;
  }

  // Ends the watch once the run is over: awaitWaitAfter answers 0 from now on.
  void endWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    waitBegun_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable waitBegun_;
  uint64_t waits_ = 0;
  bool ended_ = false;
};
