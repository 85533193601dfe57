// The loop poll: its charge, the guest-PC hooks, the cycle profile and the
// floating-point modes it keeps on the game thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <xmmintrin.h>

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

// The VIF1 worker as the poll sees it.
bool vif1Pending = false;
int vif1Waits = 0;
// The link takes plain function pointers, which cannot carry state, so the fakes work on namespace
// variables that SetUp resets for each test.
bool fakeJobPending() { return vif1Pending; }
void fakeWaitIdle() { ++vif1Waits; }

int predicateCalls = 0;
bool predicateAnswer = false;
const uint8_t* predicateRdram = nullptr;
bool countingPredicate(const uint8_t* rdram) {
  ++predicateCalls;
  predicateRdram = rdram;
  return predicateAnswer;
}
bool alwaysTrue(const uint8_t*) { return true; }

constexpr uint32_t kLoopHead = 0x100520;

// Each test polls with hooks, a profile and a VIF1 link of its own. The poll is passed only an
// instruction count; the pc it looks up comes from the published context, here `ctx` stopped at
// kLoopHead.
class LoopPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    runtime.usePcHooks(hooks);
    runtime.useCycleProfile(profile);
    runtime.setVif1WorkerLink({&fakeJobPending, &fakeWaitIdle});
    vif1Pending = false;
    vif1Waits = 0;
    predicateCalls = 0;
    predicateAnswer = false;
    // The yield flag lives outside the fixture, so one raised by an earlier test would still be
    // set here.
    clearYieldPending();
    ctx.pc = kLoopHead;
    publishDispatchContext(&ctx);
  }
  // `ctx` dies with the fixture, and the published pointer must not outlive it.
  void TearDown() override { publishDispatchContext(nullptr); }

  void attach(ScriptedScheduler& s) { runtime.attachScheduler(&s); }

  PS2Runtime runtime;
  PcHookTable hooks;
  CycleProfile profile{true};
  R5900Context ctx;
};

TEST_F(LoopPoll, ChargesTheCountAndAnswersAsTheScheduler) {
  ScriptedScheduler scheduler = ScriptedScheduler::answers({false, true, false});
  attach(scheduler);
  EXPECT_FALSE(runtime.loopPoll(7));
  EXPECT_TRUE(runtime.loopPoll(3));
  EXPECT_FALSE(runtime.loopPoll(0));
  // A count of 0 is still passed to the scheduler, whose answer decides the result. The profile
  // adds up 7 + 3 + 0 = 10 at the loop head.
  EXPECT_EQ(scheduler.charges(), (std::vector<uint32_t>{7, 3, 0}));
  EXPECT_EQ(profile.countAt(kLoopHead), 10u);
}

TEST_F(LoopPoll, WithoutASchedulerLoopsGoOn) {
  // With nobody to ask, the answer is false, yet the count still goes to the profile.
  EXPECT_FALSE(runtime.loopPoll(5));
  EXPECT_EQ(profile.countAt(kLoopHead), 5u);
}

TEST_F(LoopPoll, HookIsNotConsultedWhileNoVif1JobIsOutstanding) {
  hooks.add(kLoopHead, &countingPredicate);
  ScriptedScheduler scheduler = ScriptedScheduler::answers({false});
  attach(scheduler);
  EXPECT_FALSE(runtime.loopPoll(4));
  // The pending job is a condition for looking at the hooks at all, so the predicate is not even
  // called.
  EXPECT_EQ(predicateCalls, 0);
  EXPECT_EQ(vif1Waits, 0);
  EXPECT_EQ(profile.countAt(kLoopHead), 4u);
}

