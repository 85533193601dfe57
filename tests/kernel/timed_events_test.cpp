// Timed events on the EE clock and the host clock: the VBLANK cadence with
// and without pacing, re-basing a late VBLANK, the VSYNC flag, waiting for
// the next VBLANK, alarms, the idle skip and the idle wait.
#include <gtest/gtest.h>

#include <cstring>

#include "ee_timers.h"
#include "kernel_fixture.h"

namespace {

using namespace kernel_guest;
using namespace ee_timing;

constexpr uint32_t kFlagWord = 0x00300000;

struct VblankSeen {
  uint64_t count = 0;
  uint64_t clock = 0;
  int64_t host = 0;
  std::vector<EeTimedEvent> events;  // as they stand when the VBLANK is handled
};

class TimedEvents : public KernelFixture {
 protected:
  int64_t bootTime = 0;
  std::vector<VblankSeen> vblanks;
  uint64_t stopAtVblank = 0;

  EeScheduler& bootWithLinks(uint32_t entry, KernelConfig config = {}, uint32_t a0 = 0, uint32_t a1 = 0,
                             uint32_t a2 = 0) {
    bootTime = clock.peek();
    boot(entry, config, a0, a1, a2);
    s->links().onVblankStart = [this](uint64_t count) {
      vblanks.push_back({count, s->clock(), clock.peek(), s->timedEvents()});
      if (onVblank) onVblank(count);
      if (stopAtVblank != 0 && count >= stopAtVblank) s->requestStop();
    };
    return *s;
  }

  std::function<void(uint64_t)> onVblank;

  static const EeTimedEvent* find(const std::vector<EeTimedEvent>& events, EeEventKind kind) {
    for (const EeTimedEvent& e : events) {
      if (e.payload.kind == kind) return &e;
    }
    return nullptr;
  }

  uint32_t rdramWord(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, rdram + address, 4);
    return v;
  }
};

TEST_F(TimedEvents, WithoutPacingVblanksKeepTheirCycleCadenceAndWaitForTheHostDeadline) {
  bootWithLinks(kSpinner);  // a count of 0: 2^32 passes
  s->addInterruptHandler(EeInterruptKind::Intc, kIntcVblankStart, kHandler, true, 0, 0, 0);
  s->addInterruptHandler(EeInterruptKind::Intc, kIntcVblankEnd, kHandler, true, 0, 0, 0);
  stopAtVblank = 4;
  run();

  ASSERT_EQ(vblanks.size(), 4u);
  for (size_t i = 0; i < vblanks.size(); ++i) {
    const uint64_t k = i + 1;
    const VblankSeen& v = vblanks[i];
    EXPECT_EQ(v.count, k);
    // The clock stopped at the cycle deadline (one charge at most past it)
    // while the loop waited for the host deadline.
    EXPECT_GE(v.clock, k * kVblankPeriodCycles);
    EXPECT_LE(v.clock, k * kVblankPeriodCycles + 8);
    EXPECT_GE(v.host, bootTime + static_cast<int64_t>(k) * kVblankPeriodNs);
    const EeTimedEvent* next = find(v.events, EeEventKind::VblankStart);
    const EeTimedEvent* end = find(v.events, EeEventKind::VblankEnd);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(next->cycleDeadline, (k + 1) * kVblankPeriodCycles);
    EXPECT_EQ(next->hostDeadline, bootTime + static_cast<int64_t>(k + 1) * kVblankPeriodNs);
    EXPECT_EQ(end->cycleDeadline, k * kVblankPeriodCycles + kVblankEndCycles);
    EXPECT_EQ(end->hostDeadline, bootTime + static_cast<int64_t>(k) * kVblankPeriodNs + kVblankEndNs);
    EXPECT_EQ(end->payload.data, k);
  }
  bool waitedForEach = true;
  for (int64_t k = 1; k <= 4; ++k) {
    const int64_t deadline = bootTime + k * kVblankPeriodNs;
    bool found = false;
    for (const ManualClock::Wait& w : clock.waits()) found |= w.deadline == deadline;
    waitedForEach &= found;
  }
  EXPECT_TRUE(waitedForEach);

  // Start and end handlers alternate, the end 0x24000 cycles after its start.
  std::vector<uint32_t> causes;
  for (const Mark& m : marks()) causes.push_back(m.a0);
  ASSERT_EQ(causes.size(), 6u);  // the fourth start's handler was queued as the run stopped
  for (size_t i = 0; i + 1 < causes.size(); i += 2) {
    EXPECT_EQ(causes[i], static_cast<uint32_t>(kIntcVblankStart));
    EXPECT_EQ(causes[i + 1], static_cast<uint32_t>(kIntcVblankEnd));
    const uint64_t gap = marks()[i + 1].clock - marks()[i].clock;
    EXPECT_GE(gap, kVblankEndCycles - 64);
    EXPECT_LE(gap, kVblankEndCycles + 64);
  }
  EXPECT_EQ(runtime.memory().gsPrivileged.words[GsPrivilegedRegisters::VBLANK_COUNT], 4u);
  EXPECT_EQ(runtime.memory().gsPrivileged.csr().load() & 0x2000, 0u);  // even count: FIELD clear
}

