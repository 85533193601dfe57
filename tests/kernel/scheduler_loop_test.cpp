// Guest threads on the scheduler loop: priorities, FIFO order within a
// priority, rotation when a cycle slice ends, a thread blocking while
// another runs, preemption by a woken thread, and what the loop does with
// threads that end, code that is missing and calls that return badly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ee_bad_return_hook.h"
#include "kernel_fixture.h"

namespace {

using namespace kernel_guest;

class SchedulerLoop : public KernelFixture {};

TEST_F(SchedulerLoop, HigherPrioritiesRunFirstAndEqualsInTheOrderTheyBecameReady) {
  boot(kWorker, {}, 1, 3);
  setPriority(1, 10);
  spawn(kWorker, 20, 3, 3);
  spawn(kWorker, 5, 2, 3);
  spawn(kWorker, 5, 4, 3);
  stopWhenIdle = true;
  run();

  EXPECT_EQ(markValues(), (std::vector<uint32_t>{2, 2, 2, 4, 4, 4, 1, 1, 1, 3, 3, 3}));
  // Returning from the entry function with ra 0 ends a thread; thread 1
  // keeps its record like every other.
  for (int32_t id : {1, 2, 3, 4}) {
    ASSERT_NE(s->findThread(id), nullptr) << id;
    EXPECT_EQ(s->findThread(id)->state, EeThreadState::Dormant) << id;
  }
}

TEST_F(SchedulerLoop, EqualPrioritiesRotateOncePerSlice) {
  // 100 cycles per instruction: a slice of 0x10000 cycles is about a
  // hundred passes of the worker's loop.
  constexpr uint32_t kPasses = 1500;
  boot(kWorker, {.cpi = 800}, 1, 1);
  setPriority(1, 30);  // thread 1 waits below the two workers
  const int32_t a = spawn(kWorker, 10, 10, kPasses);
  const int32_t b = spawn(kWorker, 10, 20, kPasses);
  kernel_guest::log().stopAfterMarks = 2 * kPasses + 1;
  run();

  struct Segment {
    int32_t thread;
    uint64_t startClock;
    size_t marks;
  };
  std::vector<Segment> segments;
  for (const Mark& m : marks()) {
    if (m.thread == 1) continue;
    if (segments.empty() || segments.back().thread != m.thread) segments.push_back({m.thread, m.clock, 0});
    ++segments.back().marks;
  }
  ASSERT_GE(segments.size(), 20u);
  EXPECT_EQ(segments.front().thread, a);
  for (size_t i = 1; i < segments.size(); ++i) {
    EXPECT_NE(segments[i].thread, segments[i - 1].thread) << i;
    // A slice ends at the first charge point at or after its end; the
    // marks that bound it lie up to one pass (about 600 cycles) from it.
    if (i + 2 < segments.size()) {
      const uint64_t span = segments[i + 1].startClock - segments[i].startClock;
      EXPECT_GE(span, 0x10000u - 1500) << i;
      EXPECT_LE(span, 0x10000u + 1500) << i;
    }
  }
  const std::vector<int32_t> threads = markThreads();
  EXPECT_EQ(std::count(threads.begin(), threads.end(), a), kPasses);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), b), kPasses);
  // Thread 1 ran only once both workers had ended.
  EXPECT_EQ(marks().back().thread, 1);
}

TEST_F(SchedulerLoop, SliceEndWithOnlyLowerPrioritiesReadyRenewsTheSlice) {
  boot(kWorker, {.cpi = 8});
  s->syscallEntrySync(rdram, nullptr);
  setPriority(1, 10);
  spawn(kWorker, 20);
  EXPECT_FALSE(s->chargeGuestCycles(0x10000));
  EXPECT_EQ(s->sliceEnd(), s->clock() + 0x10000);
  EXPECT_FALSE(s->switchRequested());

  spawn(kWorker, 10);
  clearYieldPending();
  EXPECT_TRUE(s->chargeGuestCycles(0x10000));
  EXPECT_TRUE(s->switchRequested());
  EXPECT_TRUE(yieldPending());
}

