// The generator's differential programs as guest thread 1 of the real
// scheduler. Their output matches the host build of the same C, and
// preemption at random charge points (timer interrupts that make generated
// code return to the loop, which services them and enters the thread again
// through the guest-PC table) changes nothing of their output, their final
// state or the instructions they execute.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ee_kernel.h"
#include "guest_runner.h"
#include "manual_clock.h"
#include "program_handlers.h"
#include "ps2_runtime.h"

namespace {

// EE timers whose interrupt falls due at random charges.
class RandomTimers final : public EeTimerPort {
 public:
  RandomTimers(uint32_t seed, double probability) : random_(seed), coin_(probability) {}
  uint32_t advance(uint64_t) override {
    if (!coin_(random_)) return 0;
    ++fired_;
    return 1;
  }
  uint64_t cyclesToNextEvent() override { return kNoEvent; }
  void reset() override {}
  uint64_t fired() const { return fired_; }

 private:
  std::mt19937 random_;
  std::bernoulli_distribution coin_;
  uint64_t fired_ = 0;
};

struct KernelRun {
  bool exited = false;
  int32_t exitCode = 0;
  std::string output;
  uint64_t instructions = 0;
  uint64_t digest = 0;
  uint64_t preemptions = 0;
  uint64_t dispatches = 0;
};

KernelRun runOnKernel(RandomTimers& timers) {
  KernelRun run;
  ManualClock clock;
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF)) {
    ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
    return run;
  }
  kernel_test::resetProgramLog();
  EeSchedulerOptions options;
  options.hostClock = &clock;
  options.timers = &timers;
  EeKernelSwitches switches;
  switches.cyclesPerEightInstructions = 8;  // cycles = instructions
  switches.vblankPacing = false;
  switches.frameStats = true;               // counts the instructions charged
  options.switches = switches;
  EeScheduler& s = installEeKernel(runtime, options);
  s.resetKernel(runtime.memory().rdram(), &runtime.mainContext);
  s.runSchedulerLoop();
  const kernel_test::ProgramLog& log = kernel_test::programLog();
  const EeThread& main = *s.findThread(1);
  run.exited = log.exited;
  run.exitCode = log.exitCode;
  run.output = log.output;
  run.instructions = s.frameCounters().checkpointCycles + main.context.pendingInstructions;
  run.digest = kiln_test::guestStateDigest(runtime, main.context);
  run.preemptions = timers.fired();
  run.dispatches = s.dispatchCount();
  return run;
}

std::string hostOutput() {
  std::string out;
  FILE* p = popen(KILN_PROGRAM_HOST, "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

class ProgramOnKernel : public ::testing::TestWithParam<int> {};

TEST_P(ProgramOnKernel, MatchesTheHostBuildAndPreemptionChangesNothing) {
  RandomTimers never(0, 0.0);
  const KernelRun base = runOnKernel(never);
  ASSERT_TRUE(base.exited);
  EXPECT_EQ(base.exitCode, 0);
  EXPECT_FALSE(base.output.empty());
  EXPECT_EQ(base.output, hostOutput()) << "the program on the kernel and the host build differ";

  for (const double probability : {0.01, 0.2, 0.7}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", probability " + std::to_string(probability));
      RandomTimers timers(seed, probability);
      const KernelRun r = runOnKernel(timers);
      ASSERT_TRUE(r.exited);
      EXPECT_GT(r.preemptions, 0u);
      EXPECT_GT(r.dispatches, base.dispatches) << "no preemption sent the thread back to the loop";
      EXPECT_EQ(r.exitCode, base.exitCode);
      EXPECT_EQ(r.output, base.output);
      EXPECT_EQ(r.instructions, base.instructions) << "instructions were executed twice or skipped";
      EXPECT_EQ(r.digest, base.digest) << "the final context or RDRAM differs";
    }
  }
}

// EE timers whose interrupt falls due every `period` cycles, wherever the
// charges fall; they tell the scheduler how far the next one is, so that
// inline charges may be batched up to just before it.
class PeriodicTimers final : public EeTimerPort {
 public:
  explicit PeriodicTimers(uint64_t period) : period_(period), next_(period) {}
  uint32_t advance(uint64_t cycles) override {
    // The first charge after a vertical blank started: where it started.
    if (scheduler != nullptr && scheduler->vblankCount() != vblanks_) {
      vblanks_ = scheduler->vblankCount();
      vblankAt.push_back(charged_);
    }
    charged_ += cycles;
    if (charged_ < next_) return 0;
    firedAt.push_back(charged_);
    while (next_ <= charged_) next_ += period_;
    return 1;
  }
  uint64_t cyclesToNextEvent() override { return next_ - charged_; }
  uint64_t quietCycles() override { return next_ - charged_; }
  void reset() override {
    charged_ = 0;
    next_ = period_;
    firedAt.clear();
  }

