// The timing model: stalls on results not yet ready, delayed visibility of
// results and flags, and full record tables.

#include <gtest/gtest.h>

#include "vu_interpreter.h"
#include "vu_pipeline.h"
#include "vu_test_harness.h"

namespace {

// The pair after the E bit still executes, so a program needs both lines to stop.
constexpr const char* kEnd = "nop[e] | nop\nnop | nop\n";

TEST(VuPipeline, ReadAfterWriteStallsUntilTheResultIsReady) {
  struct Row {
    const char* name;
    std::string source;
    uint32_t pair;
    uint64_t issue;
  };
  const Row rows[] = {
      {"MUL then ADD reading it", std::string("mul.xyzw vf1, vf2, vf3 | nop\nadd.x vf4, vf1, vf0 | nop\n") + kEnd, 1, 4},
      {"MULA then MADD reading ACC", std::string("mula.xyzw acc, vf2, vf3 | nop\nmadd.xyzw vf4, vf5, vf6 | nop\n") + kEnd, 1, 1},
      {"LQ then MOVE", std::string("nop | lq.xyzw vf1, 0(vi0)\nnop | move.x vf2, vf1\n") + kEnd, 1, 4},
      {"ILW then IADDIU", std::string("nop | ilw.x vi1, 0(vi0)\nnop | iaddiu vi2, vi1, 1\n") + kEnd, 1, 4},
      {"IADDIU then IADD", std::string("nop | iaddiu vi1, vi0, 1\nnop | iadd vi2, vi1, vi1\n") + kEnd, 1, 1},
      {"LQI increment then use", std::string("nop | lqi.x vf1, (vi1++)\nnop | iadd vi2, vi1, vi0\n") + kEnd, 1, 1},
      {"write of another lane does not stall", std::string("mul.x vf1, vf2, vf3 | nop\nadd.y vf4, vf1, vf0 | nop\n") + kEnd, 1, 1},
      {"DIV then SQRT waits for Q", std::string("nop | div q, vf1x, vf2x\nnop | sqrt q, vf3x\n") + kEnd, 1, 7},
      {"RSQRT then WAITQ", std::string("nop | rsqrt q, vf1x, vf2x\nnop | waitq\n") + kEnd, 1, 13},
      {"EFU op then WAITP", std::string("nop | eatan p, vf1x\nnop | waitp\n") + kEnd, 1, 54},
      {"EFU op then EFU op", std::string("nop | esadd p, vf1\nnop | esum p, vf2\n") + kEnd, 1, 10},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(issueCycleOf(r.source, r.pair), r.issue) << r.name;
  }
}

TEST(VuPipeline, LaterWriteSupersedesAnEarlierOneStillInFlight) {
  const std::string idle = "nop | nop\nnop | nop\nnop | nop\nnop | nop\nnop | nop\n";
  // The idle pairs hold the stop back to cycle 7. A stop drains pending records, so without them
  // the short budgets below would not show a result still in flight.
  const std::string source = std::string("add.x vf1, vf2, vf3 | nop\nnop | move.x vf1, vf4\n") + idle + kEnd;
  auto run = [&](uint64_t budget) {
    VuHarness h;
    h.load(source);
    // The starting 10 differs from both the ADD's 3 and the MOVE's 7, so each check tells which
    // write has landed. The ADD issues at 0 and the MOVE at 1, which puts their results at cycles
    // 4 and 5.
    h.setVf(1, 10, 0, 0, 0);
    h.setVf(2, 1, 0, 0, 0);
    h.setVf(3, 2, 0, 0, 0);
    h.setVf(4, 7, 0, 0, 0);
    h.start(budget);
    return h.s().vf[1][0];
  };
  EXPECT_EQ(run(4), 10.0f);  // the ADD's value would land now, but the MOVE is newer
  EXPECT_EQ(run(5), 7.0f);
  EXPECT_EQ(run(100), 7.0f);

  // The control case: with no newer write the same ADD does land. Three cycles leave vf1.x at 0,
  // and the fourth, run through resume(), makes it 3.
  VuHarness alone;
  alone.load(std::string("add.x vf1, vf2, vf3 | nop\n") + idle + kEnd);
  alone.setVf(2, 1, 0, 0, 0);
  alone.setVf(3, 2, 0, 0, 0);
  alone.start(3);
  EXPECT_EQ(alone.s().vf[1][0], 0.0f);
  alone.resume(1);
  EXPECT_EQ(alone.s().vf[1][0], 3.0f);
}

// MULQ does not wait for a running divide; it multiplies by the Q that is visible when it issues.
// Q is 1 after reset, so vf3.x is 5 * 1 = 5. WAITQ holds until cycle 7, when 6 / 2 = 3 arrives,
// and vf5.x becomes 5 * 3 = 15.
TEST(VuPipeline, WaitqWaitsForDivWhileEarlierReadersSeeTheOldQ) {
  const std::string source = std::string(
                                 "nop | div q, vf1x, vf2x\n"
                                 "mulq.x vf3, vf4, q | nop\n"
                                 "nop | waitq\n"
                                 "mulq.x vf5, vf4, q | nop\n") +
                             kEnd;
  VuHarness h;
  h.load(source);
  h.setVf(1, 6, 0, 0, 0);
  h.setVf(2, 2, 0, 0, 0);
  h.setVf(4, 5, 0, 0, 0);
  h.start();
  EXPECT_EQ(h.s().vf[3][0], 5.0f);
  EXPECT_EQ(h.s().vf[5][0], 15.0f);
  EXPECT_EQ(h.s().Q, 3.0f);
  EXPECT_EQ(issueCycleOf(source, 2), 7u);
}

TEST(VuPipeline, FssetInTheSamePairCancelsTheStatusUpdateButNotMac) {
  auto run = [](const char* lower) {
    VuHarness h;
    h.load(std::string("sub.x vf1, vf2, vf3 | ") + lower + "\n" + kEnd);
    h.setVf(3, 1, 0, 0, 0);  // 0 - 1 is negative
    h.start();
    return std::make_pair(h.s().MAC, h.s().status);
  };
  const auto [macAlone, statusAlone] = run("nop");
  EXPECT_EQ(macAlone, 0x80u);                      // S of x
  EXPECT_EQ(statusAlone, kStatusS | kStatusSS);
  // The same SUB now leaves no S or SS in status, only the sticky bit FSSET wrote, while its MAC
  // bit still arrives.
  const auto [mac, status] = run("fsset 0x400");
  EXPECT_EQ(mac, 0x80u);
  EXPECT_EQ(status, kStatusIS);
}

// The idle pairs put the stop at cycle 5, so budgets 3 and 4 both end before a drain could publish
// the flags early.
TEST(VuPipeline, FlagsBecomeVisibleFourCyclesAfterIssue) {
  const std::string source = std::string("sub.x vf1, vf2, vf3 | nop\n") + "nop | nop\nnop | nop\nnop | nop\nnop | nop\n" + kEnd;
  auto macAt = [&](uint64_t budget) {
    VuHarness h;
    h.load(source);
    h.setVf(3, 1, 0, 0, 0);
    h.start(budget);
    return h.s().MAC;
  };
  EXPECT_EQ(macAt(3), 0u);
  EXPECT_EQ(macAt(4), 0x80u);
}

TEST(VuPipeline, ClipJudgementIsNotVisibleToFcandWithinFourCycles) {
  // With gap idle pairs between them, CLIP issues at 0 and FCAND at gap + 1. FCAND sets vi1 to 1
  // when the clip flags share a bit with its mask. Here x = 2 exceeds w = 1, which raises bit 0,
  // and clip ends as 1 in each run because the stop drains it.
  auto run = [](int gap) {
    VuHarness h;
    std::string source = "clipw.xyz vf1, vf2w | nop\n";
    for (int i = 0; i < gap; ++i) source += "nop | nop\n";
    source += "nop | fcand vi1, 0x3f\n";
    source += kEnd;
    h.load(source);
    h.setVf(1, 2, 0, 0, 0);
    h.setVf(2, 0, 0, 0, 1);
    h.start();
    return std::make_pair(h.s().vi[1], h.s().clip);
  };
  EXPECT_EQ(run(0), std::make_pair(0, 1u));  // FCAND at +1 sees the old flags
  EXPECT_EQ(run(2), std::make_pair(0, 1u));  // at +3 still
  EXPECT_EQ(run(3), std::make_pair(1, 1u));  // at +4 the judgement is there
}

// The judgement alone would leave 0x01, so a final 0x100 shows that FCSET's value replaced it
// rather than being shifted or merged with it.
TEST(VuPipeline, FcsetWinsOverClipInTheSamePair) {
  VuHarness h;
  h.load(std::string("clipw.xyz vf1, vf2w | fcset 0x000100\n") + kEnd);
  h.setVf(1, 2, 0, 0, 0);
  h.setVf(2, 0, 0, 0, 1);
  h.start();
  EXPECT_EQ(h.s().clip, 0x100u);
}

// Each table accepts exactly `fill` records, and the next one halts the unit and logs a single
// line. The instruction field carries a negative code as 32 bits, such as 0xfffffff7 for -9. Cycle
// and pc read 0 because no program has run, which also means no record retires to make room.
TEST(VuPipeline, FullRecordTablesReportTheirCodeAndHaltTheUnit) {
  struct Row {
    const char* name;
    int fill;
    void (*queue)(VuUnit&);
    const char* report;
  };
  static const uint8_t bytes[16] = {};
  static const uint8_t nibbles[4] = {1, 0, 0, 0};
  const Row rows[] = {
      {"vector writes", 16, [](VuUnit& u) { vuQueueVfWrite(u, 3, 0xF, bytes, 10); }, "lower] cycle=0 pc=0x0 instruction=0xfffffff7"},
      {"integer writes", 8, [](VuUnit& u) { vuQueueViWrite(u, 3, 1, 10); }, "lower] cycle=0 pc=0x0 instruction=0xfffffff6"},
      {"accumulator writes", 8, [](VuUnit& u) { vuQueueAccWrite(u, 0xF, bytes); }, "upper] cycle=0 pc=0x0 instruction=0xfffffff5"},
      {"stores", 8, [](VuUnit& u) { vuQueueStore(u, 0, bytes, 0xF); }, "lower] cycle=0 pc=0x0 instruction=0xfffffffc"},
      {"MAC and status", 8, [](VuUnit& u) { vuQueueMacStatus(u, nibbles, 8, 0); }, "upper] cycle=0 pc=0x0 instruction=0xffffffff"},
      {"clip", 8, [](VuUnit& u) { vuQueueClip(u, 1); }, "upper] cycle=0 pc=0x0 instruction=0xfffffffd"},
      {"FCSET", 8, [](VuUnit& u) { vuSetClip(u, 1); }, "lower] cycle=0 pc=0x0 instruction=0xfffffffa"},
      {"FSSET", 8, [](VuUnit& u) { vuSetStickyStatus(u, 0x40); }, "lower] cycle=0 pc=0x0 instruction=0xfffffffe"},
      {"EFU results", 2, [](VuUnit& u) { vuQueueEfuResult(u, 1.0f, 20); }, "lower] cycle=0 pc=0x0 instruction=0xfffffff9"},
  };
  for (const Row& r : rows) {
    VuHarness h;
    // No program starts here, so the link that start() would pass is set by hand; the report
    // reaches logLines through its appendLog.
    h.unit().link = &h.link();
    for (int i = 0; i < r.fill; ++i) r.queue(h.unit());
    EXPECT_FALSE(h.unit().halted) << r.name;
    r.queue(h.unit());
    EXPECT_TRUE(h.unit().halted) << r.name;
    ASSERT_EQ(h.logLines.size(), 1u) << r.name;
    EXPECT_EQ(h.logLines[0], std::string("[VU1 reserved ") + r.report) << r.name;
  }
}

TEST(VuPipeline, AHaltedUnitRunsNothingUntilTheNextStart) {
  VuHarness h;
  h.load(std::string("nop | iaddiu vi1, vi1, 1\n") + kEnd);
  static const uint8_t bytes[16] = {};
  h.unit().link = &h.link();
  // Sixteen writes fit in the table, and the seventeenth halts the unit.
  for (int i = 0; i < 17; ++i) vuQueueVfWrite(h.unit(), 3, 0xF, bytes, 10);
  ASSERT_TRUE(h.unit().halted);
  h.resume();
  EXPECT_EQ(h.s().vi[1], 0);
  EXPECT_EQ(h.unit().cycle, 0u);
  h.start();
  EXPECT_FALSE(h.unit().halted);
  EXPECT_EQ(h.s().vi[1], 1);
}

// Two pairs would be over by cycle 2, but the run goes on until EATAN's result lands at 54. P is
// then atan(1), a quarter of pi.
TEST(VuPipeline, StopDrainsEveryRecordBeforeTheRunEnds) {
  VuHarness h;
  h.load(std::string("nop[e] | eatan p, vf1x\nnop | nop\n"));
  h.setVf(1, 1, 0, 0, 0);
  h.start();
  EXPECT_FALSE(vuPipelinesBusy(h.unit()));
  EXPECT_EQ(h.unit().cycle, 54u);
  EXPECT_NEAR(h.s().P, 0.785398f, 1e-5f);
}

}  // namespace