struct ChargeCase {
  uint32_t cpi;
  uint32_t instructions;
  uint64_t cycles;
};

class CycleCharge : public KernelFixture, public ::testing::WithParamInterface<ChargeCase> {};

TEST_P(CycleCharge, ConvertsInstructionsWithTheCpiAndChargesAtLeastOne) {
  const ChargeCase c = GetParam();
  boot(kWorker, {.cpi = c.cpi});
  const uint64_t before = s->clock();
  const uint64_t timersBefore = timers.charged();
  s->chargeGuestCycles(c.instructions);
  EXPECT_EQ(s->clock() - before, c.cycles);
  EXPECT_EQ(timers.charged() - timersBefore, c.cycles);  // every charge reaches the timers
}

INSTANTIATE_TEST_SUITE_P(Cases, CycleCharge,
                         ::testing::Values(ChargeCase{6, 1, 1}, ChargeCase{6, 0, 1}, ChargeCase{6, 8, 6},
                                           ChargeCase{6, 100, 75}, ChargeCase{8, 5, 5}, ChargeCase{8, 0, 1},
                                           ChargeCase{16, 3, 6}));

TEST_F(SchedulerLoop, BlockedThreadLetsAnotherRunAndIsResumedWithTheWakeResult) {
  // Thread 1 waits; thread 2, lower, wakes it with 1234: thread 1 preempts
  // its waker at once and sees the result in v0.
  boot(kCaller, {}, kWaitExternal, 7, 0);
  setPriority(1, 10);
  const int32_t waker = spawn(kCaller, 20, kWake, 1, 1234);
  kernel_guest::log().onMark = [&](const Mark& m) {
    if (m.thread == waker) {
      EXPECT_EQ(s->findThread(1)->state, EeThreadState::Dormant);
    }
  };
  kernel_guest::log().stopAfterMarks = 2;
  run();

  ASSERT_EQ(marks().size(), 2u);
  EXPECT_EQ(marks()[0].thread, 1);
  EXPECT_EQ(marks()[0].a0, 1234u);
  EXPECT_EQ(marks()[1].thread, waker);
  EXPECT_EQ(marks()[1].a0, 0u);
}

TEST_F(SchedulerLoop, InterruptFormWakeRunsTheHigherThreadAtTheNextChargeAndThePreemptedBeforeItsEquals) {
  // Thread 1 (priority 5) sleeps. Thread A wakes it with the interrupt form
  // and keeps going to its next charge point; then thread 1 runs, and A
  // resumes before C, which has A's priority and was ready all along.
  boot(kCaller, {}, kSleep);
  setPriority(1, 5);
  const int32_t a = spawn(kCaller, 10, kWakeInterruptForm, 1);
  const int32_t c = spawn(kWorker, 10, 77, 1);
  kernel_guest::log().stopAfterMarks = 3;
  run();

  EXPECT_EQ(markThreads(), (std::vector<int32_t>{1, a, c}));
}

TEST_F(SchedulerLoop, SyscallWithNoCurrentThreadMakesThreadOneCurrent) {
  boot(kWorker);
  EXPECT_EQ(s->currentThreadId(), 0);
  s->chargeCycles(500);
  s->syscallEntrySync(rdram, nullptr);
  EXPECT_EQ(s->currentThreadId(), 1);
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Run);
  EXPECT_TRUE(s->readyQueue(0).empty());
  EXPECT_EQ(s->sliceEnd(), s->clock() + 0x10000);
}

