// The kernel's entries from other host threads: a wake-up of a waiting guest
// thread, stop requests during an idle wait and during guest code, snapshot
// copies while threads rotate, and signals that race the scheduler's end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include "kernel_fixture.h"

namespace {

using namespace kernel_guest;
using namespace std::chrono_literals;

class KernelThreads : public KernelFixture {};

TEST_F(KernelThreads, ExternalEventFromAnotherHostThreadWakesTheWaitingGuestThread) {
  WatchedClock& watched = watchedClock;
  boot(kCaller, {.pacing = true, .clock = &watched}, kWaitExternal, 0, 0);
  std::atomic<bool> woken{false};
  kernel_guest::log().onMark = [&](const Mark&) { woken = true; };
  kernel_guest::log().stopAfterMarks = 1;
  // Once a vertical blank has passed, the signal comes at each host wait of
  // the scheduler (where it sits while the thread waits) until it is taken.
  std::thread signaller([&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    uint64_t seen = 0;
    while (!woken.load() && (seen = watched.awaitWaitAfter(seen, deadline)) != 0) {
      if (s->vblankCount() >= 1) signalExternalEvent();
    }
  });
  run();
  watched.endWatch();
  signaller.join();

  ASSERT_EQ(marks().size(), 1u);
  EXPECT_EQ(marks()[0].thread, 1);
  EXPECT_EQ(marks()[0].a0, 0u);  // the wake result
  EXPECT_GE(s->vblankCount(), 1u);  // it slept through VBLANKs first
}

TEST_F(KernelThreads, SignalsWithoutARunningSchedulerDoNothing) {
  signalExternalEvent();
  EXPECT_EQ(vsyncClockSeconds(), 0.0);
  reportFrameStats();
}

TEST_F(KernelThreads, StopFromAnotherThreadEndsAnIdleWait) {
  WatchedClock& watched = watchedClock;
  boot(kCaller, {.pacing = true, .clock = &watched}, kWaitExternal, 5, 0);
  // The stop comes while the scheduler begins a host wait with the thread
  // waiting, after a vertical blank.
  std::thread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    uint64_t seen = 0;
    while ((seen = watched.awaitWaitAfter(seen, deadline)) != 0 && s->vblankCount() < 1) {
    }
    s->requestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  run();
  watched.endWatch();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Wait);
}

TEST_F(KernelThreads, StopFromAnotherThreadEndsRunningGuestCode) {
  boot(kSpinner, {.pacing = true, .clock = &steadyHostClock()}, 0);
  std::atomic<bool> sawGuestCode{false};
  std::thread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!sawGuestCode && std::chrono::steady_clock::now() < until) {
      sawGuestCode = s->isRunningGuestCode();
    }
    s->requestStop();
    s->requestStop();  // a second request changes nothing
  });
  run();
  stopper.join();
  EXPECT_TRUE(sawGuestCode);
  EXPECT_FALSE(s->isRunningGuestCode());
}

TEST_F(KernelThreads, SnapshotCopiesFromAnotherThreadAreWholeAndInOrder) {
  boot(kWorker, {.cpi = 800}, 1, 1);
  setPriority(1, 30);
  spawn(kWorker, 10, 10, 1200);
  spawn(kWorker, 10, 20, 1200);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> copies{0};
  std::atomic<bool> ordered{true};
  std::thread reader([&] {
    uint64_t lastGeneration = 0;
    while (!done.load()) {
      EeKernelSnapshot snap;
      s->copySnapshot(snap);
      if (snap.generation < lastGeneration) ordered = false;
      lastGeneration = snap.generation;
      for (size_t i = 1; i < snap.threads.size(); ++i) {
        if (snap.threads[i].id <= snap.threads[i - 1].id) ordered = false;
      }
      for (const EeThreadRow& row : snap.threads) {
        if (row.id < 0) ordered = false;
      }
      ++copies;
    }
  });
  // Halfway through, let the reader catch up so that copies overlap the run.
  kernel_guest::log().onMark = [&](const Mark&) {
    if (marks().size() != 1200) return;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (copies.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  stopWhenIdle = true;
  run();
  done = true;
  reader.join();
  EXPECT_TRUE(ordered);
  EXPECT_GT(copies.load(), 0u);

  EeKernelSnapshot last;
  s->copySnapshot(last);
  ASSERT_EQ(last.threads.size(), 3u);
  EXPECT_EQ(last.threads[0].id, 1);
  EXPECT_EQ(last.threads[1].priority, 10);
  EXPECT_EQ(last.threads[2].state, static_cast<uint8_t>(EeThreadState::Dormant));
  EXPECT_EQ(last.clock, s->clock());
}

TEST_F(KernelThreads, FinishedVif1JobWakesTheLoopAndItsCompletionRaisesTheDmacCause) {
  // A higher thread waits for the generic external event; then thread 1
  // starts a VIF1 chain (one end tag, VIF NOPs) that runs on the worker
  // thread. The worker's signal wakes the waiter, and the loop takes the
  // job's completion, whose DMAC interrupt runs the channel's handler.
  constexpr uint32_t kTag = 0x00010000;
  const uint32_t tag[4] = {0x70000001u, 0, 0, 0};  // end, one qword
  std::memcpy(rdram + kTag, tag, sizeof tag);
  std::memset(rdram + kTag + 16, 0, 16);
  boot(kRepeatCaller, {.pacing = true, .clock = &steadyHostClock()}, kStartVif1Chain, kTag, 1);
  setPriority(1, 20);
  const int32_t waiter = spawn(kCaller, 10, kWaitExternal, 0, 0);
  s->addInterruptHandler(EeInterruptKind::Dmac, 1, kHandler, true, 0xD1, 0, 0);
  kernel_guest::log().stopAfterMarks = 3;
  run();

  ASSERT_EQ(marks().size(), 3u);
  bool handlerRan = false;
  bool waiterWoke = false;
  for (const Mark& m : marks()) {
    handlerRan |= m.depth == 1 && m.a0 == 1 && m.a1 == 0xD1;
    waiterWoke |= m.thread == waiter && m.a0 == 0;
  }
  EXPECT_TRUE(handlerRan);
  EXPECT_TRUE(waiterWoke);
  EXPECT_EQ(runtime.memory().storedIoWord(0x10009000) & 0x100u, 0u);  // STR cleared
}

TEST_F(KernelThreads, LateSignalsNeverReachADestroyedScheduler) {
  std::atomic<bool> done{false};
  std::thread hammer([&] {
    while (!done.load()) {
      signalExternalEvent();
      (void)vsyncClockSeconds();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Each install replaces (and so destroys) the previous scheduler.
    boot(kWorker, {}, 1, 50);
    kernel_guest::log().stopAfterMarks = 50;
    run();
    EXPECT_EQ(marks().size(), 50u);
  }
  done = true;
  hammer.join();
}

}  // namespace