TEST_F(TimedEvents, FieldBitFollowsTheParityOfTheVblankCount) {
  bootWithLinks(kSpinner);
  std::vector<uint64_t> fields;
  onVblank = [&](uint64_t) { fields.push_back(runtime.memory().gsPrivileged.csr().load() & 0x2000); };
  runtime.memory().gsPrivileged.csr().store(0x5);  // other CSR bits stay
  stopAtVblank = 4;
  run();
  // Seen before each VBLANK's own toggle: the previous count's parity.
  EXPECT_EQ(fields, (std::vector<uint64_t>{0, 0x2000, 0, 0x2000}));
  EXPECT_EQ(runtime.memory().gsPrivileged.csr().load(), 0x5u);
}

TEST_F(TimedEvents, WithPacingAFastGuestRunsPastTheCycleDeadlineUntilTheHostDeadline) {
  // Each read of the host clock moves it 20 us: about 17 million cycles of
  // pacing checks per VBLANK period, so the guest is three times too fast.
  clock.setStepPerRead(20'000);
  bootWithLinks(kSpinner, {.pacing = true});
  stopAtVblank = 3;
  run();

  ASSERT_EQ(vblanks.size(), 3u);
  for (size_t i = 0; i < vblanks.size(); ++i) {
    const uint64_t k = i + 1;
    const VblankSeen& v = vblanks[i];
    EXPECT_GE(v.host, bootTime + static_cast<int64_t>(k) * kVblankPeriodNs);
    EXPECT_GT(v.clock, k * kVblankPeriodCycles + 1'000'000) << "fired at its cycle deadline";
    const EeTimedEvent* next = find(v.events, EeEventKind::VblankStart);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->cycleDeadline, (k + 1) * kVblankPeriodCycles);
  }
}

struct LateCase {
  int64_t lateNs;
  bool rebased;
};

class LateVblank : public TimedEvents, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateVblank, FarBehindTheHostClockReBasesTheCadence) {
  bootWithLinks(kSpinner, {.pacing = true});
  const int64_t firstDeadline = bootTime + kVblankPeriodNs;
  clock.advance(kVblankPeriodNs + GetParam().lateNs);
  stopAtVblank = 1;
  run();

  ASSERT_EQ(vblanks.size(), 1u);
  const VblankSeen& v = vblanks[0];
  EXPECT_LE(v.clock, kVblankPeriodCycles + 8);  // host time had passed: due at its cycles
  const EeTimedEvent* next = find(v.events, EeEventKind::VblankStart);
  const EeTimedEvent* end = find(v.events, EeEventKind::VblankEnd);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(end, nullptr);
  const int64_t base = GetParam().rebased ? v.host : firstDeadline;
  EXPECT_EQ(next->hostDeadline, base + kVblankPeriodNs);
  EXPECT_EQ(end->hostDeadline, base + kVblankEndNs);
  EXPECT_EQ(next->cycleDeadline, 2 * kVblankPeriodCycles);
}

INSTANTIATE_TEST_SUITE_P(Lateness, LateVblank,
                         ::testing::Values(LateCase{70'000'000, true}, LateCase{50'000'000, false},
                                           LateCase{66'668'000, false}));

TEST_F(TimedEvents, VsyncFlagAndCounterAreWrittenAtTheNextVblankStartOnly) {
  bootWithLinks(kSpinner);
  std::memset(rdram + kFlagWord, 0xFF, 0x20);
  s->setVSyncFlag(kFlagWord, kFlagWord + 0x10);
  EXPECT_EQ(rdramWord(kFlagWord), 0u);
  EXPECT_EQ(rdramWord(kFlagWord + 0x10), 0u);
  EXPECT_EQ(rdramWord(kFlagWord + 0x14), 0u);
  EXPECT_EQ(rdramWord(kFlagWord + 0x4), 0xFFFFFFFFu);
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  onVblank = [&](uint64_t) {
    uint64_t counter;
    std::memcpy(&counter, rdram + kFlagWord + 0x10, 8);
    seen.emplace_back(rdramWord(kFlagWord), counter);
    const uint32_t sentinel = 0xABCD;
    std::memcpy(rdram + kFlagWord, &sentinel, 4);
    std::memcpy(rdram + kFlagWord + 0x10, &sentinel, 4);
  };
  stopAtVblank = 3;
  run();
  // Seen before each VBLANK writes: VBLANK 1 wrote 1 and its count; the
  // later ones wrote nothing over the sentinels.
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 0}, {1, 1}, {0xABCD, 0xABCD}}));
}

