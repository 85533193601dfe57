/*
 * Supplies host time from steady_clock and sleeps on the caller's condition variable, turning each
 * deadline into whole milliseconds first. One shared object serves the process.
 */
#include "ee_host_clock.h"

#include <algorithm>
#include <chrono>

namespace {

class SteadyHostClock final : public EeHostClock {
 public:
  int64_t now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadline,
                 const std::function<bool()>& done) override {
    if (deadline == 0) {
      wake.wait(lock, done);
      return true;
    }
    const int64_t ms = wholeMillisecondsUntil(now(), deadline);
    // A deadline already reached gives the predicate's answer without sleeping.
    if (ms <= 0) return done();
    return wake.wait_for(lock, std::chrono::milliseconds(ms), done);
  }
};

}  // namespace

int64_t wholeMillisecondsUntil(int64_t now, int64_t deadline) {
  if (deadline <= now) return 0;
  const int64_t ns = deadline - now;
  // Rounding up keeps a short remainder from becoming a zero wait: 1,500,000 ns gives 2 ms.
  const int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
  return std::min(ms, EeHostClock::kMaxWaitMilliseconds);
}

EeHostClock& steadyHostClock() {
  static SteadyHostClock clock;
  return clock;
}
