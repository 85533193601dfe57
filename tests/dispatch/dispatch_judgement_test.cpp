// The dispatcher's judgement of a call, one case per way a callee can leave,
// driven through hand-written callers and callees in generated-code shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_signals.h"
#include "guest_shape.h"
#include "hand_guest.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

using namespace guest_shape;
namespace hg = hand_guest;

constexpr uint32_t kStackTop = 0x00180000;
// An address inside the 0x2000000 bytes of memory but with no function registered, and above the
// plausible return range.
constexpr uint32_t kOutsideTable = 0x007F0000;

// One row of the table: the inputs first, then the state the caller must be left in. The defaults
// describe a quiet outcome in which the caller did not go on, no callee ran and the stack pointer
// is unchanged, so a row names only what differs.
struct JudgementCase {
  const char* name;
  uint32_t probe;         // the caller entered
  uint32_t target;        // a1: the JALR's or JR's target
  uint32_t a2 = 0;        // where kReturnsToA2 returns to
  // The scheduler's replies, one for each charge, in order. In {false, true} the first lets the
  // dispatcher make the call and the second stops the callee at its own charge; a lone {true}
  // stops the dispatcher before the callee runs, which leaves the marker at 0.
  std::vector<bool> answers = {};
  int32_t policy = kMissingTargetReport;
  bool presetYield = false;
  // Expected:
  bool continued = false;  // the caller went on at its return address
  uint32_t pc = 0;
  uint32_t marker = 0;     // s6: which callee ran, 0 for none
  int32_t spDelta = 0;
  bool stopped = false;
  const char* stderrHas = "";  // "" means nothing is printed
};

// GoogleTest finds this by overload and prints the row's name when a case fails, instead of a dump
// of the struct's bytes.
void PrintTo(const JudgementCase& c, std::ostream* os) { *os << c.name; }

class DispatchJudgement : public ::testing::TestWithParam<JudgementCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hg::tableRegistered());
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
    // The came_back rows lie on either side of this range: 0x00400000 is the first address above
    // it and 0x00080000 is below it. A return to either is reported on stderr, while
    // left_elsewhere ends inside the range and must print nothing.
    runtime.setPlausibleReturnRange(0x100000, 0x3FFFFF);
  }
  // The contexts of these tests live on the stack.
  void TearDown() override { publishDispatchContext(nullptr); }

  PS2Runtime runtime;
  uint8_t* rdram = nullptr;
};

// Each row enters a probe routine through the function table, as a generated caller would be
// entered, and the probe then dispatches to the target in a1. The outcome is read from registers:
// s7 becomes 1 when the caller went on past its call, and s6 holds the number of the callee that
// ran. The rest comes from pc, sp, the stop flag and stderr.
TEST_P(DispatchJudgement, LeavesThePcAndAnswerTheContractAsks) {
  const JudgementCase& c = GetParam();
  ScriptedScheduler scheduler = ScriptedScheduler::answers(c.answers);
  runtime.attachScheduler(&scheduler);
  ASSERT_TRUE(runtime.setMissingTargetPolicy(c.policy));

  R5900Context ctx;
  ctx.pc = c.probe;
  setGpr32(&ctx, a1, c.target);
  setGpr32(&ctx, a2, c.a2);
  setGpr32(&ctx, sp, kStackTop);
  // The yield flag outlives a test, and a true answer from the scheduler sets it. Without this
  // reset a row such as stopped_at_its_first_instruction could leave it set and change how the
  // next row's unchanged pc is judged.
  clearYieldPending();
  if (c.presetYield) setYieldPending();

  ::testing::internal::CaptureStderr();
  runtime.lookupFunction(ctx.pc)(rdram, &ctx, &runtime);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(gpr32(&ctx, s7), c.continued ? 1u : 0u);
  EXPECT_EQ(ctx.pc, c.pc);
  EXPECT_EQ(gpr32(&ctx, s6), c.marker);
  // The sum is unsigned and wraps, so a delta of -16 gives 0x00180000 - 16 = 0x0017FFF0.
  EXPECT_EQ(gpr32(&ctx, sp), kStackTop + c.spDelta);
  EXPECT_EQ(runtime.stopRequested(), c.stopped);
  // Only the stop-run policy asks the scheduler to stop. The stop_flag_set row also ends with the
  // runtime stopped, but there the callee did it, so the scheduler must have seen no request.
  EXPECT_EQ(scheduler.stopRequests(), c.policy == kMissingTargetStopRun ? 1 : 0);
  // A row without expected text demands an empty stderr, so a stray report fails the case.
  if (c.stderrHas[0] == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
  }
}

