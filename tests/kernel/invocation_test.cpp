// Guest calls on threads: pushed calls that run at once and resume their
// caller, queued interrupt and alarm handlers on the interrupted thread or on
// handler threads, the 16 KiB invocation stacks, and calls dropped with
// their thread.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "kernel_fixture.h"

namespace {

using namespace kernel_guest;

// Drives the scheduler with small guest routines and checks the log of marks they leave, each
// holding the thread, call depth, stack pointer and argument registers. Most tests boot thread 1,
// add threads, handlers or alarms, run the loop and then compare the marks with the expected
// order. The others call the scheduler directly, without running guest code, to check masks,
// refusals, dropped calls and wake-ups. Hooks on the marks let a test raise an interrupt, wake a
// thread or start another at an exact point of the run.
bool inStackArea(uint32_t sp) { return sp >= PS2Runtime::kStackAreaFloor && sp < PS2Runtime::kStackAreaTop; }

class Invocations : public KernelFixture {};

TEST_F(Invocations, PushedCallRunsAtOnceOnAKernelStackAndResumesTheCallerWithItsResult) {
  // The worker gets argument 9 and makes three passes, which gives three marks inside the call.
  // The caller's own mark after it is the fourth.
  boot(kCaller, {}, kCallGuest, kWorker, 9, 3);
  stopWhenIdle = true;
  run();

  ASSERT_EQ(marks().size(), 4u);
  // The index here starts at 0 while a mark's depth starts at 1 for the first pushed call, so
  // depth 1 uses stack 0 and depth 2 uses stack 1.
  const uint32_t stack = s->cachedInvocationStack(1, 0);
  ASSERT_TRUE(inStackArea(stack));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(marks()[i].a0, 9u);
    EXPECT_EQ(marks()[i].depth, 1u);
    EXPECT_EQ(marks()[i].sp, stack - 16);  // the worker's frame on the kernel stack
  }
  // Back in the caller on its own stack, with the call's v0.
  EXPECT_EQ(marks()[3].a0, 9u);
  EXPECT_EQ(marks()[3].depth, 0u);
  EXPECT_EQ(marks()[3].sp, kMainStackTop - 16);
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Dormant);
  EXPECT_TRUE(s->findThread(1)->invocations.empty());
}

TEST_F(Invocations, LongPushedCallIsPreemptedBySlicesAndStillResumesItsCaller) {
  constexpr uint32_t kPasses = 600;
  // A cpi of 800 charges 100 cycles per instruction, so a slice of 0x10000 cycles holds about 655
  // instructions and 600 passes last for several slices.
  boot(kCaller, {.cpi = 800}, kCallGuest, kWorker, 5, kPasses);
  // Slices rotate only threads of equal priority, so main is moved to the 10 that the other worker
  // has.
  setPriority(1, 10);
  const int32_t other = spawn(kWorker, 10, 6, kPasses);
  stopWhenIdle = true;
  run();

  size_t switches = 0;
  for (size_t i = 1; i < marks().size(); ++i) switches += marks()[i].thread != marks()[i - 1].thread;
  EXPECT_GE(switches, 6u);
  size_t insideCall = 0;
  for (const Mark& m : marks()) {
    if (m.thread == 1 && m.depth == 1) ++insideCall;
  }
  // An exact count shows that preemption neither lost a pass of the call nor started it again.
  EXPECT_EQ(insideCall, kPasses);
  const Mark& last1 = *std::find_if(marks().rbegin(), marks().rend(), [](const Mark& m) { return m.thread == 1; });
  EXPECT_EQ(last1.depth, 0u);
  EXPECT_EQ(last1.a0, 5u);
  EXPECT_EQ(s->findThread(other)->state, EeThreadState::Dormant);
}

