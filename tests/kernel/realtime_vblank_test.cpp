// One second of real time with pacing on the host's steady clock: about 60
// vertical blanks, none before its host deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel_fixture.h"

namespace {

using namespace kernel_guest;

class RealTime : public KernelFixture {};

TEST_F(RealTime, OneSecondGivesSixtyVblanks) {
  WatchedClock& host = watchedClock;
  // The guest waits for every VBLANK start and marks it.
  boot(kRepeatCaller, {.pacing = true, .clock = &host}, kWaitVblank, 1, 1'000'000);
  const int64_t bootNs = s->timedEvents().front().hostDeadline - ee_timing::kVblankPeriodNs;
  std::atomic<int64_t> stopNs{0};
  // The stop comes at the scheduler's first host wait once a second has
  // passed (it waits for every blank's host deadline).
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint64_t seen = 0;
    while ((seen = host.awaitWaitAfter(seen, deadline)) != 0 && host.now() < bootNs + 1'000'000'000) {
    }
    stopNs = host.now();
    s->requestStop();
  });
  run();
  const int64_t endNs = host.now();
  host.endWatch();
  watchdog.join();

  const uint64_t count = s->vblankCount();
  const double period = static_cast<double>(ee_timing::kVblankPeriodNs);
  const uint64_t dueByStop = static_cast<uint64_t>(static_cast<double>(stopNs.load() - bootNs) / period);
  const uint64_t dueByEnd = static_cast<uint64_t>(static_cast<double>(endNs - bootNs) / period);
  // None before its deadline; at most the one falling due as the stop
  // arrived is missing.
  EXPECT_LE(count, dueByEnd);
  EXPECT_GE(count + 1, dueByStop);
  const double elapsed = static_cast<double>(stopNs.load() - bootNs) / 1e9;
  if (elapsed < 1.05) {
    EXPECT_GE(count, 59u);
    EXPECT_LE(count, 61u);
  } else {
    // A loaded machine came to the stop late; the bounds above still hold.
    std::fprintf(stderr, "watchdog woke after %.3f s\n", elapsed);
  }
  EXPECT_GE(marks().size() + 1, count);
  EXPECT_LE(marks().size(), count);
}

}  // namespace
