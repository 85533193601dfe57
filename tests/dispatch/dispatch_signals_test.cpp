// The pointer to the last dispatched context: atomic, and never left naming
// a record that moved or died.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "cycle_profile.h"
#include "dispatch_signals.h"
#include "guest_shape.h"
#include "hand_guest.h"
#include "pc_hooks.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

using namespace guest_shape;
namespace hg = hand_guest;

bool vif1Pending() { return true; }
void vif1Idle() {}
bool recordHook(const uint8_t*) { return false; }

TEST(LastDispatchContext, RepointsOnlyFromTheRecordItNames) {
  R5900Context a, b, c;
  a.pc = 0xA0;
  b.pc = 0xB0;
  c.pc = 0xC0;
  publishDispatchContext(nullptr);
  EXPECT_EQ(currentGuestPc(), 0u);
  publishDispatchContext(&a);
  EXPECT_EQ(currentGuestPc(), 0xA0u);
  EXPECT_FALSE(repointLastDispatchContext(&b, &c));
  EXPECT_EQ(lastDispatchContext(), &a);
  EXPECT_TRUE(repointLastDispatchContext(&a, &b));
  EXPECT_EQ(currentGuestPc(), 0xB0u);
  EXPECT_FALSE(clearLastDispatchContext(&a));
  EXPECT_TRUE(clearLastDispatchContext(&b));
  EXPECT_EQ(lastDispatchContext(), nullptr);
  EXPECT_EQ(currentGuestPc(), 0u);
}

// A kernel record that moves: its context is copied, the pointer re-pointed,
// and the old record freed. The poll's hooks and profile then read the new
// record (under ASan a stale pointer would be a use after free).
TEST(LastDispatchContext, PollReadsTheMovedRecord) {
  ASSERT_TRUE(hg::tableRegistered());
  PS2Runtime runtime;
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  PcHookTable hooks;
  hooks.add(0x100520, &recordHook);
  runtime.usePcHooks(hooks);
  CycleProfile profile(true);
  runtime.useCycleProfile(profile);
  runtime.setVif1WorkerLink({&vif1Pending, &vif1Idle});

  auto record = std::make_unique<R5900Context>();
  setGpr32(record.get(), ra, 0x100208);
  runtime.callDispatch(runtime.memory().rdram(), record.get(), hg::kNativeLeavesPc, 0x100200, 0x100208,
                       static_cast<int>(DispatchKind::IndirectCall), "JALR");
  ASSERT_EQ(lastDispatchContext(), record.get());

  auto moved = std::make_unique<R5900Context>(*record);
  moved->pc = 0x100520;
  ASSERT_TRUE(repointLastDispatchContext(record.get(), moved.get()));
  record.reset();
  runtime.loopPoll(3);
  EXPECT_EQ(profile.countAt(0x100520), 3u);

  ASSERT_TRUE(clearLastDispatchContext(moved.get()));
  moved.reset();
  runtime.loopPoll(4);
  EXPECT_EQ(profile.total(), 3u);
  EXPECT_EQ(currentGuestPc(), 0u);
}

// Readers on another thread (a float trap taken elsewhere, the debugger)
// while the game thread publishes, re-points and clears.
TEST(LastDispatchContext, ReadersOnOtherThreadsSeeWholeValues) {
  static R5900Context a, b;
  a.pc = 0x1000A0;
  b.pc = 0x1000B0;
  publishDispatchContext(nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      const uint32_t pc = currentGuestPc();
      if (pc != 0 && pc != a.pc && pc != b.pc) ++bad;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    publishDispatchContext(&a);
    repointLastDispatchContext(&a, &b);
    clearLastDispatchContext(&b);
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(lastDispatchContext(), nullptr);
}

TEST(YieldPending, SetByTheSchedulersTrueAnswersOnly) {
  clearYieldPending();
  ScriptedScheduler scheduler = ScriptedScheduler::answers({false, true});
  scheduler.chargeGuestCycles(1);
  EXPECT_FALSE(yieldPending());
  scheduler.chargeGuestCycles(1);
  EXPECT_TRUE(yieldPending());
  clearYieldPending();
  EXPECT_FALSE(yieldPending());
}

}  // namespace