// Shared by the four policy rows for calls, since the report reads the same under each policy. The
// pc field already equals the target, so pc is moved before the report is printed.
const char kMissingCall[] =
    "[guest-branch:missing-target] kind=IndirectCall op=JALR source=0x100200 target=0x1003f0 pc=0x1003f0";

// Read the pc and continued columns together. At kProbeCallEnd with continued set, the caller ran
// on. At kProbeCallReturn without it, the callee came back to the right address, yet a changed sp
// or a set stop flag kept the caller from going on. Otherwise pc is where control left the call
// and where execution must resume. Policy 3 lets the caller continue past a missing call, but a
// missing jump has no return address to go on from, so pc stays on the target.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchJudgement,
    ::testing::Values(
        JudgementCase{.name = "returned_through_ra", .probe = hg::kProbeCall, .target = hg::kReturnsThroughRa,
                      .continued = true, .pc = hg::kProbeCallEnd, .marker = 1},
        JudgementCase{.name = "native_handler_left_pc", .probe = hg::kProbeCall, .target = hg::kNativeLeavesPc,
                      .continued = true, .pc = hg::kProbeCallEnd, .marker = 2},
        // The scheduler asked for control since the thread was entered: the
        // unchanged pc means "stopped at the first instruction".
        JudgementCase{.name = "left_pc_with_yield_pending", .probe = hg::kProbeCall, .target = hg::kNativeLeavesPc,
                      .presetYield = true, .pc = hg::kNativeLeavesPc, .marker = 2},
        JudgementCase{.name = "stopped_at_its_first_instruction", .probe = hg::kProbeCall,
                      .target = hg::kSpinsAtStart, .answers = {false, true}, .pc = hg::kSpinsAtStart, .marker = 3},
        JudgementCase{.name = "charge_true_before_the_call", .probe = hg::kProbeCall,
                      .target = hg::kReturnsThroughRa, .answers = {true}, .pc = hg::kReturnsThroughRa},
        JudgementCase{.name = "returned_with_another_sp", .probe = hg::kProbeCall, .target = hg::kLeaksStack,
                      .pc = hg::kProbeCallReturn, .marker = 4, .spDelta = -16},
        JudgementCase{.name = "stop_flag_set", .probe = hg::kProbeCall, .target = hg::kStopsRun,
                      .pc = hg::kProbeCallReturn, .marker = 5, .stopped = true},
        JudgementCase{.name = "returned_to_zero", .probe = hg::kProbeCall, .target = hg::kReturnsToZero, .pc = 0,
                      .marker = 6},
        JudgementCase{.name = "came_back_above_the_image", .probe = hg::kProbeCall, .target = hg::kReturnsToA2,
                      .a2 = 0x00400000, .pc = 0x00400000, .marker = 7,
                      .stderrHas = "[bmqac] bad return: call 0x100200 -> 0x100360 came back to 0x00400000 "
                                   "(expected 0x100208) ra=0x00400000 sp=0x00180000 s0..s4="},
        JudgementCase{.name = "came_back_below_the_image", .probe = hg::kProbeCall,
                      .target = hg::kReturnsToA2Twin, .a2 = 0x00080000, .pc = 0x00080000, .marker = 7,
                      .stderrHas = "call 0x100200 -> 0x100390 came back to 0x00080000 (expected 0x100208)"},
        JudgementCase{.name = "left_elsewhere", .probe = hg::kProbeCall, .target = hg::kFallsThrough,
                      .pc = hg::kFallThroughEnd, .marker = 8},
        JudgementCase{.name = "jump_to_a_function", .probe = hg::kProbeJump, .target = hg::kReturnsThroughRa,
                      .pc = hg::kReturnsThroughRa},
        JudgementCase{.name = "jump_to_a_missing_target", .probe = hg::kProbeJump, .target = kOutsideTable,
                      .pc = kOutsideTable,
                      .stderrHas = "kind=IndirectJump op=JR source=0x100240 target=0x7f0000"},
        JudgementCase{.name = "jal_to_a_missing_target", .probe = hg::kProbeJal, .target = 0, .pc = hg::kEmptySlot,
                      .stderrHas = "kind=DirectCall op=JAL source=0x100220 target=0x1003f0"},
        JudgementCase{.name = "missing_target_policy_0", .probe = hg::kProbeCall, .target = hg::kEmptySlot,
                      .policy = kMissingTargetStopRun, .pc = hg::kEmptySlot, .stopped = true,
                      .stderrHas = kMissingCall},
        JudgementCase{.name = "missing_target_policy_1", .probe = hg::kProbeCall, .target = hg::kEmptySlot,
                      .policy = kMissingTargetReport, .pc = hg::kEmptySlot, .stderrHas = kMissingCall},
        // No debugger is attached to the test, so the report is all it does.
        JudgementCase{.name = "missing_target_policy_2", .probe = hg::kProbeCall, .target = hg::kEmptySlot,
                      .policy = kMissingTargetBreak, .pc = hg::kEmptySlot, .stderrHas = kMissingCall},
        JudgementCase{.name = "missing_target_policy_3", .probe = hg::kProbeCall, .target = hg::kEmptySlot,
                      .policy = kMissingTargetSkipCall, .continued = true, .pc = hg::kProbeCallEnd,
                      .stderrHas = kMissingCall},
        JudgementCase{.name = "missing_jump_target_policy_3", .probe = hg::kProbeJump, .target = kOutsideTable,
                      .policy = kMissingTargetSkipCall, .pc = kOutsideTable, .stderrHas = "kind=IndirectJump"}),
    [](const ::testing::TestParamInfo<JudgementCase>& info) { return info.param.name; });