TEST_F(SchedulerLoop, FirstSyscallBootsTheKernelFromTheCallersContext) {
  EeSchedulerOptions options;
  options.hostClock = &clock;
  options.timers = &timers;
  s = &installEeKernel(runtime, options);
  R5900Context caller;
  caller.pc = kWorker;
  guest_shape::setGpr32(&caller, guest_shape::gp, 0x00345670);
  s->syscallEntrySync(rdram, &caller);
  ASSERT_TRUE(s->booted());
  EXPECT_EQ(s->currentThreadId(), 1);
  EXPECT_EQ(s->findThread(1)->entry, kWorker);
  EXPECT_EQ(s->findThread(1)->gp, 0x00345670u);
  EXPECT_EQ(timers.resets(), 1);
  const auto events = s->timedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.kind, EeEventKind::VblankStart);
  EXPECT_EQ(events[0].cycleDeadline, 4'915'299u);
}

TEST_F(SchedulerLoop, GuestCallWithoutCodeEndsOnlyTheCall) {
  // The pushed call's pc has no code: the call ends without a report and
  // thread 1 goes on after it.
  boot(kCaller, {}, kCallGuest, 0x100FF0);
  stopWhenIdle = true;
  run();
  ASSERT_EQ(marks().size(), 1u);
  EXPECT_EQ(marks()[0].thread, 1);
  EXPECT_EQ(marks()[0].depth, 0u);
  EXPECT_FALSE(runtime.missingTargetWasReported());
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Dormant);
}

struct BadReturnCase {
  uint32_t pc;
  bool reported;
};

class BadReturn : public KernelFixture, public ::testing::WithParamInterface<BadReturnCase> {};

std::vector<uint32_t>& hookCalls() {
  static std::vector<uint32_t> calls;
  return calls;
}

TEST_P(BadReturn, ReportedForPcsOutsideTheImageOnly) {
  const BadReturnCase c = GetParam();
  runtime.setPlausibleReturnRange(0x100000, 0x5C597F);
  hookCalls().clear();
  badReturnHook().store([](uint32_t pc) { hookCalls().push_back(pc); });
  boot(kReturnTo, {}, c.pc);
  stopWhenIdle = true;
  testing::internal::CaptureStderr();
  run();
  const std::string err = testing::internal::GetCapturedStderr();
  badReturnHook().store(nullptr);

  const bool printed = err.find("[bmqac] bad return: scheduler ran 0x100900") != std::string::npos;
  EXPECT_EQ(printed, c.reported) << err;
  if (c.reported) {
    char expected[160];
    std::snprintf(expected, sizeof expected, "and got pc 0x%08X ra 0x00000000 sp 0x%08X", c.pc, kMainStackTop);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_NE(err.find("[bmqac]   dispatch thread 1 depth 0 pc 0x100900"), std::string::npos) << err;
    EXPECT_EQ(hookCalls(), std::vector<uint32_t>{c.pc});
  } else {
    EXPECT_TRUE(hookCalls().empty());
  }
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Dormant);
}

INSTANTIATE_TEST_SUITE_P(Pcs, BadReturn,
                         ::testing::Values(BadReturnCase{0x5C5980, true}, BadReturnCase{0x80000, true},
                                           BadReturnCase{0xFFFFF, true}, BadReturnCase{0, false},
                                           BadReturnCase{kMark, false}));

TEST_F(SchedulerLoop, ThreadStartingWithoutCodeIsReportedAndEnds) {
  boot(0x100FF0);
  stopWhenIdle = true;
  testing::internal::CaptureStderr();
  run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(runtime.missingTargetWasReported());
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Dormant);
  EXPECT_NE(err.find("EE scheduler"), std::string::npos) << err;
}

TEST_F(SchedulerLoop, StopEndsTheLoopAtItsNextPassAndCopiesThreadOneIntoTheMainContext) {
  boot(kSpinner, {}, 0);  // a count of 0 spins for 2^32 passes
  timers.onAdvance = [&](uint64_t charged) {
    if (charged > 1'000'000) s->requestStop();
  };
  run();
  EXPECT_TRUE(s->stopRequested());
  EXPECT_FALSE(s->isRunningGuestCode());
  EXPECT_EQ(runtime.mainContext.pc, s->findThread(1)->context.pc);
  EXPECT_EQ(runtime.mainContext.pc, kSpinner);
}

}  // namespace
