// The EE timers over chosen schedules of charges and register accesses: the
// fraction of a tick, compare and overflow with and without ZRET, the flags
// that make each event raise its interrupt once, the clocks, and interrupts
// found by a register access.
#include <gtest/gtest.h>

#include <cstdint>

#include "ps2_memory.h"

namespace {

constexpr uint32_t kCount = 0x00, kMode = 0x10, kComp = 0x20, kHold = 0x30;
constexpr uint32_t kZret = 1u << 6, kCue = 1u << 7, kCmpe = 1u << 8, kOvfe = 1u << 9;
constexpr uint32_t kEquf = 1u << 10, kOvff = 1u << 11;
constexpr uint64_t kEeHz = 294912000;

uint32_t timerAddress(int n, uint32_t reg) { return 0x10000000u + 0x800u * uint32_t(n) + reg; }

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem.initialize(0x2000000)); }

  void set(int n, uint32_t reg, uint32_t value) { mem.write32(timerAddress(n, reg), value); }
  uint32_t get(int n, uint32_t reg) { return mem.read32(timerAddress(n, reg)); }

  PS2Memory mem;
};

TEST_F(TimerTest, HalfTicksWaitInTheFractionAndTheCompareFiresOnce) {
  set(0, kComp, 100);
  set(0, kMode, kCue | kCmpe);  // bus clock: half a tick per EE cycle

  EXPECT_EQ(mem.advanceTimers(199), 0u);
  EXPECT_EQ(get(0, kCount), 99u);
  EXPECT_EQ(mem.advanceTimers(1), 1u);
  EXPECT_EQ(get(0, kCount), 100u);
  EXPECT_EQ(get(0, kMode), kCue | kCmpe | kEquf);

  // The flag stays set and the event is not looked for again, not even a
  // whole round later.
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), ~uint64_t(0));
  EXPECT_EQ(mem.advanceTimers(2 * 0x10000), 0u);
  EXPECT_EQ(get(0, kCount), 100u);

  // Writing the flag back clears it; the next compare is a full round away.
  set(0, kMode, kCue | kCmpe | kEquf);
  EXPECT_EQ(get(0, kMode), kCue | kCmpe);
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), 2u * 0x10000);
  EXPECT_EQ(mem.advanceTimers(2 * 0x10000 - 1), 0u);
  EXPECT_EQ(mem.advanceTimers(1), 1u);
}

TEST_F(TimerTest, ZretReturnsToZeroAtCompareAndNeverOverflows) {
  set(1, kComp, 100);
  set(1, kMode, kCue | kZret | kCmpe | kOvfe);
  EXPECT_EQ(mem.advanceTimers(500), 2u);  // 250 ticks
  EXPECT_EQ(get(1, kCount), 50u);
  EXPECT_EQ(get(1, kMode) & (kEquf | kOvff), kEquf);

  // Going round many more times reaches neither 0x10000 nor a second report.
  EXPECT_EQ(mem.advanceTimers(2 * 0x30000 + 20), 0u);
  EXPECT_EQ(get(1, kCount), (50u + 0x30000u + 10u) % 100u);
  EXPECT_EQ(get(1, kMode) & kOvff, 0u);
}

TEST_F(TimerTest, ZretAboveCompareOverflowsFirstThenCompares) {
  set(1, kCount, 0xFFF0);
  set(1, kComp, 8);
  set(1, kMode, kCue | kZret | kOvfe);
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), 2u * 0x10);
  EXPECT_EQ(mem.advanceTimers(2 * 0x10), 2u);
  EXPECT_EQ(get(1, kCount), 0u);
  EXPECT_EQ(get(1, kMode) & kOvff, kOvff);
  EXPECT_EQ(mem.advanceTimers(2 * 8), 0u);  // reaches COMP, returns to 0
  EXPECT_EQ(get(1, kCount), 0u);
}

TEST_F(TimerTest, ZretWithCompareZeroRaisesBothAtTheWrap) {
  set(0, kCount, 0xFFFE);
  set(0, kMode, kCue | kZret | kCmpe | kOvfe);
  EXPECT_EQ(mem.advanceTimers(2 * 2 + 2 * 5), 1u);
  EXPECT_EQ(get(0, kCount), 5u);
  EXPECT_EQ(get(0, kMode) & (kEquf | kOvff), kEquf | kOvff);
}