TEST_F(Invocations, NestedPushesUseOneStackPerDepthAndTheSameStackForTheSameDepth) {
  // nester (depth 1) pushes worker twice (depth 2 each time).
  boot(kCaller, {}, kCallGuest, kNester, 3);
  stopWhenIdle = true;
  run();

  const uint32_t outer = s->cachedInvocationStack(1, 0);
  const uint32_t inner = s->cachedInvocationStack(1, 1);
  ASSERT_TRUE(inStackArea(outer));
  ASSERT_TRUE(inStackArea(inner));
  EXPECT_NE(outer, inner);
  ASSERT_EQ(marks().size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(marks()[i].depth, 2u) << i;
    // All four marks share one stack pointer, so the second push at depth 2 took the stack the
    // first had used.
    EXPECT_EQ(marks()[i].sp, inner - 16) << i;
    EXPECT_EQ(marks()[i].a0, 3u) << i;
  }
  EXPECT_EQ(marks()[4].depth, 0u);
}

TEST_F(Invocations, QueuedInterruptHandlersRunOnTheInterruptedThreadBeforeItContinues) {
  boot(kWorker, {}, 1, 8);
  // Added head, head, tail: they run second head, first head, tail.
  s->addInterruptHandler(EeInterruptKind::Intc, 20, kHandler, false, 101, 0, 0);
  s->addInterruptHandler(EeInterruptKind::Intc, 20, kHandler, false, 102, 0, 0);
  s->addInterruptHandler(EeInterruptKind::Intc, 20, kHandler, true, 103, 0, 0);
  const int32_t disabled = s->addInterruptHandler(EeInterruptKind::Intc, 20, kHandler, true, 104, 0, 0);
  // A disabled handler stays registered but must not be queued, so 104 is missing from the
  // expected marks, as is 105 on cause 21.
  s->setHandlerEnabled(EeInterruptKind::Intc, disabled, false);
  s->addInterruptHandler(EeInterruptKind::Intc, 21, kHandler, true, 105, 0, 0);  // another cause
  kernel_guest::log().onMark = [&](const Mark& m) {
    // The mark is already in the log when the hook runs, so the interrupt comes once, at the
    // worker's third pass.
    if (m.thread == 1 && m.depth == 0 && marks().size() == 3) s->raiseInterrupt(EeInterruptKind::Intc, 20);
  };
  stopWhenIdle = true;
  run();

  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (a1, depth)
  for (const Mark& m : marks()) {
    EXPECT_EQ(m.thread, 1);
    seen.emplace_back(m.depth == 0 ? 0 : m.a1, m.depth);
  }
  // Three passes, the three enabled handlers, then the other five of the worker's eight passes: 11
  // marks.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 0}, {0, 0}, {0, 0}, {102, 1}, {101, 1}, {103, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(seen, expected);
  for (const Mark& m : marks()) {
    if (m.depth == 1) {
      EXPECT_EQ(m.a0, 20u);  // the cause
      // The handlers run one after another at depth 1, so they all use the same stack instead of
      // nesting.
      EXPECT_EQ(m.sp, s->cachedInvocationStack(1, 0) - 16);
    }
  }
}

TEST_F(Invocations, MaskedCauseQueuesNothingAndTheMaskAnswersWhetherItChanged) {
  boot(kWorker, {}, 1, 1);
  s->addInterruptHandler(EeInterruptKind::Intc, 2, kHandler, true, 1, 0, 0);
  EXPECT_TRUE(s->setInterruptMask(EeInterruptKind::Intc, 2, false));
  // The cause was already masked by the line before, so nothing changes and the answer is false.
  EXPECT_FALSE(s->setInterruptMask(EeInterruptKind::Intc, 2, false));
  s->raiseInterrupt(EeInterruptKind::Intc, 2);
  EXPECT_EQ(s->pendingInvocationCount(), 0u);
  EXPECT_FALSE(s->setInterruptMask(EeInterruptKind::Intc, 40, true));
  EXPECT_TRUE(s->setInterruptMask(EeInterruptKind::Intc, 2, true));
  s->raiseInterrupt(EeInterruptKind::Intc, 2);
  // The count is 1, not 2: the interrupt raised while the cause was masked is not kept for later.
  EXPECT_EQ(s->pendingInvocationCount(), 1u);
  // DMAC causes are their own table and mask.
  s->raiseInterrupt(EeInterruptKind::Dmac, 2);
  // The handler for cause 2 is in the INTC table, so the DMAC interrupt with the same number finds
  // none to queue.
  EXPECT_EQ(s->pendingInvocationCount(), 1u);
  s->addInterruptHandler(EeInterruptKind::Dmac, 2, kHandler, true, 1, 0, 0);
  raiseDmacInterrupt(rdram, runtime, 2);
  EXPECT_EQ(s->pendingInvocationCount(), 2u);
}

