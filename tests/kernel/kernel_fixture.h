// A runtime without a window, the kernel installed on it with a manual host
// clock and scripted timers, and the hand-written kernel guest as its code.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "dispatch_signals.h"
#include "ee_kernel.h"
#include "fake_timers.h"
#include "guest_shape.h"
#include "kernel_guest.h"
#include "manual_clock.h"
#include "ps2_runtime.h"
#include "watched_clock.h"

struct KernelConfig {
  bool pacing = false;
  uint32_t cpi = 6;
  EeHostClock* clock = nullptr;  // null: the fixture's manual clock
  bool memoryTimers = false;     // the runtime memory's EE timers instead of the scripted ones
};

class KernelFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kMainStackTop = 0x003F0000;
  static constexpr uint32_t kThreadStacks = 0x00400000;
  static constexpr uint32_t kThreadStackSize = 0x10000;
  // No test means to charge more: about seven seconds of guest time.
  static constexpr uint64_t kCycleGuard = 2'000'000'000;

  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
    runtime.useGuestPcTable(kernel_guest::table());
    clearYieldPending();
  }

  EeScheduler& boot(uint32_t entryPc, KernelConfig config = {}, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                    uint32_t a3 = 0) {
    EeSchedulerOptions options;
    options.hostClock = config.clock != nullptr ? config.clock : &clock;
    options.timers = config.memoryTimers ? nullptr : &timers;
    EeKernelSwitches switches;
    switches.cyclesPerEightInstructions = config.cpi;
    switches.vblankPacing = config.pacing;
    options.switches = switches;
    s = &installEeKernel(runtime, options);
    kernel_guest::resetLog(s);
    timers.onAdvance = [this](uint64_t charged) {
      if (charged > kCycleGuard && !guardTripped) {
        guardTripped = true;
        s->requestStop();
      }
      if (stopWhenIdle && isIdle()) s->requestStop();
    };
    R5900Context entry;
    entry.pc = entryPc;
    guest_shape::setGpr32(&entry, guest_shape::sp, kMainStackTop);
    setArgs(entry, a0, a1, a2, a3);
    s->resetKernel(rdram, &entry);
    return *s;
  }

  // Boots the kernel on the runtime's boot context, as a program loaded with
  // kiln_test::loadGuestProgram starts, and runs it until it stops.
  void runLoadedProgram(KernelConfig config = {}) {
    EeSchedulerOptions options;
    options.hostClock = config.clock != nullptr ? config.clock : &clock;
    options.timers = &timers;
    EeKernelSwitches switches;
    switches.cyclesPerEightInstructions = config.cpi;
    switches.vblankPacing = config.pacing;
    options.switches = switches;
    s = &installEeKernel(runtime, options);
    s->resetKernel(rdram, &runtime.mainContext);
    timers.onAdvance = [this](uint64_t charged) {
      if (charged > kCycleGuard) s->requestStop();
    };
    s->runSchedulerLoop();
  }

  static void setArgs(R5900Context& ctx, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    guest_shape::setGpr32(&ctx, guest_shape::a0, a0);
    guest_shape::setGpr32(&ctx, guest_shape::a1, a1);
    guest_shape::setGpr32(&ctx, guest_shape::a2, a2);
    guest_shape::setGpr32(&ctx, guest_shape::a3, a3);
  }

  // A started thread with a stack of its own, READY at the back of its queue.
  int32_t spawn(uint32_t entry, int32_t priority, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                uint32_t a3 = 0) {
    EeThreadParams p;
    p.entry = entry;
    p.stack = kThreadStacks + static_cast<uint32_t>(spawned++) * kThreadStackSize;
    p.stackSize = kThreadStackSize;
    p.initialPriority = priority;
    const int32_t id = s->createThread(p);
    EXPECT_GT(id, 1);
    EeThread* t = s->findThread(id);
    s->startThread(*t, static_cast<int32_t>(a0), nullptr, false);
    setArgs(t->context, a0, a1, a2, a3);
    return id;
  }

  void setPriority(int32_t id, int32_t priority) {
    EeThread* t = s->findThread(id);
    const bool ready = t->state == EeThreadState::Ready;
    s->removeFromReadyQueue(*t);
    t->priority = priority;
    if (ready) s->requeueThread(*t, false);
  }

  // No thread current or ready and no guest call pending: the clock only
  // moves now because the loop waits for the next event.
  bool isIdle() const {
    if (s->currentThreadId() != 0 || s->pendingInvocationCount() != 0) return false;
    for (int p = 0; p < EeScheduler::kPriorityCount; ++p) {
      if (!s->readyQueue(p).empty()) return false;
    }
    return true;
  }

  void run() {
    s->runSchedulerLoop();
    EXPECT_FALSE(guardTripped) << "the run charged more than " << kCycleGuard << " cycles";
  }

  const std::vector<kernel_guest::Mark>& marks() const { return kernel_guest::log().marks; }
  std::vector<uint32_t> markValues() const {
    std::vector<uint32_t> v;
    for (const auto& m : marks()) v.push_back(m.a0);
    return v;
  }
  std::vector<int32_t> markThreads() const {
    std::vector<int32_t> v;
    for (const auto& m : marks()) v.push_back(m.thread);
    return v;
  }

  // Destroyed after the runtime, whose scheduler uses them.
  ManualClock clock;
  WatchedClock watchedClock;  // the steady clock, for cases whose threads wait on the scheduler
  FakeTimers timers;
  PS2Runtime runtime;
  uint8_t* rdram = nullptr;
  EeScheduler* s = nullptr;
  int spawned = 0;
  bool guardTripped = false;
  bool stopWhenIdle = false;  // end the run at the first idle wait
};