TEST_F(TimerTest, OverflowWithoutZretWrapsTheCount) {
  set(3, kCount, 0xFFF0);
  set(3, kComp, 0x8000);
  set(3, kMode, kCue | kOvfe | 1);  // bus clock / 16
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), 32u * 0x10);
  EXPECT_EQ(mem.advanceTimers(32 * 0x20), 8u);
  EXPECT_EQ(get(3, kCount), 0x10u);
}

TEST_F(TimerTest, TheHorizontalBlankClockOverflowsAfterItsExactCycleCount) {
  set(2, kMode, kCue | kOvfe | 3);
  // ceil(0x10000 x 294,912,000 / 15,734)
  const uint64_t due = (0x10000ull * kEeHz + 15734 - 1) / 15734;
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), due);
  EXPECT_EQ(mem.advanceTimers(due - 1), 0u);
  EXPECT_EQ(get(2, kCount), 0xFFFFu);
  EXPECT_EQ(mem.advanceTimers(1), 4u);
  EXPECT_EQ(get(2, kCount), 0u);
  EXPECT_EQ(get(2, kMode) & kOvff, kOvff);
}

TEST_F(TimerTest, ChargesBeyondOneSecondKeepExactTicks) {
  // 2^40 cycles at bus clock / 256 are exactly 2^31 ticks; 3 cycles more at
  // the horizontal-blank clock carry a fraction over.
  set(2, kMode, kCue | 2);
  set(3, kMode, kCue | 3);
  mem.advanceTimers(uint64_t(1) << 40);
  EXPECT_EQ(get(2, kCount), 0u);
  const unsigned __int128 hblankTicks = (unsigned __int128)(uint64_t(1) << 40) * 15734 / kEeHz;
  EXPECT_EQ(get(3, kCount), uint32_t(hblankTicks & 0xFFFF));
  mem.advanceTimers(511);
  EXPECT_EQ(get(2, kCount), 0u);
  mem.advanceTimers(1);
  EXPECT_EQ(get(2, kCount), 1u);
}

TEST_F(TimerTest, ATimerWithoutCueNeverMoves) {
  set(0, kComp, 1);
  set(0, kMode, kCmpe | kOvfe);
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), ~uint64_t(0));
  EXPECT_EQ(mem.advanceTimers(10'000'000), 0u);
  EXPECT_EQ(get(0, kCount), 0u);
}

TEST_F(TimerTest, CountWritesAndClockChangesRestartTheFraction) {
  set(0, kMode, kCue);
  mem.advanceTimers(1);  // half a tick
  set(0, kCount, 0);
  mem.advanceTimers(1);
  EXPECT_EQ(get(0, kCount), 0u) << "the half tick before the write was kept";
  mem.advanceTimers(1);
  EXPECT_EQ(get(0, kCount), 1u);

  // Other MODE bits leave the fraction alone; clock select and CUE do not.
  mem.advanceTimers(1);
  set(0, kMode, kCue | kCmpe);
  mem.advanceTimers(1);
  EXPECT_EQ(get(0, kCount), 2u);
  mem.advanceTimers(1);
  set(0, kMode, kCue | kCmpe | 1);
  set(0, kMode, kCue | kCmpe);
  mem.advanceTimers(1);
  EXPECT_EQ(get(0, kCount), 2u);
}

TEST_F(TimerTest, ModeWritesTakeTenBitsAndClearFlagsByOnes) {
  set(1, kComp, 1);
  set(1, kCount, 0xFFFF);
  set(1, kMode, kCue | kCmpe | kOvfe);
  mem.advanceTimers(2 * 2);  // overflow, then compare
  ASSERT_EQ(get(1, kMode), kCue | kCmpe | kOvfe | kEquf | kOvff);

  set(1, kMode, 0xFFFFF000u | kOvff | kCue | kCmpe | kOvfe | 0x3Fu);
  EXPECT_EQ(get(1, kMode), kEquf | kCue | kCmpe | kOvfe | 0x3Fu);
  set(1, kMode, 0);
  EXPECT_EQ(get(1, kMode), kEquf);
}