// These cases call callDispatch directly, without a probe, so that each can choose the source
// address, return address, kind and operation name. The scheduler answers false to each charge, so
// a charge never stops a call unless a case replaces it.
class DispatchCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
    runtime.attachScheduler(&scheduler);
    runtime.setPlausibleReturnRange(0x100000, 0x3FFFFF);
    clearYieldPending();
  }
  void TearDown() override { publishDispatchContext(nullptr); }

  // A JALR from fromPc to kReturnsToA2, which returns to `back`.
  bool callReturningTo(uint32_t fromPc, uint32_t back) {
    // A fresh context for each call keeps earlier registers out of the result. The return address
    // is fromPc + 8 because the instruction after a JALR is its delay slot; a `back` other than
    // that address makes the return a wrong one.
    R5900Context ctx;
    setGpr32(&ctx, a2, back);
    setGpr32(&ctx, ra, fromPc + 8);
    return runtime.callDispatch(rdram, &ctx, hg::kReturnsToA2, fromPc, fromPc + 8,
                                static_cast<int>(DispatchKind::IndirectCall), "JALR");
  }

  PS2Runtime runtime;
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  uint8_t* rdram = nullptr;
};

// Counts occurrences, which equals lines only while the piece appears at most once in a line.
size_t countLines(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The set of reported pairs lives for the process, so this runs in one of
// its own.
TEST_F(DispatchCalls, BadReturnIsReportedOncePerPairAndAtMost63Times) {
  // The threadsafe style starts the test binary anew for the child, so its set of reported pairs
  // is empty whatever ran before in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The calls form 80 distinct pairs, of which 63 are reported. The second call repeats the first
  // pair with another wrong pc and adds no line, so the pc is no part of the key. The child
  // captures its own reports and prints just the two totals, because EXPECT_EXIT matches against
  // the child's stderr.
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStderr();
        callReturningTo(0x100800, 0x00500000);
        callReturningTo(0x100800, 0x00600000);  // the same pair, another pc: silent
        for (uint32_t i = 1; i < 80; ++i) callReturningTo(0x100800 + 8 * i, 0x00500000);
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::fprintf(stderr, "lines %zu first-pair %zu\n", countLines(err, "[bmqac] bad return:"),
                     countLines(err, "call 0x100800 ->"));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "lines 63 first-pair 1");
}

