// A guest program in generated-code shape, run to its end under different
// scheduler answers: whatever the pattern of yields at calls and loop back
// edges, the thread resumes through the guest-PC table and the entry
// switches and ends with the same state and the same instruction count.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "dispatch_signals.h"
#include "guest_shape.h"
#include "hand_guest.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"
#include "thread_runner.h"

namespace {

using namespace guest_shape;

constexpr uint32_t kStackTop = 0x00180000;
constexpr int64_t kUpperPattern = 0x5A5A5A5A5A5A5A5ALL;

class GuestProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hand_guest::tableRegistered());
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
    clearYieldPending();
  }

  void start(uint32_t n) {
    ctx = R5900Context{};
    ctx.pc = hand_guest::kSumSquares;
    setGpr32(&ctx, a0, n);
    setGpr32(&ctx, sp, kStackTop);
    setGpr32(&ctx, gp, hand_guest::kTallyWord);
    setGpr64(&ctx, ra, 0);
    // The callee-saved sum register's upper doubleword must survive.
    ctx.gpr[s0] = _mm_set_epi64x(kUpperPattern, 0);
  }

  uint32_t tallyWord() const { return rdramRead32(rdram, hand_guest::kTallyWord); }

  PS2Runtime runtime;
  uint8_t* rdram = nullptr;
  R5900Context ctx;
};

TEST_F(GuestProgram, FirstChargesFollowTheBlockCounts) {
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  runtime.attachScheduler(&scheduler);
  start(1);
  const ThreadRun run = runGuestThread(runtime, rdram, ctx, scheduler);
  ASSERT_TRUE(run.finished);
  // Entry (nothing pending), the JAL (4 + 3), the JALR (square's 4 + 5), one
  // back edge of the tally loop (6); the rest stays pending after the last
  // return: the second tally pass, its return, and main's last two blocks.
  EXPECT_EQ(scheduler.charges(), (std::vector<uint32_t>{0, 7, 9, 6}));
  EXPECT_EQ(ctx.pendingInstructions, 6u + 2 + 3 + 4);
  EXPECT_EQ(run.entries, 1u);
  EXPECT_EQ(gpr32(&ctx, s0), 1u);
  EXPECT_EQ(tallyWord(), 2u);
}

struct Schedule {
  std::string name;
  std::function<ScriptedScheduler()> make;
  bool yields;
};

void PrintTo(const Schedule& s, std::ostream* os) { *os << s.name; }

class GuestProgramUnderSchedules : public GuestProgram, public ::testing::WithParamInterface<Schedule> {};

TEST_P(GuestProgramUnderSchedules, EndsWithTheModelsStateAndCount) {
  constexpr uint32_t n = 12;
  const hand_guest::SumSquaresResult expected = hand_guest::sumSquaresModel(n);
  ScriptedScheduler scheduler = GetParam().make();
  runtime.attachScheduler(&scheduler);
  start(n);

  const ThreadRun run = runGuestThread(runtime, rdram, ctx, scheduler);

  ASSERT_TRUE(run.finished) << "passes " << run.passes;
  EXPECT_FALSE(run.missing);
  EXPECT_EQ(gpr32(&ctx, s0), expected.sum);
  EXPECT_EQ(_mm_extract_epi64(ctx.gpr[s0], 1), kUpperPattern);
  EXPECT_EQ(tallyWord(), expected.tally);
  EXPECT_EQ(gpr32(&ctx, sp), kStackTop);
  EXPECT_EQ(scheduler.chargedTotal() + ctx.pendingInstructions, expected.instructions);
  if (GetParam().yields) {
    EXPECT_GT(scheduler.trueAnswers(), 0u);
    EXPECT_GT(run.entries, 1u);
  } else {
    EXPECT_EQ(run.entries, 1u);
  }
  EXPECT_FALSE(runtime.missingTargetWasReported());
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, GuestProgramUnderSchedules,
    ::testing::Values(Schedule{"always_false", [] { return ScriptedScheduler::alwaysFalse(); }, false},
                      Schedule{"every_2nd", [] { return ScriptedScheduler::everyNth(2); }, true},
                      Schedule{"every_3rd", [] { return ScriptedScheduler::everyNth(3); }, true},
                      Schedule{"every_7th", [] { return ScriptedScheduler::everyNth(7); }, true},
                      Schedule{"random_seed_1", [] { return ScriptedScheduler::seededRandom(1, 0.3); }, true},
                      Schedule{"random_seed_2", [] { return ScriptedScheduler::seededRandom(2, 0.5); }, true},
                      Schedule{"random_seed_3", [] { return ScriptedScheduler::seededRandom(3, 0.8); }, true}),
    [](const ::testing::TestParamInfo<Schedule>& info) { return info.param.name; });

// With every second charge answered true, each entry runs exactly to the next
// charge point, so the thread is resumed at every kind of entry point: the
// callee start after a refused call, a loop head inside a callee, the return
// address of a JAL and of a JALR, and the caller's loop head.
TEST_F(GuestProgram, ResumesAtEveryKindOfEntryPoint) {
  ScriptedScheduler scheduler = ScriptedScheduler::everyNth(2);
  runtime.attachScheduler(&scheduler);
  start(3);
  std::vector<uint32_t> entered;
  ThreadRun run;
  while (ctx.pc != 0 && run.passes < 1000) {
    const uint32_t pc = ctx.pc;
    const ThreadRun step = runGuestThread(runtime, rdram, ctx, scheduler, 1);
    run.passes += step.passes;
    if (step.entries != 0) entered.push_back(pc);
  }
  ASSERT_EQ(ctx.pc, 0u);
  auto enteredAt = [&](uint32_t pc) { return std::count(entered.begin(), entered.end(), pc) > 0; };
  EXPECT_TRUE(enteredAt(hand_guest::kSquare));
  EXPECT_TRUE(enteredAt(hand_guest::kTally));
  EXPECT_TRUE(enteredAt(hand_guest::kSumAfterSquare));
  EXPECT_TRUE(enteredAt(hand_guest::kSumAfterTally));
  EXPECT_TRUE(enteredAt(hand_guest::kSumLoopHead));
  EXPECT_EQ(gpr32(&ctx, s0), hand_guest::sumSquaresModel(3).sum);
}

}  // namespace