// An accepted scratchpad address is written like an RDRAM one, and never
// lands in RDRAM at the same offset.
TEST_F(TimedEvents, VsyncFlagInTheScratchpadIsWrittenThere) {
  bootWithLinks(kSpinner);
  std::memset(runtime.memory().scratchpad(), 0x77, 0x20);
  std::memset(rdram + 0x10, 0x66, 0x20);
  s->setVSyncFlag(0x70000010, 0x70000018);
  stopAtVblank = 1;
  run();
  uint32_t flag = 0;
  uint64_t counter = 0;
  std::memcpy(&flag, runtime.memory().scratchpad() + 0x10, 4);
  std::memcpy(&counter, runtime.memory().scratchpad() + 0x18, 8);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(counter, s->vblankCount());
  EXPECT_EQ(runtime.memory().scratchpad()[0x14], 0x77);
  EXPECT_EQ(rdram[0x10], 0x66);
}

struct VblankWaitCase {
  int32_t result;
  std::vector<uint32_t> expected;
};

class VblankWait : public TimedEvents, public ::testing::WithParamInterface<VblankWaitCase> {};

TEST_P(VblankWait, WakesAtTheNextVblankStartWithTheResultOrTheParity) {
  const VblankWaitCase c = GetParam();
  bootWithLinks(kRepeatCaller, {}, kWaitVblank, static_cast<uint32_t>(c.result),
                static_cast<uint32_t>(c.expected.size()));
  kernel_guest::log().stopAfterMarks = c.expected.size();
  run();
  EXPECT_EQ(markValues(), c.expected);
  for (size_t i = 0; i < marks().size(); ++i) {
    EXPECT_GE(marks()[i].clock, (i + 1) * kVblankPeriodCycles) << i;
    EXPECT_LT(marks()[i].clock, (i + 1) * kVblankPeriodCycles + kVblankEndCycles) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Results, VblankWait,
                         ::testing::Values(VblankWaitCase{-1, {0, 1, 0, 1}}, VblankWaitCase{1, {1, 1}},
                                           VblankWaitCase{0, {0, 0, 0}}));

TEST_F(TimedEvents, AlarmsFireOnChargedCyclesInDeadlineOrderAndReleasedOnesNever) {
  bootWithLinks(kSpinner, {.cpi = 8});
  const int32_t a = s->setAlarm(5, kHandler, 0xA, 0, 0);
  const int32_t b = s->setAlarm(5, kHandler, 0xB, 0, 0);
  const int32_t c = s->setAlarm(3, kHandler, 0xC, 0, 0);
  const int32_t d = s->setAlarm(0, kHandler, 0xD, 0, 0);  // as 1 tick
  const int32_t e = s->setAlarm(4, kHandler, 0xE, 0, 0);
  EXPECT_EQ(s->setAlarm(1, 0, 0, 0, 0), -1);
  EXPECT_EQ(s->setAlarm(1, 0x100FF0, 0, 0, 0), -1);  // no code there
  EXPECT_TRUE(s->releaseAlarm(e));
  EXPECT_FALSE(s->releaseAlarm(e));
  for (const EeTimedEvent& ev : s->timedEvents()) {
    EXPECT_FALSE(ev.payload.kind == EeEventKind::AlarmExpiry && ev.payload.argument == static_cast<uint32_t>(e));
  }
  kernel_guest::log().stopAfterMarks = 4;
  run();

  ASSERT_EQ(marks().size(), 4u);
  const struct {
    int32_t id;
    uint32_t ticks, argument;
  } expected[] = {{d, 0, 0xD}, {c, 3, 0xC}, {a, 5, 0xA}, {b, 5, 0xB}};
  for (int i = 0; i < 4; ++i) {
    const Mark& m = marks()[i];
    const uint64_t n = expected[i].ticks == 0 ? 1 : expected[i].ticks;
    EXPECT_EQ(m.a0, static_cast<uint32_t>(expected[i].id)) << i;
    EXPECT_EQ(m.a1, expected[i].ticks) << i;
    EXPECT_EQ(m.a2, expected[i].argument) << i;
    EXPECT_EQ(m.thread, 1) << i;
    EXPECT_EQ(m.depth, 1u) << i;
    EXPECT_GE(m.clock, n * kAlarmTickCycles) << i;
    EXPECT_LE(m.clock, n * kAlarmTickCycles + 64) << i;
  }
  EXPECT_FALSE(s->releaseAlarm(a));  // fired: the record is gone
  EXPECT_EQ(s->findAlarm(a), nullptr);
}

TEST_F(TimedEvents, AlarmAlsoWaitsForItsHostDeadline) {
  // The alarm's cycles come long before its host time when the guest has
  // just a few cycles to charge: the loop waits for the host deadline.
  bootWithLinks(kSpinner, {.cpi = 8});
  const int64_t setAt = clock.peek();
  s->setAlarm(100, kHandler, 0, 0, 0);
  int64_t hostAtMark = 0;
  kernel_guest::log().onMark = [&](const Mark&) { hostAtMark = clock.peek(); };
  kernel_guest::log().stopAfterMarks = 1;
  run();
  ASSERT_EQ(marks().size(), 1u);
  EXPECT_GE(hostAtMark, setAt + 100 * kAlarmTickNs);
}

class IdleSkip : public TimedEvents, public ::testing::WithParamInterface<bool> {};

TEST_P(IdleSkip, MovesTheClockToTheNextDueEvent) {
  // The idle loop polls a word that the VBLANK start handler sets. An alarm
  // makes it yield once, so that the scheduler enters it again through its
  // hook, which reports the loop idle while the word is 0.
  const bool pacing = GetParam();
  bootWithLinks(kCaller, {.pacing = pacing}, kIdleLoop, kFlagWord);
  s->setDispatchHook(kIdleLoop, [](uint8_t* r) {
    uint32_t v;
    std::memcpy(&v, r + kFlagWord, 4);
    return v == 0;
  });
  s->addInterruptHandler(EeInterruptKind::Intc, kIntcVblankStart, kFlagHandler, true, kFlagWord, 0, 0);
  s->setAlarm(1, kHandler, 0, 0, 0);
  stopWhenIdle = true;
  run();

  ASSERT_EQ(vblanks.size(), 1u);
  EXPECT_EQ(vblanks[0].clock, kVblankPeriodCycles);  // exactly: the skip landed on it
  EXPECT_GE(vblanks[0].host, bootTime + kVblankPeriodNs);
  EXPECT_GT(s->frameCounters().idleSkipCycles, kVblankPeriodCycles - 2 * kAlarmTickCycles);
  ASSERT_EQ(marks().size(), 2u);
  EXPECT_EQ(marks()[1].a0, static_cast<uint32_t>(kIntcVblankStart));  // the idle loop's v0
  EXPECT_LT(marks()[1].clock, kVblankPeriodCycles + 1000);
}

INSTANTIATE_TEST_SUITE_P(Pacing, IdleSkip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "on" : "off"; });