TEST_F(LoopPoll, HookThatDoesNotHoldLeavesThePollAlone) {
  hooks.add(kLoopHead, &countingPredicate);
  vif1Pending = true;
  ScriptedScheduler scheduler = ScriptedScheduler::answers({true});
  attach(scheduler);
  // The true comes from the scheduler's script; the predicate ran and said no, so there was no
  // wait and the profile was fed as usual.
  EXPECT_TRUE(runtime.loopPoll(4));
  EXPECT_EQ(predicateCalls, 1);
  EXPECT_EQ(predicateRdram, runtime.memory().rdram());
  EXPECT_EQ(vif1Waits, 0);
  EXPECT_EQ(profile.countAt(kLoopHead), 4u);
}

TEST_F(LoopPoll, FiringHookWaitsForVif1AndYieldsWhateverTheSchedulerSays) {
  hooks.add(0x100600, &alwaysTrue);  // another pc: never reached
  hooks.add(kLoopHead, &countingPredicate);
  predicateAnswer = true;
  vif1Pending = true;
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  attach(scheduler);
  EXPECT_TRUE(runtime.loopPoll(9));
  EXPECT_TRUE(yieldPending());
  EXPECT_EQ(vif1Waits, 1);
  EXPECT_EQ(predicateCalls, 1);
  // The scheduler is still charged the 9 instructions, but its false is overridden by the hook.
  EXPECT_EQ(scheduler.charges(), std::vector<uint32_t>{9});
  EXPECT_EQ(profile.countAt(kLoopHead), 0u);  // not fed on this path
}

TEST_F(LoopPoll, HooksAndProfileNeedADispatchedContext) {
  hooks.add(kLoopHead, &countingPredicate);
  vif1Pending = true;
  // Takes back what SetUp published. Without a context there is no pc to match a hook or to book a
  // count under, so only the scheduler's charge remains.
  publishDispatchContext(nullptr);
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  attach(scheduler);
  EXPECT_FALSE(runtime.loopPoll(4));
  EXPECT_EQ(predicateCalls, 0);
  EXPECT_EQ(profile.total(), 0u);
  EXPECT_EQ(scheduler.charges(), std::vector<uint32_t>{4});
}