  std::vector<uint64_t> firedAt;  // the charged total at each interrupt
  std::vector<uint64_t> vblankAt;  // the charged total when each vertical blank had started
  const EeScheduler* scheduler = nullptr;

 private:
  uint64_t vblanks_ = 0;
  uint64_t period_;
  uint64_t next_;
  uint64_t charged_ = 0;
};

struct WindowedRun {
  bool exited = false;
  std::string output;
  uint64_t digest = 0;
  uint64_t clock = 0;
  std::vector<uint64_t> firedAt;
  uint64_t dispatches = 0;
  uint64_t vblanks = 0;
  std::vector<uint64_t> vblankAt;
};

// With frame statistics on, every charge reaches the scheduler one by one;
// off, generated code charges inline inside the windows the scheduler
// offers.
WindowedRun runWithTimers(uint64_t period, bool everyChargeAlone, bool pacing) {
  WindowedRun run;
  // With pacing, host time moves 30 us with every read: the guest runs
  // ahead of real time, its first vertical blank is early by cycles, and a
  // pacing check finds its host deadline passed (in the sort program, the
  // one long enough to reach it).
  ManualClock clock;
  if (pacing) clock.setStepPerRead(30'000);
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF)) {
    ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
    return run;
  }
  kernel_test::resetProgramLog();
  PeriodicTimers timers(period);
  EeSchedulerOptions options;
  options.hostClock = &clock;
  options.timers = &timers;
  EeKernelSwitches switches;
  switches.vblankPacing = pacing;
  switches.frameStats = everyChargeAlone;
  options.switches = switches;
  EeScheduler& s = installEeKernel(runtime, options);
  timers.scheduler = &s;
  s.resetKernel(runtime.memory().rdram(), &runtime.mainContext);
  s.runSchedulerLoop();
  EXPECT_FALSE(runtime.inlineChargesOpen());
  run.exited = kernel_test::programLog().exited;
  run.output = kernel_test::programLog().output;
  run.digest = kiln_test::guestStateDigest(runtime, s.findThread(1)->context);
  run.clock = s.clock();
  run.firedAt = timers.firedAt;
  run.dispatches = s.dispatchCount();
  run.vblanks = s.vblankCount();
  run.vblankAt = timers.vblankAt;
  return run;
}

// Inline windows end before the next timer interrupt, the slice end, the
// next timed event and the next pacing check: the interrupts fall due at
// the same clocks, preempt the thread at the same charges, as many vertical
// blanks pass, and the run ends in the same state as when every charge
// reaches the scheduler alone.
TEST_P(ProgramOnKernel, InlineWindowsKeepTheClockOfEveryTimerInterrupt) {
  for (const uint64_t period : {997ull, 20011ull, 300007ull}) {
    for (const bool pacing : {false, true}) {
      SCOPED_TRACE("timer period " + std::to_string(period) + (pacing ? ", pacing" : ""));
      const WindowedRun alone = runWithTimers(period, true, pacing);
      const WindowedRun windowed = runWithTimers(period, false, pacing);
      ASSERT_TRUE(alone.exited);
      ASSERT_TRUE(windowed.exited);
      EXPECT_FALSE(alone.firedAt.empty());
      EXPECT_EQ(windowed.output, alone.output);
      EXPECT_EQ(windowed.digest, alone.digest) << "the final context or RDRAM differs";
      EXPECT_EQ(windowed.clock, alone.clock);
      EXPECT_EQ(windowed.firedAt, alone.firedAt) << "a timer interrupt fell due at another clock";
      EXPECT_EQ(windowed.dispatches, alone.dispatches) << "the thread was preempted at other charges";
      EXPECT_EQ(windowed.vblanks, alone.vblanks);
      EXPECT_EQ(windowed.vblankAt, alone.vblankAt) << "a vertical blank started at another clock";
    }
  }
}

// The program's name leads the test's name: each program is its own executable.
INSTANTIATE_TEST_SUITE_P(KILN_PROGRAM_ID, ProgramOnKernel, ::testing::Values(0));

}  // namespace