TEST_P(IdleSkip, StopsAtTheTimersNextEventWhenThatComesFirst) {
  const bool pacing = GetParam();
  bootWithLinks(kCaller, {.pacing = pacing}, kIdleLoop, kFlagWord);
  s->setDispatchHook(kIdleLoop, [](uint8_t* r) {
    uint32_t v;
    std::memcpy(&v, r + kFlagWord, 4);
    return v == 0;
  });
  s->addInterruptHandler(EeInterruptKind::Intc, kIntcTimer0, kFlagHandler, true, kFlagWord, 0, 0);
  s->setAlarm(1, kHandler, 0, 0, 0);
  timers.armIn(100'000);
  stopWhenIdle = true;
  run();

  ASSERT_EQ(marks().size(), 2u);
  EXPECT_EQ(marks()[1].a0, static_cast<uint32_t>(kIntcTimer0));
  EXPECT_GE(marks()[1].clock, 100'000u);
  EXPECT_LT(marks()[1].clock, 101'000u);
  EXPECT_TRUE(vblanks.empty() || vblanks[0].clock >= kVblankPeriodCycles);
}

TEST_P(IdleSkip, DeclinesWithNoEventAndNoTimerEvent) {
  EeSchedulerOptions options;
  options.hostClock = &clock;
  options.timers = &timers;
  EeKernelSwitches switches;
  switches.vblankPacing = GetParam();
  options.switches = switches;
  EeScheduler& unbooted = installEeKernel(runtime, options);
  EXPECT_FALSE(unbooted.idleSkip());
  EXPECT_EQ(unbooted.clock(), 0u);
}

TEST_F(TimedEvents, IdleWaitSleepsUntilTheEarliestEventAndJumpsTheClock) {
  // Every thread waits: the loop sleeps until the VBLANK's host deadline
  // and moves the clock to its cycle deadline.
  bootWithLinks(kCaller, {}, kWaitExternal, 3);
  stopAtVblank = 1;
  run();
  ASSERT_EQ(vblanks.size(), 1u);
  EXPECT_EQ(vblanks[0].clock, kVblankPeriodCycles);
  EXPECT_GE(vblanks[0].host, bootTime + kVblankPeriodNs);
  EXPECT_GT(s->frameCounters().idleSkipCycles, kVblankPeriodCycles - 100);
}

TEST_F(TimedEvents, IdleWaitEndsAtATimerEventThatComesFirst) {
  bootWithLinks(kCaller, {}, kWaitExternal, 3);
  s->addInterruptHandler(EeInterruptKind::Intc, kIntcTimer0, kHandler, true, 0, 0, 0);
  timers.armIn(50'000);
  kernel_guest::log().stopAfterMarks = 1;
  run();
  ASSERT_EQ(marks().size(), 1u);
  EXPECT_EQ(marks()[0].thread, -1);  // nobody else could take the handler
  EXPECT_EQ(marks()[0].a0, static_cast<uint32_t>(kIntcTimer0));
  EXPECT_GE(marks()[0].clock, 50'000u);
  EXPECT_LT(marks()[0].clock, 50'100u);
  EXPECT_GE(clock.peek(), bootTime + cyclesToNanoseconds(50'000));
  EXPECT_TRUE(vblanks.empty());
}

class MemoryTimers : public TimedEvents, public ::testing::WithParamInterface<bool> {};

TEST_P(MemoryTimers, CompareEventOfTimerZeroRaisesItsCauseOnChargedCycles) {
  // Timer 0 counts the bus clock, one tick per two EE cycles: the compare
  // value 1000 falls due after 2000 charged cycles, whether a thread runs
  // (the charge finds it) or every thread waits (the idle wait stops there).
  const bool idle = GetParam();
  if (idle) {
    bootWithLinks(kCaller, {.memoryTimers = true}, kWaitExternal, 3);
  } else {
    bootWithLinks(kSpinner, {.memoryTimers = true});
  }
  s->addInterruptHandler(EeInterruptKind::Intc, kIntcTimer0, kHandler, true, 0, 0, 0);
  runtime.memory().writeIORegister(0x10000020, 1000);
  runtime.memory().writeIORegister(0x10000010, ee_timer::kCue | ee_timer::kCmpe);
  kernel_guest::log().stopAfterMarks = 1;
  run();

  ASSERT_EQ(marks().size(), 1u);
  EXPECT_EQ(marks()[0].a0, static_cast<uint32_t>(kIntcTimer0));
  EXPECT_EQ(marks()[0].thread, idle ? -1 : 1);
  EXPECT_GE(marks()[0].clock, 2000u);
  EXPECT_LT(marks()[0].clock, 2100u);
}

INSTANTIATE_TEST_SUITE_P(Threads, MemoryTimers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "waiting" : "running"; });

TEST_F(TimedEvents, FrameStatisticsReportFramesOfMoreThanTwoVblanks) {
  EeKernelSwitches switches;
  switches.frameStats = true;
  switches.vblankPacing = false;
  bootTime = clock.peek();
  EeSchedulerOptions options;
  options.hostClock = &clock;
  options.timers = &timers;
  options.switches = switches;
  s = &installEeKernel(runtime, options);
  kernel_guest::resetLog(s);
  R5900Context entry;
  entry.pc = kSpinner;
  s->resetKernel(rdram, &entry);
  std::string report;
  s->links().onVblankStart = [&](uint64_t count) {
    if (count == 1 || count == 4) {
      testing::internal::CaptureStderr();
      s->reportFrameStats();
      report += testing::internal::GetCapturedStderr();
    }
    if (count == 4) s->requestStop();
  };
  s->runSchedulerLoop();

  // The VBLANK count moves before the hook sees it, so the second report
  // covers VBLANKs 2 to 4.
  EXPECT_NE(report.find("[frame]   scheduler dispatches "), std::string::npos) << report;
  EXPECT_NE(report.find("[frame] 3 vblanks: EE 14.7"), std::string::npos) << report;
  EXPECT_NE(report.find(" ms: waited pace "), std::string::npos) << report;
}

}  // namespace