TEST_F(Invocations, WithEveryThreadWaitingHandlersRunOnHandlerThreadsThatAreReused) {
  // Thread 1 waits throughout. The first alarm's handler blocks on handler
  // thread -1; the second alarm's handler, with no thread ready, gets a new
  // handler thread -2 and wakes -1, which resumes inside its handler; the
  // third alarm's handler reuses an idle handler thread.
  boot(kCaller, {}, kWaitExternal, 1);
  ASSERT_GT(s->setAlarm(1, kBlockingHandler, 0, 0, 0), 0);
  const int32_t second = s->setAlarm(2, kHandler, 0xBB, 0, 0);
  s->setAlarm(30, kHandler, 0xCC, 0, 0);
  kernel_guest::log().onMark = [&](const Mark& m) {
    if (m.a2 != 0xBB) return;
    EeThread* blocked = s->findThread(-1);
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->state, EeThreadState::Wait);
    EXPECT_EQ(blocked->invocations.size(), 1u);  // the handler keeps its call while it waits
    // The 77 comes back as a0 in the blocked handler's mark, while thread 1 stays in its own wait.
    s->wakeExternalWaiters(0, 0, 77);
  };
  // Thread 1 never finishes its wait, so the run is ended by the number of marks.
  kernel_guest::log().stopAfterMarks = 3;
  run();

  ASSERT_EQ(marks().size(), 3u);
  EXPECT_EQ(marks()[0].thread, -2);
  EXPECT_EQ(marks()[0].a0, static_cast<uint32_t>(second));
  EXPECT_EQ(marks()[0].a1, 2u);  // ticks
  EXPECT_EQ(marks()[0].depth, 1u);
  EXPECT_EQ(marks()[1].thread, -1);
  EXPECT_EQ(marks()[1].a0, 77u);
  EXPECT_EQ(marks()[2].thread, -1);
  EXPECT_EQ(marks()[2].a2, 0xCCu);
  // No thread -3 appears, which shows that the third alarm reused a handler thread.
  EXPECT_EQ(s->threadIds(), (std::vector<int32_t>{-2, -1, 1}));
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Wait);
  EXPECT_EQ(s->findThread(-2)->state, EeThreadState::Dormant);
}

TEST_F(Invocations, StacksOfErasedThreadsAreHandedOutAgain) {
  // More threads than the stack area has 16 KiB stacks, one after another,
  // each pushing a guest call and ending with its record erased.
  constexpr int kThreads = 40;
  boot(kSleep);
  int started = 0;
  auto startNext = [&] {
    const int32_t id = spawn(kCaller, 10, kCallGuest, kWorker, static_cast<uint32_t>(started), 1);
    // When kCaller returns it lands in kExitDelete, which ends the thread and erases its record,
    // so its stack can be handed out again.
    guest_shape::setGpr32(&s->findThread(id)->context, guest_shape::ra, kExitDelete);
    ++started;
  };
  startNext();
  kernel_guest::log().onMark = [&](const Mark& m) {
    // A mark at depth 0 comes from the caller after its pushed call has returned, so each thread
    // starts the next one as it finishes.
    if (m.depth == 0 && started < kThreads) startNext();
  };
  stopWhenIdle = true;
  run();

  // One worker pass and one caller mark for each of the 40 threads make 80.
  ASSERT_EQ(marks().size(), 2u * kThreads);
  std::set<uint32_t> stacks;
  for (const Mark& m : marks()) {
    if (m.depth == 1) stacks.insert(m.sp);
  }
  EXPECT_EQ(stacks.size(), 1u);
  EXPECT_EQ(s->threadIds(), std::vector<int32_t>{1});
}

