// INTC and DMAC handlers, the cause masks, alarms and the VSYNC flag.
#include <gtest/gtest.h>

#include <cstring>

#include "ee_interrupt_syscalls.h"
#include "syscall_fixture.h"

namespace {

using namespace ps2_syscalls;

// The tests call the syscall handlers directly as thread 1 and then look at what the kernel has
// queued: handler invocations, timed events or cleared flag words. Raising an interrupt only
// queues invocations, so their number can be checked before any guest code runs. Where order or
// arguments matter, runUntilMarks gives control to the scheduler loop, which runs the guest
// handler, and the test reads the marks it left. Registration therefore comes first, then the
// raise or the deadline, then the loop.
class SyscallInterrupts : public SyscallFixture {
 protected:
  // Picks the alarms out of all timed events, because a booted kernel also keeps its vertical
  // blank event in that list.
  std::vector<EeTimedEvent> alarmEvents() {
    std::vector<EeTimedEvent> out;
    for (const EeTimedEvent& e : s->timedEvents()) {
      if (e.payload.kind == EeEventKind::AlarmExpiry) out.push_back(e);
    }
    return out;
  }
  // Runs the loop until `count` marks were made.
  void runUntilMarks(size_t count) {
    // The limit is set before the loop starts, and thread 1, current since the direct handler
    // calls, gives up the processor so that the loop does the scheduling itself.
    kernel_guest::log().stopAfterMarks = count;
    s->releaseCurrentThread(true);
    run();
  }
};

// The third argument chooses the end of the list: 0 puts a handler at the head, 1 at the tail. The
// list grows from 0x11 to 0x22, 0x11 and then to 0x22, 0x11, 0x33.
TEST_F(SyscallInterrupts, HandlersAddedHeadHeadTailRunSecondHeadFirstHeadThenTail) {
  const int32_t first = v0(AddIntcHandler, {2, kernel_guest::kHandler, 0, 0x11});
  const int32_t second = v0(AddIntcHandler, {2, kernel_guest::kHandler, 0, 0x22});
  const int32_t tail = v0(AddIntcHandler, {2, kernel_guest::kHandler, 1, 0x33});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(tail, 0);
  // Another cause's handler is not raised with them.
  ASSERT_GT(v0(AddIntcHandler, {3, kernel_guest::kHandler, 0, 0x44}), 0);
  s->raiseInterrupt(EeInterruptKind::Intc, 2);
  EXPECT_EQ(s->pendingInvocationCount(), 3u);
  runUntilMarks(3);
  ASSERT_GE(marks().size(), 3u);
  EXPECT_EQ(marks()[0].a1, 0x22u);
  EXPECT_EQ(marks()[1].a1, 0x11u);
  EXPECT_EQ(marks()[2].a1, 0x33u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(marks()[i].a0, 2u);  // a0 = the cause
}

// The loop never runs here, so the pending count only grows. Each expectation is the previous
// count plus what the last raise queued: 0, 1, 3, 4, 5, and then 5 to the end.
TEST_F(SyscallInterrupts, MaskedCausesAndDisabledHandlersQueueNothing) {
  const int32_t a = v0(AddIntcHandler, {2, kernel_guest::kHandler, 0, 1});
  const int32_t b = v0(AddIntcHandler, {2, kernel_guest::kHandler, 1, 2});
  // The mask calls return 1 when they changed the mask and 0 when there was nothing to change, as
  // on the second call or for cause 40.
  EXPECT_EQ(v0(DisableIntc, {2}), 1);
  EXPECT_EQ(v0(DisableIntc, {2}), 0);
  s->raiseInterrupt(EeInterruptKind::Intc, 2);
  EXPECT_EQ(s->pendingInvocationCount(), 0u);
  EXPECT_EQ(v0(EnableIntc, {2}), 1);
  EXPECT_EQ(v0(EnableIntc, {40}), 0);

  // A disabled handler stays registered and is skipped until enabled again.
  EXPECT_EQ(v0(DisableIntcHandler, {2, static_cast<uint32_t>(a)}), 0);
  s->raiseInterrupt(EeInterruptKind::Intc, 2);
  EXPECT_EQ(s->pendingInvocationCount(), 1u);
  EXPECT_EQ(v0(EnableIntcHandler, {2, static_cast<uint32_t>(a)}), 0);
  // Removing with the right id but another cause removes nothing.
  EXPECT_EQ(v0(RemoveIntcHandler, {3, static_cast<uint32_t>(b)}), 0);
  // Both handlers are queued, 1 + 2 = 3, which proves that b survived the removal under cause 3
  // even though that call returned 0.
  s->raiseInterrupt(EeInterruptKind::Intc, 2);
  EXPECT_EQ(s->pendingInvocationCount(), 3u);
  EXPECT_EQ(v0(RemoveIntcHandler, {2, static_cast<uint32_t>(b)}), 0);
  s->raiseInterrupt(EeInterruptKind::Intc, 2);
  EXPECT_EQ(s->pendingInvocationCount(), 4u);

  // DMAC channels have a mask of their own; causes from 32 up are never masked.
  const int32_t channel = v0(AddDmacHandler, {5, kernel_guest::kHandler, 0, 9});
  ASSERT_GT(channel, 0);
  ASSERT_GT(v0(AddDmacHandler, {40, kernel_guest::kHandler, 0, 9}), 0);
  EXPECT_EQ(v0(DisableDmac, {5}), 1);
  EXPECT_EQ(v0(DisableDmac, {40}), 0);
  raiseDmacInterrupt(rdram, runtime, 5);
  raiseDmacInterrupt(rdram, runtime, 40);
  // Only cause 40 adds an invocation, 4 + 1 = 5, since channel 5 is masked.
  EXPECT_EQ(s->pendingInvocationCount(), 5u);
  EXPECT_EQ(v0(EnableDmac, {5}), 1);
  EXPECT_EQ(v0(DisableDmacHandler, {5, static_cast<uint32_t>(channel)}), 0);
  raiseDmacInterrupt(rdram, runtime, 5);
  EXPECT_EQ(s->pendingInvocationCount(), 5u);
  EXPECT_EQ(v0(RemoveDmacHandler, {5, static_cast<uint32_t>(channel)}), 0);
  // Enabling a handler that was just removed still returns 0, so only the unchanged count shows
  // that it did not come back.
  EXPECT_EQ(v0(EnableDmacHandler, {5, static_cast<uint32_t>(channel)}), 0);
  raiseDmacInterrupt(rdram, runtime, 5);
  EXPECT_EQ(s->pendingInvocationCount(), 5u);
}

TEST_F(SyscallInterrupts, AnAlarmOfZeroTicksIsDueLikeOneTick) {
  // This local is the guest cycle count and hides the fixture's host clock of the same name, hence
  // this->clock below. Both are read before the alarms are set, so they serve as lower bounds.
  const uint64_t clock = s->clock();
  const int64_t now = this->clock.peek();
  const int32_t zero = v0(SetAlarm, {0, kernel_guest::kHandler, 0x70});
  const int32_t one = v0(SetAlarm, {0x10001, kernel_guest::kHandler, 0x71});  // ticks are the low 16 bits
  const int32_t three = v0(SetAlarm, {3, kernel_guest::kHandler, 0x73});
  ASSERT_GT(zero, 0);
  ASSERT_GT(one, 0);
  ASSERT_GT(three, 0);
  const std::vector<EeTimedEvent> events = alarmEvents();
  ASSERT_EQ(events.size(), 3u);
  for (const EeTimedEvent& e : events) {
    // The event's argument is the alarm id. One tick is 18'875 cycles and 64'000 ns, so the alarm
    // of three ticks is due after 56'625 cycles and 192'000 ns.
    const uint64_t ticks = e.payload.argument == static_cast<uint32_t>(three) ? 3 : 1;
    EXPECT_EQ(e.cycleDeadline, clock + ticks * 18'875) << "alarm " << e.payload.argument;
    // The host clock may have moved a little between the reads.
    EXPECT_GE(e.hostDeadline, now + static_cast<int64_t>(ticks) * 64'000);
    EXPECT_LT(e.hostDeadline, now + static_cast<int64_t>(ticks) * 64'000 + 1'000'000);
  }
  // Releasing this alarm takes its event away, so only two alarms are left to fire below.
  EXPECT_EQ(v0(ReleaseAlarm, {static_cast<uint32_t>(three)}), 0);
  EXPECT_EQ(alarmEvents().size(), 2u);
  EXPECT_EQ(v0(ReleaseAlarm, {static_cast<uint32_t>(three)}), -1);

  runUntilMarks(2);
  ASSERT_GE(marks().size(), 2u);
  // a0 = the alarm id, a1 = its ticks, a2 = its argument, in the order they fall due.
  EXPECT_EQ(marks()[0].a0, static_cast<uint32_t>(zero));
  // The handler gets the ticks as asked for, 0, although the deadline was that of one tick. Equal
  // deadlines fire in the order the alarms were set.
  EXPECT_EQ(marks()[0].a1, 0u);
  EXPECT_EQ(marks()[0].a2, 0x70u);
  EXPECT_EQ(marks()[1].a0, static_cast<uint32_t>(one));
  EXPECT_EQ(marks()[1].a1, 1u);
  EXPECT_EQ(marks()[1].a2, 0x71u);
  EXPECT_GE(marks()[0].clock, clock + 18'875);
  // Fired alarms are gone.
  EXPECT_EQ(v0(ReleaseAlarm, {static_cast<uint32_t>(zero)}), -1);
}

TEST_F(SyscallInterrupts, SetAlarmAndSetVSyncFlagRefuseWhatTheyCannotUse) {
  EXPECT_EQ(v0(SetAlarm, {10, 0, 0}), -1);
  EXPECT_EQ(v0(SetAlarm, {10, 0x00400000, 0}), -1);  // no recompiled function
  EXPECT_TRUE(alarmEvents().empty());
  EXPECT_EQ(v0(SetVSyncFlag, {0, 0x1000004}), -1);  // 4-aligned, not 8-aligned
  EXPECT_EQ(v0(SetVSyncFlag, {0x1000002, 0}), -1);
  // This address is not 4-aligned, and its four bytes would also end at 0x2000002, beyond RDRAM.
  EXPECT_EQ(v0(SetVSyncFlag, {0x1FFFFFE, 0}), -1);
  EXPECT_EQ(v0(SetVSyncFlag, {0x70003FFC + 4, 0}), -1);  // past the scratchpad
}

TEST_F(SyscallInterrupts, TheVSyncFlagIsZeroedWhereverItWasAccepted) {
  uint8_t* scratchpad = runtime.memory().scratchpad();
  ASSERT_NE(scratchpad, nullptr);
  // The pattern fills the last 16 bytes of the scratchpad. The flag takes the final four, so byte
  // 0x3FFB must keep 0xAB.
  std::memset(scratchpad + 0x3FF0, 0xAB, 16);
  writeWords(0x100000 + 0x8000, {0xFFFFFFFF, 0xFFFFFFFF});
  // The second address, 0x80108000, reaches the same RDRAM as 0x108000, and eight bytes are zeroed
  // there against four for the first.
  EXPECT_EQ(v0(SetVSyncFlag, {0x70003FFC, 0x80108000}), 0);
  uint32_t flag = 1;
  std::memcpy(&flag, scratchpad + 0x3FFC, 4);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(word(0x108000), 0u);
  EXPECT_EQ(word(0x108004), 0u);
  EXPECT_EQ(scratchpad[0x3FFB], 0xAB);
}

}  // namespace
