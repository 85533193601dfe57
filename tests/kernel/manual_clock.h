// A host clock for tests: time moves only when the kernel waits (a wait for
// a deadline returns at once with the clock at that deadline, rounded up to
// whole milliseconds as a real wait would be), when the test moves it, or by
// a fixed step on every read, which models a guest running at some speed.
// Waits without a deadline still block until a wake-up ends them.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "ee_host_clock.h"

class ManualClock final : public EeHostClock {
 public:
  struct Wait {
    int64_t start = 0;
    int64_t deadline = 0;  // 0: no limit
    bool endedEarly = false;
  };

  explicit ManualClock(int64_t start = 1'000'000'000) : now_(start) {}

  int64_t now() override { return now_.fetch_add(stepPerRead_.load(std::memory_order_relaxed)); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadline,
                 const std::function<bool()>& done) override;

  int64_t peek() const { return now_.load(); }
  void advance(int64_t ns) { now_.fetch_add(ns); }
  void setStepPerRead(int64_t ns) { stepPerRead_.store(ns); }

  // Called on the waiting thread at the start of every wait, with the
  // kernel's mutex held: it must not call into the scheduler.
  std::function<void(const Wait&)> onWait;
  std::vector<Wait> waits() const;

 private:
  std::atomic<int64_t> now_;
  std::atomic<int64_t> stepPerRead_{0};
  mutable std::mutex waitsMutex_;
  std::vector<Wait> waits_;
};