TEST_F(Invocations, ExhaustedStackAreaEndsTheLoopWithItsMessage) {
  // Takes 16 KiB blocks until none is left, so that the first pushed call finds no room for its
  // stack.
  while (runtime.allocateGuestStack(0x4000, 16) != 0) {
  }
  boot(kCaller, {}, kCallGuest, kWorker, 1, 1);
  try {
    s->runSchedulerLoop();
    FAIL() << "the loop returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "EE invocation stack space exhausted");
  }
  // The running state has to be cleared even when an exception leaves the loop.
  EXPECT_FALSE(s->isRunningGuestCode());
}

TEST_F(Invocations, StackWithoutACurrentThreadIsRefused) {
  boot(kWorker);
  try {
    // Booting creates thread 1 but does not dispatch it, so there is no current thread to own a
    // stack.
    s->invocationStackFor();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "EE invocation stack requested without a current guest context");
  }
}

TEST_F(Invocations, ContextsKeepTheirAddressesAndAnEndedThreadDropsItsCallsUncompleted) {
  boot(kWorker);
  s->syscallEntrySync(rdram, nullptr);
  EeThread& main = *s->findThread(1);
  bool completed = false;
  R5900Context call;
  call.pc = kWorker;
  try {
    // The push leaves by throwing a transfer meant for the dispatcher. Catching it here keeps the
    // test in host code with the call still queued on the thread.
    s->pushInvocationAndTransfer(
        EeInvocation(EeInvocationKind::MediaLibrary, call, [&](R5900Context&, R5900Context&) { completed = true; }));
  } catch (const EeDispatcherTransfer&) {
  }
  R5900Context* first = &main.invocations.back().context();
  // Publishing the first call's context gives exitThread a pointer it must clear, since that
  // context goes away with the dropped calls.
  publishDispatchContext(first);
  std::vector<EeInvocation> more;
  for (int i = 0; i < 20; ++i) more.emplace_back(EeInvocationKind::MediaLibrary, call);
  try {
    s->pushInvocationsAndTransfer(std::move(more));
  } catch (const EeDispatcherTransfer&) {
  }
  ASSERT_EQ(main.invocations.size(), 21u);
  EXPECT_EQ(&main.invocations.front().context(), first);
  // Pushed from the list's last to its first, so the first ends on top.
  EXPECT_EQ(main.invocations.back().sequence(), 21u);
  // The single push took sequence 1 and the 20 that follow take 2 to 21, so the entry just above
  // the first, the list's last, has 2.
  EXPECT_EQ(main.invocations[1].sequence(), 2u);

  s->exitThread(main);
  EXPECT_TRUE(main.invocations.empty());
  // A call dropped with its thread never returned, so its completion must not run.
  EXPECT_FALSE(completed);
  EXPECT_EQ(lastDispatchContext(), nullptr);
  EXPECT_EQ(main.state, EeThreadState::Dormant);
}

TEST_F(Invocations, WakingASuspendedWaiterLeavesItSuspendedWithItsResult) {
  boot(kWorker);
  const int32_t id = spawn(kWorker, 10);
  EeThread& t = *s->findThread(id);
  // The spawned thread starts out ready, so it leaves the queue before its fields are set by hand
  // to a suspended wait.
  s->removeFromReadyQueue(t);
  t.state = EeThreadState::WaitSuspended;
  t.suspendCount = 1;
  t.waitKind = EeWaitKind::Sleep;
  int hooked = 0;
  t.onWake = [&](R5900Context&) { ++hooked; };
  s->wakeThread(t, -418, false);
  EXPECT_EQ(t.state, EeThreadState::Suspended);
  // The whole 64-bit register is compared, so the negative result has to be sign-extended.
  EXPECT_EQ(guest_shape::gpr64(&t.context, guest_shape::v0), -418);
  EXPECT_EQ(t.waitKind, EeWaitKind::None);
  EXPECT_FALSE(t.onWake);
  // The wake hook moves to resumeHook instead of running inside wakeThread: hooked is 1 only after
  // the call made here.
  ASSERT_TRUE(t.resumeHook);
  t.resumeHook(t.context);
  EXPECT_EQ(hooked, 1);
  // Still suspended, the thread must stay out of the ready queue even though its wait has ended.
  EXPECT_TRUE(s->readyQueue(10).empty());
}

}  // namespace
