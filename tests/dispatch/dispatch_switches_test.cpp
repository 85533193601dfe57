// The dispatcher's environment switches: how each value reads, and what the
// legacy charge, the call log and the pair counts do (each in a process of
// its own, since the switches are read once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dispatch_diagnostics.h"
#include "dispatch_signals.h"
#include "dispatch_switches.h"
#include "guest_shape.h"
#include "hand_guest.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

using namespace guest_shape;
namespace hg = hand_guest;

// The fixture below unsets each of these, so a variable from the shell that starts the tests
// cannot alter a row. A switch missing from this list would not be protected that way.
const char* const kSwitches[] = {"BMQAC_CYCLES", "BMQAC_CALLLOG", "BMQAC_EECHOP",
                                 "BMQAC_CYCPROF", "BMQAC_FPTRAP", "BMQAC_FRAMESTATS"};

// The defaults are what an empty environment gives. Only eeChop starts out true, so its rows test
// turning it off, while the other switches are tested for turning on.
struct SwitchCase {
  const char* name;
  const char* variable;
  const char* value;
  bool legacy = false;
  bool callLog = false;
  bool eeChop = true;
  bool cycleProfile = false;
  bool fpTrap = false;
  bool frameStats = false;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class DispatchSwitchValues : public ::testing::TestWithParam<SwitchCase> {
 protected:
  void SetUp() override {
    for (const char* v : kSwitches) unsetenv(v);
  }
  // Unsets the variables again, so that the row's value does not reach later tests in this
  // process.
  void TearDown() override { SetUp(); }
};

// Calls the reader directly instead of going through a dispatch, so the rows need no process of
// their own. Each row checks all six switches, which also shows that one variable does not disturb
// another.
TEST_P(DispatchSwitchValues, ReadAsDocumented) {
  const SwitchCase& c = GetParam();
  // The "none" row has a null variable, which must not be handed to setenv.
  if (c.variable != nullptr) setenv(c.variable, c.value, 1);
  const DispatchSwitches s = readDispatchSwitches();
  EXPECT_EQ(s.legacyCharging, c.legacy);
  EXPECT_EQ(s.callLog.has_value(), c.callLog);
  EXPECT_EQ(s.eeChop, c.eeChop);
  EXPECT_EQ(s.cycleProfile, c.cycleProfile);
  EXPECT_EQ(s.fpTrap, c.fpTrap);
  EXPECT_EQ(s.frameStats, c.frameStats);
}

// The switches follow three rules. BMQAC_CYCLES needs the exact word, so another case or a longer
// word leaves it off. BMQAC_CALLLOG, BMQAC_CYCPROF, BMQAC_FPTRAP and BMQAC_FRAMESTATS go by
// presence, so even "0" or an empty value turns them on. BMQAC_EECHOP goes by value: "0" and "0x1"
// turn it off, while "1", an empty value or no variable leave it on.
INSTANTIATE_TEST_SUITE_P(
    Environment, DispatchSwitchValues,
    ::testing::Values(SwitchCase{.name = "none", .variable = nullptr, .value = nullptr},
                      SwitchCase{.name = "legacy", .variable = "BMQAC_CYCLES", .value = "legacy", .legacy = true},
                      SwitchCase{.name = "Legacy", .variable = "BMQAC_CYCLES", .value = "Legacy"},
                      SwitchCase{.name = "legacy2", .variable = "BMQAC_CYCLES", .value = "legacy2"},
                      SwitchCase{.name = "calllog_empty", .variable = "BMQAC_CALLLOG", .value = "", .callLog = true},
                      SwitchCase{.name = "eechop_0", .variable = "BMQAC_EECHOP", .value = "0", .eeChop = false},
                      SwitchCase{.name = "eechop_0x1", .variable = "BMQAC_EECHOP", .value = "0x1", .eeChop = false},
                      SwitchCase{.name = "eechop_1", .variable = "BMQAC_EECHOP", .value = "1"},
                      SwitchCase{.name = "eechop_empty", .variable = "BMQAC_EECHOP", .value = ""},
                      SwitchCase{.name = "cycprof_0", .variable = "BMQAC_CYCPROF", .value = "0", .cycleProfile = true},
                      SwitchCase{.name = "fptrap_0", .variable = "BMQAC_FPTRAP", .value = "0", .fpTrap = true},
                      SwitchCase{.name = "framestats_empty", .variable = "BMQAC_FRAMESTATS", .value = "",
                                 .frameStats = true}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// The 0x prefix is optional and a trailing comma adds no entry. Text that is not hexadecimal stays
// in the list as target 0, as "zz" does, and does not end the parse.
TEST(CallLogTargets, ParseAsStrtoulWithBase16) {
  EXPECT_EQ(parseCallLogTargets("4a0b10,0x4a0c00"), (std::vector<uint32_t>{0x4A0B10, 0x4A0C00}));
  EXPECT_EQ(parseCallLogTargets(""), std::vector<uint32_t>{});
  EXPECT_EQ(parseCallLogTargets("10,"), std::vector<uint32_t>{0x10});
  EXPECT_EQ(parseCallLogTargets("zz,20"), (std::vector<uint32_t>{0, 0x20}));
}

// --- behaviour under the switches, in processes of their own -----------------

// A JALR from the probe to `target` with 13 instructions pending.
void probeCall(PS2Runtime& runtime, R5900Context& ctx, uint32_t target, uint32_t a0Value = 0) {
  // Sets only pc, the pending count, a1 and a0, so a context used for several calls keeps its
  // other registers; the call log case relies on this for a3. The probe's own block adds 2 to the
  // 13, which makes the usual charge 15.
  ctx.pc = hg::kProbeCall;
  ctx.pendingInstructions = 13;
  setGpr32(&ctx, a1, target);
  setGpr32(&ctx, a0, a0Value);
  runtime.lookupFunction(ctx.pc)(runtime.memory().rdram(), &ctx, &runtime);
}

// A null value stands for an unset variable, which setenv cannot express.
void setCyclesSwitch(const char* value) {
  if (value != nullptr) {
    setenv("BMQAC_CYCLES", value, 1);
  } else {
    unsetenv("BMQAC_CYCLES");
  }
}

// `charges` is the pattern looked for in the child's stderr. Its closing newline keeps "charges 8"
// from matching a longer number that starts with 8.
struct LegacyCase {
  const char* name;
  const char* value;
  const char* charges;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class LegacyDispatchCharge : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyDispatchCharge, ChargesEightOnlyForTheExactWord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set before EXPECT_EXIT, so that the variable is in place when the child reads its switches for
  // the first time.
  setCyclesSwitch(GetParam().value);
  // The child prints the first charge the scheduler received, the one the dispatcher made for this
  // call, and leaves through _Exit without running destructors.
  EXPECT_EXIT(
      {
        PS2Runtime runtime;
        runtime.memory().initialize(0x2000000);
        ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
        runtime.attachScheduler(&scheduler);
        R5900Context ctx;
        probeCall(runtime, ctx, hg::kReturnsThroughRa);
        std::fprintf(stderr, "charges %u\n", scheduler.charges().at(0));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), GetParam().charges);
  // Switches are read once per process: later cases of this process must not
  // find them set.
  unsetenv("BMQAC_CYCLES");
}

// The exact word gives a flat 8 whatever is pending. The other three rows charge the counted
// instructions, 13 + 2 = 15.
INSTANTIATE_TEST_SUITE_P(Values, LegacyDispatchCharge,
                         ::testing::Values(LegacyCase{"legacy", "legacy", "charges 8\n"},
                                           LegacyCase{"capital", "Legacy", "charges 15\n"},
                                           LegacyCase{"longer", "legacy2", "charges 15\n"},
                                           LegacyCase{"unset", nullptr, "charges 15\n"}),
                         [](const ::testing::TestParamInfo<LegacyCase>& info) { return info.param.name; });

TEST(CallLog, LogsCallsToListedTargetsOnlyAndStopsAt3000Lines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Lists the addresses of kReturnsThroughRa and kNativeLeavesPc, one without and one with the 0x
  // prefix.
  setenv("BMQAC_CALLLOG", "100300,0x100310", 1);
  // The first part makes two listed calls, an unlisted call and a jump to a listed target, and
  // only the two calls may appear. They use up 2 of the 3000 lines, so the 3100 calls after them
  // add 2998. The first line must read 0.00s, since time counts from it, while the second may show
  // any time. The anchors at both ends of the pattern reject extra output.
  EXPECT_EXIT(
      {
        PS2Runtime runtime;
        runtime.memory().initialize(0x2000000);
        R5900Context ctx;
        setGpr32(&ctx, a3, 0x77);
        ::testing::internal::CaptureStderr();
        probeCall(runtime, ctx, hg::kReturnsThroughRa, 0x1234);
        probeCall(runtime, ctx, hg::kNativeLeavesPc);
        probeCall(runtime, ctx, hg::kFallsThrough);  // not listed
        ctx.pc = hg::kProbeJump;                     // a jump to a listed target is not logged
        setGpr32(&ctx, a1, hg::kReturnsThroughRa);
        runtime.lookupFunction(ctx.pc)(runtime.memory().rdram(), &ctx, &runtime);
        const std::string first = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < 3100; ++i) probeCall(runtime, ctx, hg::kReturnsThroughRa);
        const std::string rest = ::testing::internal::GetCapturedStderr();
        size_t lines = 0;
        for (size_t at = rest.find("[call]"); at != std::string::npos; at = rest.find("[call]", at + 1)) ++lines;
        std::fprintf(stderr, "%s---\nfurther %zu\n", first.c_str(), lines);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^\\[call\\] 0\\.00s 00100300 from 00100200 a0 00001234 a1 00100300 a2 00000000 a3 00000077\n"
      "\\[call\\] [0-9]+\\.[0-9][0-9]s 00100310 from 00100200 a0 00000000 a1 00100310 a2 00000000 a3 00000077\n"
      "---\nfurther 2998\n$");
  unsetenv("BMQAC_CALLLOG");
}

TEST(FrameStats, CountsDispatchesPerPair) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty value is enough, as this switch goes by presence.
  setenv("BMQAC_FRAMESTATS", "", 1);
  // Three calls from one probe make two pairs, counted 2 and 1. The key is built from the caller's
  // address and the target, so calls to different targets are counted apart.
  EXPECT_EXIT(
      {
        PS2Runtime runtime;
        runtime.memory().initialize(0x2000000);
        R5900Context ctx;
        probeCall(runtime, ctx, hg::kReturnsThroughRa);
        probeCall(runtime, ctx, hg::kReturnsThroughRa);
        probeCall(runtime, ctx, hg::kNativeLeavesPc);
        auto& counts = dispatchDiagnostics().pairCounts();
        std::fprintf(stderr, "pairs %zu %u %u\n", counts.size(),
                     counts[DispatchDiagnostics::pairKey(hg::kProbeCall, hg::kReturnsThroughRa)],
                     counts[DispatchDiagnostics::pairKey(hg::kProbeCall, hg::kNativeLeavesPc)]);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "pairs 2 2 1");
  unsetenv("BMQAC_FRAMESTATS");
}

TEST(FrameStats, OffCountsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Clears a value inherited from the shell, which would otherwise turn the counting on in the
  // child.
  unsetenv("BMQAC_FRAMESTATS");
  EXPECT_EXIT(
      {
        PS2Runtime runtime;
        runtime.memory().initialize(0x2000000);
        R5900Context ctx;
        probeCall(runtime, ctx, hg::kReturnsThroughRa);
        std::fprintf(stderr, "pairs %zu\n", dispatchDiagnostics().pairCounts().size());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "pairs 0");
}

TEST(CycleProfileSwitch, DefaultProfileFollowsTheVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "0" still turns the profile on, because only the variable's presence counts.
  setenv("BMQAC_CYCPROF", "0", 1);
  // No profile is handed to the runtime here, so the counts land in the process's default one. All
  // 15 instructions are booked at the probe's address, the caller's, and this happens with no
  // scheduler attached.
  EXPECT_EXIT(
      {
        PS2Runtime runtime;
        runtime.memory().initialize(0x2000000);
        R5900Context ctx;
        probeCall(runtime, ctx, hg::kReturnsThroughRa);
        std::fprintf(stderr, "profile %d %llu\n", cycleProfile().enabled() ? 1 : 0,
                     static_cast<unsigned long long>(cycleProfile().countAt(hg::kProbeCall)));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "profile 1 15");
  unsetenv("BMQAC_CYCPROF");
}

}  // namespace