TEST_F(TimerTest, CompareAndHoldAreSixteenBitsAndTimersTwoAndThreeHaveNoHold) {
  set(0, kComp, 0x12345678);
  set(1, kHold, 0xABCDEF01);
  EXPECT_EQ(get(0, kComp), 0x5678u);
  EXPECT_EQ(get(1, kHold), 0xEF01u);
  EXPECT_EQ(mem.ioRegisters.count(timerAddress(0, kComp)), 0u);

  for (int n : {2, 3}) {
    mem.write32(timerAddress(n, kHold), 0x1234567);
    EXPECT_EQ(mem.storedIoWord(timerAddress(n, kHold)), 0x1234567u);
    EXPECT_EQ(get(n, kHold), 0x1234567u);
    EXPECT_EQ(mem.timers[n].hold, 0u);
  }
}

TEST_F(TimerTest, SeveralTimersReportInOneCharge) {
  for (int n = 0; n < 4; ++n) set(n, kComp, 10);
  set(0, kMode, kCue | kCmpe);
  set(1, kMode, kCue | kCmpe);
  set(2, kMode, kCue);  // no enable: counts, no report
  set(3, kMode, kCue | kCmpe | 1);
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), 20u);
  EXPECT_EQ(mem.advanceTimers(320), 0b1011u);
}

TEST_F(TimerTest, RegisterReadsBringCountsUpToDateAndTheChargeReports) {
  set(0, kComp, 10);
  set(0, kMode, kCue | kCmpe);
  EXPECT_EQ(mem.advanceTimers(19), 0u);  // 9.5 ticks: the event is one cycle away
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), 1u);
  EXPECT_EQ(get(0, kCount), 9u);
  EXPECT_EQ(mem.advanceTimers(1), 1u);

  // Charges between events only add up; a read applies them.
  set(0, kMode, kCue | kCmpe | kEquf);
  EXPECT_EQ(mem.advanceTimers(2), 0u);
  EXPECT_EQ(mem.cyclesToNextTimerEvent(), 2u * 0x10000 - 2);
  EXPECT_EQ(mem.advanceTimers(1000), 0u);
  EXPECT_EQ(mem.timerState.pendingCycles, 1000u);
  EXPECT_EQ(get(0, kCount), 10u + 501u);
  EXPECT_EQ(mem.timerState.pendingCycles, 0u);
  EXPECT_EQ(mem.timerState.pendingTimerBits, 0u);
}

TEST_F(TimerTest, ChargesClearTheGifFifoCountButRegisterAccessesDoNot) {
  mem.advanceTimers(1);  // no GIF_STAT yet: nothing to clear, nothing created
  EXPECT_EQ(mem.ioRegisters.count(0x10003020), 0u);

  mem.ioWord(0x10003020) = 0x1F000123u;  // the GIF DMA queue count in bits 24-28
  get(0, kCount);
  EXPECT_EQ(mem.storedIoWord(0x10003020), 0x1F000123u);
  mem.advanceTimers(1);
  EXPECT_EQ(mem.storedIoWord(0x10003020), 0x00000123u);

  // A re-initialised memory has a new map; the old entry must not be reached.
  ASSERT_TRUE(mem.initialize(0x2000000));
  mem.ioWord(0x10003020) = 0x10000000u;
  mem.advanceTimers(1);
  EXPECT_EQ(mem.storedIoWord(0x10003020), 0u);
}

TEST_F(TimerTest, ResetZeroesEveryTimerAndTheBookkeeping) {
  set(0, kMode, kCue | kCmpe);
  set(0, kComp, 5);
  mem.advanceTimers(3);
  get(0, kCount);
  mem.resetTimers();
  for (const EeTimer& t : mem.timers) {
    EXPECT_EQ(t.count | t.mode | t.comp | t.hold, 0u);
    EXPECT_EQ(t.fraction, 0u);
  }
  EXPECT_EQ(mem.timerState.pendingCycles, 0u);
  EXPECT_EQ(mem.timerState.nextEventCycles, 0u);
  EXPECT_EQ(mem.timerState.pendingTimerBits, 0u);
  EXPECT_EQ(mem.advanceTimers(1000), 0u);
}

}  // namespace