TEST(PcHookTable, KeepsTheFirstEight) {
  PcHookTable table;
  // Nine hooks go in, at 0x1000 to 0x1020. The table keeps the first eight, up to 0x101C, in the
  // order they were added and drops the last.
  for (uint32_t i = 0; i < 9; ++i) table.add(0x1000 + 4 * i, &alwaysTrue);
  table.add(0x2000, nullptr);
  ASSERT_EQ(table.count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(table.at(i).pc, 0x1000u + 4 * i);
}

TEST(PcHookTable, RegisterPcHookFillsTheProcessTable) {
  // The process table is shared and may already hold hooks, so the test compares with the count
  // before. The new hook lands at that index and stays there after the test.
  const int before = pcHooks().count();
  registerPcHook(0x10E630, &alwaysTrue);
  ASSERT_EQ(pcHooks().count(), before + 1);
  EXPECT_EQ(pcHooks().at(before).pc, 0x10E630u);
}

// The hook in generated code: a spin loop at a hooked pc, reached through a
// call, hands the thread back to the scheduler while a VIF1 job is pending,
// and the dispatcher does not mistake it for a return.
TEST_F(LoopPoll, FiringHookInsideACalleeSendsTheThreadBack) {
  ASSERT_TRUE(hg::tableRegistered());
  // The fixture's `ctx` is at kLoopHead, where no hook is set, so a hook can fire only if the poll
  // looks at `thread` while the callee spins.
  hooks.add(hg::kSpinsAtStart, &alwaysTrue);
  vif1Pending = true;
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  attach(scheduler);
  R5900Context thread;
  thread.pc = hg::kProbeCall;
  setGpr32(&thread, a1, hg::kSpinsAtStart);
  runtime.lookupFunction(thread.pc)(runtime.memory().rdram(), &thread, &runtime);
  EXPECT_EQ(thread.pc, hg::kSpinsAtStart);
  EXPECT_EQ(gpr32(&thread, s7), 0u);
  EXPECT_EQ(vif1Waits, 1);
}

TEST(CycleProfile, ReportsTheTopPcsOnceTheThresholdIsReached) {
  CycleProfile profile(true);
  ::testing::internal::CaptureStderr();
  profile.charge(0x100010, 1'000'000'000u);
  profile.charge(0x100020, 300'000'000u);
  // The three charges add up to 1,499,999,999, one short of the 1500 million at which the profile
  // reports, so nothing is printed yet.
  profile.charge(0x100030, 199'999'999u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  profile.charge(0x100030, 1);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line,
            "[cycprof] instructions charged per pc (% of 1500 M): 00100010:66.7 00100020:20.0 00100030:13.3\n");
  // The report empties the profile: the total and the counts per pc start again from zero, and
  // later charges are counted anew.
  EXPECT_EQ(profile.total(), 0u);
  EXPECT_EQ(profile.countAt(0x100010), 0u);
  profile.charge(0x100010, 5);
  EXPECT_EQ(profile.total(), 5u);
}

TEST(CycleProfile, EqualCountsPutTheHigherPcFirstAndKeepTwenty) {
  CycleProfile profile(true);
  // Thirty pcs with 10 million each make 300 million, well below the threshold. The single charge
  // of 1500 million that follows sets off the report at 1800 million.
  for (uint32_t i = 0; i < 30; ++i) profile.charge(0x1000 + 4 * i, 10'000'000u);
  ::testing::internal::CaptureStderr();
  profile.charge(0x9000, 1'500'000'000u);
  const std::string line = ::testing::internal::GetCapturedStderr();
  // 1500 of 1800 is 83.3 percent and 10 of 1800 rounds to 0.6. Among the equal counts the last pc,
  // 0x1000 + 4 * 29 = 0x1074, comes first. rfind with position 0 matches only at the start of the
  // line.
  EXPECT_EQ(line.rfind("[cycprof] instructions charged per pc (% of 1800 M): 00009000:83.3 00001074:0.6 "
                       "00001070:0.6 ",
                       0),
            0u)
      << line;
  size_t entries = 0;
  for (char c : line) entries += c == ':';
  EXPECT_EQ(entries, 1u + 20u);  // the header's colon and twenty entries
}

TEST(CycleProfile, OffChargesNothing) {
  CycleProfile profile(false);
  // More than the reporting threshold, so a profile that was on would have printed and emptied
  // itself, which also leaves a total of 0.
  profile.charge(0x1000, 2'000'000'000u);
  EXPECT_EQ(profile.total(), 0u);
}

TEST_F(LoopPoll, DispatcherFeedsTheProfileAtTheCallInstruction) {
  ASSERT_TRUE(hg::tableRegistered());
  R5900Context thread;
  thread.pendingInstructions = 11;
  setGpr32(&thread, ra, 0x100208);
  runtime.callDispatch(runtime.memory().rdram(), &thread, hg::kReturnsThroughRa, 0x100200, 0x100208,
                       static_cast<int>(DispatchKind::IndirectCall), "JALR");
  // The caller's 11 pending instructions are booked under the address of the call, not under the
  // callee's.
  EXPECT_EQ(profile.countAt(0x100200), 11u);
  EXPECT_EQ(lastDispatchContext(), &thread);
  // The dispatcher left the local `thread` published, so the fixture's context is put back before
  // `thread` goes out of scope.
  publishDispatchContext(&ctx);
}

// --- floating-point modes, each in a process of its own --------------------

unsigned pollAndReadMxcsr(unsigned start) {
  // Built before the start word is loaded, so that only the poll runs between setting the control
  // word and reading it back.
  PS2Runtime runtime;
  _mm_setcsr(start);
  runtime.loopPoll(1);
  const unsigned after = _mm_getcsr();
  // Back to the default word with all exceptions masked, so the code after this does not run with
  // the modes under test.
  _mm_setcsr(0x1F80);
  return after;
}

struct ChopCase {
  const char* name;
  const char* value;  // null: unset
  bool chops;
};

void PrintTo(const ChopCase& c, std::ostream* os) { *os << c.name; }

class EeChop : public ::testing::TestWithParam<ChopCase> {};

TEST_P(EeChop, PollSetsRoundTowardZeroUnlessSwitchedOff) {
  // The threadsafe style starts the test binary afresh for the child, which then reads the
  // switches itself. They must therefore be in the environment before EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChopCase& c = GetParam();
  if (c.value != nullptr) {
    setenv("BMQAC_EECHOP", c.value, 1);
  } else {
    unsetenv("BMQAC_EECHOP");
  }
  unsetenv("BMQAC_FPTRAP");
  // Round to nearest with every other bit of the default word, and round up.
  const char* expected = c.chops ? "mxcsr 7f80 7f81" : "mxcsr 1f80 5f81";
  EXPECT_EXIT(
      {
        const unsigned nearest = pollAndReadMxcsr(0x1F80);
        const unsigned up = pollAndReadMxcsr(0x5F81);
        std::fprintf(stderr, "mxcsr %04x %04x\n", nearest, up);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), expected);
  // The switches are read once per process: the cases after this one in
  // the same process must not find them set.
  unsetenv("BMQAC_EECHOP");
}

// An empty value counts like an unset one. "0x1" switches the mode off just as "0" does, so the
// value is not read as hexadecimal.
INSTANTIATE_TEST_SUITE_P(Values, EeChop,
                         ::testing::Values(ChopCase{"unset", nullptr, true}, ChopCase{"one", "1", true},
                                           ChopCase{"empty", "", true}, ChopCase{"zero", "0", false},
                                           ChopCase{"zero_x_one", "0x1", false}),
                         [](const ::testing::TestParamInfo<ChopCase>& info) { return info.param.name; });

// 0x7FA1 already has both rounding bits set. Its status flags, 0x21, must survive the poll too.
TEST(EeChop, AlreadyTowardZeroStaysAsItIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsetenv("BMQAC_EECHOP");
  unsetenv("BMQAC_FPTRAP");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "mxcsr %04x\n", pollAndReadMxcsr(0x7FA1));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "mxcsr 7fa1");
}

TEST(FpTrap, PollUnmasksInvalidAndDivideByZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Keeps the rounding bits out of the result, which would otherwise read 7d00.
  setenv("BMQAC_EECHOP", "0", 1);
  setenv("BMQAC_FPTRAP", "0", 1);  // presence counts
  EXPECT_EXIT(
      {
        const unsigned masked = pollAndReadMxcsr(0x1FA0);
        const unsigned unmasked = pollAndReadMxcsr(0x1D00);
        std::fprintf(stderr, "mxcsr %04x %04x\n", masked, unmasked);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "mxcsr 1d00 1d00");
  // The child had its own copy of the environment; these are cleared for later tests in this
  // process.
  unsetenv("BMQAC_EECHOP");
  unsetenv("BMQAC_FPTRAP");
}

// With no VIF1 job pending the poll charges a flat 32 in place of its count of 5. Once a job is
// pending the hook fires, and that path charges the real count, 6.
TEST(LegacyCharging, PollChargesThirtyTwoAndAFiringHookTheCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("BMQAC_CYCLES", "legacy", 1);
  EXPECT_EXIT(
      {
        PS2Runtime runtime;
        PcHookTable hooks;
        hooks.add(kLoopHead, &alwaysTrue);
        runtime.usePcHooks(hooks);
        runtime.setVif1WorkerLink({&fakeJobPending, &fakeWaitIdle});
        ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
        runtime.attachScheduler(&scheduler);
        R5900Context ctx;
        ctx.pc = kLoopHead;
        publishDispatchContext(&ctx);
        vif1Pending = false;
        runtime.loopPoll(5);
        vif1Pending = true;
        runtime.loopPoll(6);
        std::fprintf(stderr, "charges %u %u\n", scheduler.charges()[0], scheduler.charges()[1]);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "charges 32 6");
  unsetenv("BMQAC_CYCLES");
}

}  // namespace