// The two addresses map to one host function but count as different targets. The
// came_back_below_the_image row depends on this: it shares its caller with the row above it, and a
// second report for the same pair would be silent.
TEST_F(DispatchCalls, TwinRoutinesShareOneHostFunction) {
  EXPECT_EQ(runtime.lookupFunction(hg::kReturnsToA2Twin), runtime.lookupFunction(hg::kReturnsToA2));
  EXPECT_NE(runtime.lookupFunction(hg::kReturnsToA2), runtime.lookupFunction(hg::kReturnsToZero));
}

TEST_F(DispatchCalls, ReturnThroughRaLeavesTheCountForTheNextTaker) {
  // The caller's block counted 5; the dispatcher takes it, the callee's own
  // block stays pending after its return through ra.
  R5900Context ctx;
  ctx.pendingInstructions = 5;
  setGpr32(&ctx, ra, 0x100208);
  setGpr32(&ctx, sp, kStackTop);
  EXPECT_TRUE(runtime.callDispatch(rdram, &ctx, hg::kReturnsThroughRa, 0x100200, 0x100208,
                                   static_cast<int>(DispatchKind::DirectCall), "JAL"));
  // Exactly one charge, of 5, shows the count was taken before the call. The 4 left pending are
  // the callee's; a dispatcher that charged again on return would record a second charge.
  EXPECT_EQ(scheduler.charges(), std::vector<uint32_t>{5});
  EXPECT_EQ(ctx.pendingInstructions, 4u);
  EXPECT_EQ(ctx.pc, 0x100208u);
  // The context stays published after the call returns, although it lives on this stack frame,
  // which is why TearDown has to clear the pointer.
  EXPECT_EQ(lastDispatchContext(), &ctx);
}

// With no scheduler there is nobody to answer a charge, so the call cannot be held back; the
// marker in s6 proves the callee ran.
TEST_F(DispatchCalls, WithoutASchedulerCallsAlwaysRun) {
  runtime.attachScheduler(nullptr);
  R5900Context ctx;
  setGpr32(&ctx, ra, 0x100208);
  EXPECT_TRUE(runtime.callDispatch(rdram, &ctx, hg::kReturnsThroughRa, 0x100200, 0x100208,
                                   static_cast<int>(DispatchKind::IndirectCall), "JALR"));
  EXPECT_EQ(gpr32(&ctx, s6), 1u);
}

// Kind 9 matches no enumerator and is handled as a jump: pc is set, false is returned and the
// callee is not run, hence s6 stays 0. The second call has no function at its target, so it is
// reported, and the null operation name has to print as <unknown>.
TEST_F(DispatchCalls, KindsOutsideTheEnumAreJumps) {
  R5900Context ctx;
  setGpr32(&ctx, ra, 0x100208);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime.callDispatch(rdram, &ctx, hg::kReturnsThroughRa, 0x100200, 0x100208, 9, "?"));
  EXPECT_FALSE(runtime.callDispatch(rdram, &ctx, kOutsideTable, 0x100200, 0x100208, 9, nullptr));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gpr32(&ctx, s6), 0u);
  EXPECT_EQ(ctx.pc, kOutsideTable);
  EXPECT_NE(err.find("kind=Unknown op=<unknown>"), std::string::npos) << err;
}

// 4 and -1 sit just outside the accepted values 0 to 3. A refused value must leave the current
// policy in place.
TEST(MissingTargetPolicy, RefusesValuesThatAreNoPolicy) {
  PS2Runtime runtime;
  EXPECT_EQ(runtime.missingTargetPolicy(), kMissingTargetReport);
  EXPECT_FALSE(runtime.setMissingTargetPolicy(4));
  EXPECT_FALSE(runtime.setMissingTargetPolicy(-1));
  EXPECT_EQ(runtime.missingTargetPolicy(), kMissingTargetReport);
  EXPECT_TRUE(runtime.setMissingTargetPolicy(kMissingTargetSkipCall));
  EXPECT_EQ(runtime.missingTargetPolicy(), kMissingTargetSkipCall);
}

}  // namespace
