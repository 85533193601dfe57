// Thread-switching scenarios written in guest C (guest/threads.c), compiled
// for the R5900, translated by eegen and run as generated code on the real
// scheduler: priorities, rotation on cycle slices, a thread blocking while
// another runs, a wake-up from another host thread, guest calls pushed to
// run at once and resumed after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "guest_runner.h"
#include "kernel_fixture.h"
#include "program_handlers.h"

namespace {

using kernel_test::ProgramMark;
using kernel_test::programLog;

class GuestScenarios : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    runtime.useGuestPcTable(processGuestPcTable());
    rdram = runtime.memory().rdram();
  }

  void runScenario(int32_t scenario, KernelConfig config = {}) {
    kernel_test::resetProgramLog(scenario);
    runLoadedProgram(config);
    ASSERT_TRUE(programLog().exited) << "the program did not end";
    EXPECT_EQ(programLog().exitCode, 0);
  }

  std::vector<std::pair<int32_t, int32_t>> threadsAndValues() const {
    std::vector<std::pair<int32_t, int32_t>> v;
    for (const ProgramMark& m : programLog().marks) v.emplace_back(m.thread, m.value);
    return v;
  }
};

TEST_F(GuestScenarios, PrioritiesDecideWhoRunsAndEqualsRunInTheOrderTheyBecameReady) {
  runScenario(1);
  // Threads 2 (priority 20), 3 and 4 (priority 5); main waits after its mark.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 100}, {3, 1}, {4, 2}, {2, 3}, {1, 7}};
  EXPECT_EQ(threadsAndValues(), expected);
  EXPECT_EQ(s->findThread(3)->state, EeThreadState::Dormant);
  EXPECT_EQ(s->findThread(2)->state, EeThreadState::Ready);  // preempted by main, never resumed
}

TEST_F(GuestScenarios, EqualPrioritiesRotateOnCycleSlices) {
  // 100 cycles per instruction: a slice is a few hundred instructions.
  runScenario(2, {.cpi = 800});
  struct Segment {
    int32_t thread;
    uint64_t start;
  };
  std::vector<Segment> segments;
  std::vector<uint64_t> passCycles;
  const ProgramMark* previous = nullptr;
  for (const ProgramMark& m : programLog().marks) {
    if (m.thread == 1) continue;
    if (segments.empty() || segments.back().thread != m.thread) {
      segments.push_back({m.thread, m.clock});
    } else if (previous != nullptr) {
      passCycles.push_back(m.clock - previous->clock);
    }
    previous = &m;
  }
  ASSERT_GE(segments.size(), 20u) << "the workers did not take turns";
  ASSERT_FALSE(passCycles.empty());
  std::sort(passCycles.begin(), passCycles.end());
  const uint64_t pass = passCycles[passCycles.size() / 2];
  // From one segment's first mark to the next: one slice, within a pass or
  // two of where the slice ended.
  for (size_t i = 0; i + 2 < segments.size(); ++i) {
    const uint64_t span = segments[i + 1].start - segments[i].start;
    EXPECT_GE(span + 2 * pass, 0x10000u) << i;
    EXPECT_LE(span, 0x10000u + 2 * pass) << i;
  }
  EXPECT_EQ(segments.front().thread, 2);
  EXPECT_EQ(programLog().marks.back().thread, 1);
  EXPECT_EQ(programLog().marks.back().value, 200);
}

TEST_F(GuestScenarios, BlockedThreadLetsAnotherRunAndPreemptsItsWakerWhenWoken) {
  runScenario(3);
  // Thread 2 (priority 5) waits; thread 3 (priority 10) wakes it with 42.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{3, 50}, {2, 42}, {3, 51}, {1, 300}};
  EXPECT_EQ(threadsAndValues(), expected);
}

TEST_F(GuestScenarios, WakeUpFromAnotherHostThread) {
  std::atomic<bool> running{true};
  // Once a vertical blank has passed, the signal comes at each host wait of
  // the scheduler (where it sits while the thread waits) until the run ends.
  std::thread signaller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint64_t seen = 0;
    while (running.load() && (seen = watchedClock.awaitWaitAfter(seen, deadline)) != 0) {
      if (s != nullptr && s->vblankCount() >= 1) signalExternalEvent();
    }
  });
  runScenario(4, {.pacing = true, .clock = &watchedClock});
  running = false;
  watchedClock.endWatch();
  signaller.join();
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 400}};
  EXPECT_EQ(threadsAndValues(), expected);
  EXPECT_GE(s->vblankCount(), 1u);
}

TEST_F(GuestScenarios, PushedGuestCallsRunAtOnceAndTheCallerResumesAfterThem) {
  runScenario(5, {.cpi = 800});
  const auto& marks = programLog().marks;
  auto find = [&](int32_t value) {
    return std::find_if(marks.begin(), marks.end(), [&](const ProgramMark& m) { return m.value == value; });
  };
  // The nested calls, each on its own kernel stack.
  const auto inner = find(2000);
  const auto outer = find(1000);
  ASSERT_NE(inner, marks.end());
  ASSERT_NE(outer, marks.end());
  EXPECT_EQ(outer->depth, 1u);
  EXPECT_EQ(inner->depth, 2u);
  auto onStack = [&](uint32_t sp, uint32_t depth) {
    const uint32_t top = s->cachedInvocationStack(1, depth);
    return top != 0 && sp <= top && sp > top - EeScheduler::kInvocationStackBytes;
  };
  EXPECT_TRUE(onStack(outer->sp, 0));
  EXPECT_TRUE(onStack(inner->sp, 1));
  const auto firstResult = std::next(inner);
  ASSERT_NE(firstResult, marks.end());
  EXPECT_EQ(firstResult->thread, 1);
  EXPECT_EQ(firstResult->depth, 0u);
  EXPECT_EQ(firstResult->value, 3 * 385);

  // The long call shared the processor with the competitor (priority 0 like
  // main) and main still resumed after it with its own stack intact.
  size_t firstLong = 0, lastLong = 0, competitorBetween = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].value == 1000 && marks[i].depth == 1 && i > static_cast<size_t>(firstResult - marks.begin())) {
      if (firstLong == 0) firstLong = i;
      lastLong = i;
    }
  }
  for (size_t i = firstLong; i < lastLong; ++i) competitorBetween += marks[i].value == 77;
  EXPECT_GT(competitorBetween, 0u);
  bool resumed = false;
  for (size_t i = lastLong + 1; i < marks.size(); ++i) resumed |= marks[i].thread == 1 && marks[i].depth == 0;
  EXPECT_TRUE(resumed);
  const auto lastOfMain =
      std::find_if(marks.rbegin(), marks.rend(), [](const ProgramMark& m) { return m.thread == 1; });
  EXPECT_EQ(lastOfMain->value, 500);
}

}  // namespace
