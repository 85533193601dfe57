// The execution loop: stop bits, branches and delay slots, the cycle budget,
// conflicts inside a pair, XGKICK timing and illegal instructions.

#include <gtest/gtest.h>

#include <cfenv>

#include "vu_interpreter.h"
#include "vu_pipeline.h"
#include "vu_test_harness.h"

namespace {

// Runs short assembled programs in a VuHarness and checks what the execution loop leaves behind:
// registers, TPC, cycle counts, delivered packets and reports. A test loads source, presets
// registers or memory, calls start with an optional cycle budget and start address, and calls
// resume where a stopped run should go on. Pairs take 8 bytes with the lower word first, so the
// expected TPC values are pair numbers times 8. Decoded pairs are cached by code version, so the
// patch helpers raise the version after writing to code memory; they have to run after load and
// before start.
void patchLower(VuHarness& h, uint32_t pc, uint32_t word) {
  std::memcpy(h.code().data() + pc, &word, 4);
  h.version().fetch_add(1);
}

// The upper word sits 4 bytes after the lower one. Going through patchLower also raises the code
// version.
void patchUpper(VuHarness& h, uint32_t pc, uint32_t word) { patchLower(h, pc + 4, word); }

// The pair after the E bit holds a branch, so the stop falls between the branch and its delay
// slot. The state must carry the pending jump over to the resume.
TEST(VuInterpreter, EBitStopsAfterTheNextPairAndLeavesItsBranchPending) {
  VuHarness h;
  h.load(
      "nop | iaddiu vi1, vi0, 1\n"
      "nop[e] | iaddiu vi2, vi0, 2\n"
      "nop | b target\n"
      "nop | iaddiu vi3, vi0, 3\n"
      "nop | iaddiu vi4, vi0, 4\n"
      "target: nop | iaddiu vi5, vi0, 5\n"
      "nop[e] | nop\n"
      "nop | nop\n");
  h.start();
  // Pairs 0, 8 and 16 have run; 24 is the delay slot still to come.
  EXPECT_EQ(h.s().TPC, 24u);
  EXPECT_EQ(h.s().branchPending, 1);
  // No pairs are left to count down: the jump is due right after the next pair.
  EXPECT_EQ(h.s().branchDelay, 0u);
  EXPECT_EQ(h.s().ebitPending, 0);
  EXPECT_EQ(h.s().vi[2], 2);
  EXPECT_EQ(h.s().vi[3], 0);
  h.resume();
  EXPECT_EQ(h.s().vi[3], 3);  // the pair after the stop runs, then the jump
  EXPECT_EQ(h.s().vi[4], 0);
  EXPECT_EQ(h.s().vi[5], 5);
  // The target at 40 runs, then the E pair at 48 and its successor at 56, which leaves 64.
  EXPECT_EQ(h.s().TPC, 64u);
}

// The one pair that still runs after an E bit is here the branch target at 24, not the pair at 16
// that follows in memory. The run therefore ends at 32 with vi3 set and vi2 untouched.
TEST(VuInterpreter, EBitInADelaySlotRunsTheBranchTargetThenStops) {
  VuHarness h;
  h.load(
      "nop | b target\n"
      "nop[e] | iaddiu vi1, vi0, 1\n"
      "nop | iaddiu vi2, vi0, 2\n"
      "target: nop | iaddiu vi3, vi0, 3\n"
      "nop | iaddiu vi4, vi0, 4\n");
  h.start();
  EXPECT_EQ(h.s().vi[1], 1);
  EXPECT_EQ(h.s().vi[2], 0);
  EXPECT_EQ(h.s().vi[3], 3);
  EXPECT_EQ(h.s().vi[4], 0);
  EXPECT_EQ(h.s().TPC, 32u);
}

// An enabled D or T bit stops right after its own pair, without the extra pair an E bit allows. On
// a branch the stop waits for the delay slot, so TPC already shows the target, 3 * 8 = 24.
TEST(VuInterpreter, DAndTBitsStopWhenEnabled) {
  struct Row {
    const char* name;
    const char* flag;
    bool branch;
    bool enable;
    uint32_t tpc;
    int vi1, vi2, vi3;
  };
  const Row rows[] = {
      {"D on a plain pair", "d", false, true, 8, 1, 0, 0},
      {"T on a plain pair", "t", false, true, 8, 1, 0, 0},
      {"D on a branch stops after the delay slot", "d", true, true, 24, 1, 0, 0},
      {"T on a branch stops after the delay slot", "t", true, true, 24, 1, 0, 0},
      {"D while disabled runs on", "d", false, false, 40, 1, 2, 3},
  };
  for (const Row& r : rows) {
    VuHarness h;
    // Both variants have five pairs, which keeps the target at byte 24. A disabled bit lets the
    // run reach the E pair at 24 and its successor at 32, hence a TPC of 40.
    std::string source = std::string("nop[") + r.flag + "] | " + (r.branch ? "b target" : "iaddiu vi1, vi0, 1") + "\n";
    source += r.branch ? "nop | iaddiu vi1, vi0, 1\n" : "nop | iaddiu vi2, vi0, 2\n";
    source += r.branch ? "nop | iaddiu vi2, vi0, 2\n" : "nop | iaddiu vi3, vi0, 3\n";
    source += "target: nop[e] | nop\nnop | nop\n";
    h.load(source);
    (r.flag[0] == 'd' ? h.s().dEnable : h.s().tEnable) = r.enable;
    h.start();
    EXPECT_EQ(h.s().TPC, r.tpc) << r.name;
    // The stop flag must name the bit that fired and stay clear when that bit was disabled.
    EXPECT_EQ(h.s().dStop, r.enable && r.flag[0] == 'd') << r.name;
    EXPECT_EQ(h.s().tStop, r.enable && r.flag[0] == 't') << r.name;
    EXPECT_EQ(h.s().stopAfterDelay, 0) << r.name;
    EXPECT_EQ(h.s().vi[1], r.vi1) << r.name;
    if (!r.branch) {
      EXPECT_EQ(h.s().vi[2], r.vi2) << r.name;
      EXPECT_EQ(h.s().vi[3], r.vi3) << r.name;
    } else {
      // The pair at 16 lies between the delay slot and the target, so a taken branch skips it.
      EXPECT_EQ(h.s().vi[2], 0) << r.name;
    }
  }
}

TEST(VuInterpreter, BudgetSpentInAStallLeavesTheStalledPairForTheContinue) {
  VuHarness h;
  h.load(
      "mul.xyzw vf1, vf2, vf3 | nop\n"
      "add.xyzw vf4, vf1, vf1 | nop\n"
      "nop[e] | nop\n"
      "nop | nop\n");
  h.setVf(2, 1, 2, 3, 4);
  h.setVf(3, 2, 2, 2, 2);
  // MUL issues at cycle 0 and its result is ready at cycle 4, so the ADD is still waiting when two
  // cycles are used up.
  h.start(2);
  EXPECT_EQ(h.s().TPC, 8u);
  // The clock stops at the budget and does not jump ahead to cycle 4, where the stall would end.
  EXPECT_EQ(h.unit().cycle, 2u);
  EXPECT_EQ(h.s().cycle, 2u);
  EXPECT_EQ(h.stats().counters.runsCutOff.load(), 1u);
  h.resume();
  // vf1.w is 4 * 2 = 8, and the ADD doubles it. A stalled pair that was dropped or run too early
  // would give another value.
  EXPECT_EQ(h.s().vf[4][3], 16.0f);
  EXPECT_EQ(h.s().TPC, 32u);
  // ADD at 4, E pair at 5, its successor at 6, the ADD's write lands at 8.
  EXPECT_EQ(h.unit().cycle, 8u);
  EXPECT_EQ(h.stats().continueStarts[1].load(), 1u);
}

TEST(VuInterpreter, ConflictsInsideOnePair) {
  VuHarness h;
  h.load(
      "add.xyzw vf2, vf3, vf4 | move.xyzw vf1, vf2\n"
      "add.xyzw vf5, vf6, vf7 | move.xyzw vf5, vf8\n"
      "nop[e] | nop\n"
      "nop | nop\n");
  h.setVf(2, 1, 2, 3, 4);
  h.setVf(3, 10, 10, 10, 10);
  h.setVf(6, 1, 1, 1, 1);
  h.setVf(7, 2, 2, 2, 2);
  h.setVf(8, 9, 9, 9, 9);
  h.start();
  // The lower MOVE copies vf2 as it was before the upper ADD.
  EXPECT_EQ(h.s().vf[1][0], 1.0f);
  EXPECT_EQ(h.s().vf[1][3], 4.0f);
  // vf4 is not set by the test, so this is 10 + 0.
  EXPECT_EQ(h.s().vf[2][0], 10.0f);
  // Both halves write vf5: the upper result stays.
  EXPECT_EQ(h.s().vf[5][0], 3.0f);
  EXPECT_EQ(h.s().vf[5][3], 3.0f);
}

// An integer branch directly after iaddiu compares the register's earlier value. Exactly one of
// vi2 and vi3 is set in each run, which tells the fall-through path from the taken one.
TEST(VuInterpreter, IntegerBranchSeesTheValueBeforeTheIncrementOfThePreviousPair) {
  auto run = [](bool gap) {
    VuHarness h;
    std::string source = "nop | iaddiu vi1, vi1, 1\n";
    // One nop pair between the increment and the branch is enough to make the new value visible.
    if (gap) source += "nop | nop\n";
    source +=
        "nop | ibeq vi1, vi0, taken\n"
        "nop | nop\n"
        "nop[e] | iaddiu vi2, vi0, 2\n"
        "nop | nop\n"
        "taken: nop[e] | iaddiu vi3, vi0, 3\n"
        "nop | nop\n";
    h.load(source);
    h.start();
    return std::make_pair(h.s().vi[2], h.s().vi[3]);
  };
  EXPECT_EQ(run(false), std::make_pair(0, 3));  // compared 0 with 0: taken
  EXPECT_EQ(run(true), std::make_pair(2, 0));   // one pair later it sees 1
}

// Link registers and jalr operands count pairs, not bytes: vi2 = 5 jumps to byte 40, where the bal
// stands.
TEST(VuInterpreter, JumpAndLinkWritesTheReturnPairIndex) {
  VuHarness h;
  h.load(
      "nop | iaddiu vi2, vi0, 5\n"
      "nop | jalr vi15, vi2\n"     // pc 8 -> link (8 + 16) / 8 = 3
      "nop | nop\n"
      "nop | nop\n"
      "nop | nop\n"
      "nop | bal vi14, end\n"      // pc 40 -> link 7
      "nop | nop\n"
      "nop | nop\n"
      "end: nop[e] | nop\n"
      "nop | nop\n");
  h.start();
  EXPECT_EQ(h.s().vi[15], 3);
  EXPECT_EQ(h.s().vi[14], 7);
  EXPECT_EQ(h.s().TPC, 80u);
}

// A kick of n quadwords is delivered 2n - 1 cycles after it issues. The second kick cannot issue
// while the first is under way, so it goes at cycle 5 and its single quadword arrives at 5 + 1 =
// 6.
TEST(VuInterpreter, XgkickDeliversAtHalfRateAndASecondKickWaits) {
  const std::string source =
      "nop | xgkick vi0\n"
      "nop | iaddiu vi2, vi0, 10\n"
      "nop | xgkick vi2\n"
      "nop[e] | nop\n"
      "nop | nop\n";
  VuHarness h;
  h.load(source);
  // A PACKED tag with two data quadwords and EOP, then a lone EOP tag at quadword 10.
  const uint32_t tag3[4] = {0x00008002u, 0x10000000u, 0, 0};
  const uint32_t d1[4] = {1, 2, 3, 4};
  const uint32_t d2[4] = {5, 6, 7, 8};
  const uint32_t tag1[4] = {0x00008000u, 0, 0, 0};
  h.setQuad(0, tag3);
  h.setQuad(1, d1);
  h.setQuad(2, d2);
  h.setQuad(10, tag1);
  h.start();
  ASSERT_EQ(h.packets.size(), 2u);
  EXPECT_EQ(h.packets[0].size(), 48u);
  EXPECT_EQ(std::memcmp(h.packets[0].data(), h.data(), 48), 0);
  EXPECT_EQ(h.packets[1].size(), 16u);
  EXPECT_EQ(std::memcmp(h.packets[1].data(), h.data() + 160, 16), 0);
  EXPECT_EQ(h.packetCycles[0], 5u);  // 2 x 3 - 1 cycles after issue
  EXPECT_EQ(h.packetCycles[1], 6u);
  // Pair 2 is the second kick. The measurement runs in a harness of its own, so the setup function
  // has to install the first tag again.
  EXPECT_EQ(issueCycleOf(source, 2, [](VuHarness& x) {
              const uint32_t t[4] = {0x00008002u, 0x10000000u, 0, 0};
              x.setQuad(0, t);
            }),
            5u);
  EXPECT_EQ(h.stats().interpreterKicks.load(), 2u);
}

TEST(VuInterpreter, XgkickWrapsAroundTheEndOfDataMemory) {
  VuHarness h;
  // 1023 is the last quadword of the 16384 bytes of data memory, at byte 16368, so the tag's one
  // data quadword comes from address 0.
  h.load("nop | iaddiu vi1, vi0, 1023\nnop | xgkick vi1\nnop[e] | nop\nnop | nop\n");
  const uint32_t tag[4] = {0x00008001u, 0x10000000u, 0, 0};
  const uint32_t d[4] = {9, 9, 9, 9};
  h.setQuad(1023, tag);
  h.setQuad(0, d);
  h.start();
  ASSERT_EQ(h.packets.size(), 1u);
  EXPECT_EQ(std::memcmp(h.packets[0].data(), h.data() + 16368, 16), 0);
  EXPECT_EQ(std::memcmp(h.packets[0].data() + 16, h.data(), 16), 0);
}

TEST(VuInterpreter, XgkickOfAChainLongerThanTheBufferIsReported) {
  VuHarness h;
  h.load("nop | xgkick vi0\nnop[e] | nop\nnop | nop\n");
  const uint32_t tag[4] = {0x00007FFFu, 0x08000000u, 0, 0};  // IMAGE of 32767 quadwords
  h.setQuad(0, tag);
  h.start();
  EXPECT_TRUE(h.packets.empty());
  EXPECT_TRUE(h.unit().halted);
  ASSERT_EQ(h.logLines.size(), 1u);
  // The kick stands at pc 0, but the report names the following pair and carries 0xfffffffb in
  // place of the kick's own word.
  EXPECT_EQ(h.logLines[0], "[VU1 reserved lower] cycle=1 pc=0x8 instruction=0xfffffffb");
}

TEST(VuInterpreter, IllegalInstructionsAreReportedAndHaltBeforeTheirPair) {
  struct Row {
    uint32_t lower, upper;
    const char* line;
  };
  const Row rows[] = {
      {0x04000000u, 0x000002FFu, "[VU1 reserved lower] cycle=1 pc=0x8 instruction=0x4000000"},
      {0x8000033Cu, 0x00000030u, "[VU1 reserved upper] cycle=1 pc=0x8 instruction=0x30"},
      {0x82000000u, 0x000002FFu, "[VU1 reserved lower] cycle=1 pc=0x8 instruction=0x82000000"},
      {0x8000077Fu, 0x000002FFu, "[VU1 reserved lower] cycle=1 pc=0x8 instruction=0x8000077f"},
  };
  // Each row replaces the pair at 8 and makes one half illegal while the other half is a nop. The
  // pair at 0 issues at cycle 0, so the report shows cycle 1.
  for (const Row& r : rows) {
    VuHarness h;
    h.load("nop | iaddiu vi1, vi0, 1\nnop | iaddiu vi2, vi0, 2\nnop[e] | nop\nnop | nop\n");
    patchLower(h, 8, r.lower);
    patchUpper(h, 8, r.upper);
    testing::internal::CaptureStderr();
    h.start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(h.unit().halted);
    // The halted pair leaves no trace: TPC still points at it, and vi2, which the original pair
    // would have set, stays 0.
    EXPECT_EQ(h.s().TPC, 8u);
    EXPECT_EQ(h.s().vi[1], 1);
    EXPECT_EQ(h.s().vi[2], 0);
    ASSERT_EQ(h.logLines.size(), 1u);
    if (r.line) {
      EXPECT_EQ(h.logLines[0], r.line);
      EXPECT_EQ(err, std::string(r.line) + "\n");
    }
    const uint64_t cycle = h.unit().cycle;
    h.resume();
    EXPECT_EQ(h.unit().cycle, cycle);  // halted until the next start
  }
}

// 0x4008 wraps to 8 in 16384 bytes of code, and 0x1008 wraps to 8 in the 4096 bytes given to VU0.
// In both runs the pair at 0 is skipped, so vi1 stays 0.
TEST(VuInterpreter, StartAddressIsMaskedToMicroMemory) {
  VuHarness h;
  h.load("nop | iaddiu vi1, vi0, 1\nnop[e] | iaddiu vi2, vi0, 2\nnop | nop\n");
  h.start(1000, 0x4008);
  EXPECT_EQ(h.s().vi[1], 0);
  EXPECT_EQ(h.s().vi[2], 2);
  // The statistics keep the address as it was passed in, before masking.
  EXPECT_EQ(h.stats().counters.lastStart.load(), 0x4008u);
  EXPECT_EQ(h.stats().counters.runsEnded.load(), 1u);

  VuHarness vu0(0);
  vu0.load("nop | iaddiu vi1, vi0, 1\nnop[e] | iaddiu vi2, vi0, 2\nnop | nop\n");
  vu0.unit().startProgram(vu0.code().data(), 4096, vu0.data(), 4096, &vu0.link(), 0x1008, 0, 0, 1000);
  EXPECT_EQ(vu0.s().vi[1], 0);
  EXPECT_EQ(vu0.s().vi[2], 2);
}

TEST(VuInterpreter, VuOnlyInstructionsAreIllegalOnVu0) {
  for (const char* lower : {"xgkick vi1", "mfp.x vf1, p", "esin p, vf1x", "waitp"}) {
    VuHarness vu0(0);
    vu0.load(std::string("nop | ") + lower + "\nnop[e] | nop\nnop | nop\n");
    testing::internal::CaptureStderr();
    vu0.unit().startProgram(vu0.code().data(), 4096, vu0.data(), 4096, &vu0.link(), 0, 0, 0, 1000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vu0.unit().halted) << lower;
    // rfind with position 0 tests for a prefix; the digits after 0x differ for each instruction.
    EXPECT_EQ(err.rfind("[VU0 reserved lower] cycle=0 pc=0x0 instruction=0x", 0), 0u) << err;
  }
}

TEST(VuInterpreter, LoiLoadsIAfterTheUpperHalfOfItsPair) {
  VuHarness h;
  h.load(
      "nop | loi 2.5\n"
      "addi.x vf1, vf0, i | loi 4.0\n"
      "addi.x vf2, vf0, i | loi 0x7f800000\n"
      "addi.x vf3, vf0, i | loi 0x00000001\n"
      "nop[e] | nop\n"
      "nop | nop\n");
  h.start();
  EXPECT_EQ(h.s().vf[1][0], 2.5f);
  EXPECT_EQ(h.s().vf[2][0], 4.0f);
  EXPECT_EQ(h.vfBits(3, 0), 0x7F7FFFFFu);  // infinity loads as the largest finite value
  EXPECT_EQ(vuBits(h.s().I), 0u);          // a denormal loads as zero
}

TEST(VuInterpreter, DecodeCacheFollowsTheCodeVersion) {
  VuHarness h;
  h.load("nop[e] | iaddiu vi1, vi0, 1\nnop | nop\n");
  h.start();
  EXPECT_EQ(h.s().vi[1], 1);
  const uint32_t changed = 0x10010002u;  // iaddiu vi1, vi0, 2
  // This write goes around patchLower on purpose: the version stays the same, so the next start
  // must still run the old decode.
  std::memcpy(h.code().data(), &changed, 4);
  h.start();
  EXPECT_EQ(h.s().vi[1], 1) << "same version: the cached decode stands";
  h.version().fetch_add(1);
  h.start();
  EXPECT_EQ(h.s().vi[1], 2);
  // Without a code version there is no cache: every pair is decoded as found.
  const uint32_t again = 0x10010003u;
  std::memcpy(h.code().data(), &again, 4);
  VuHostLink plain;
  h.unit().startProgram(h.code().data(), 16384, h.data(), 16384, &plain, 0, 0, 0, 1000);
  EXPECT_EQ(h.s().vi[1], 3);
}

TEST(VuInterpreter, RunSelectsRoundTowardZeroAndRestoresTheCallersMode) {
  VuHarness h;
  h.load("add.x vf1, vf2, vf3 | nop\nnop[e] | nop\nnop | nop\n");
  h.setVf(2, 1.0f, 0, 0, 0);
  h.setVf(3, 0x1p-30f, 0, 0, 0);  // 1 + 2^-30 rounds up to the next float only when rounding upward
  // With this mode left active during the run, 1 + 2^-30 would become the next float above 1.
  // Toward zero it stays exactly 1.
  std::fesetround(FE_UPWARD);
  h.start();
  const int mode = std::fegetround();
  // The caller's mode was read one line earlier; going back to nearest before the checks keeps
  // upward rounding out of later tests.
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(mode, FE_UPWARD);
  EXPECT_EQ(h.s().vf[1][0], 1.0f);
}

TEST(VuInterpreter, CutoffReportsAreLimitedByTheirSwitch) {
  VuHarness h;
  // The argument limits how many cutoffs are printed. Three runs are cut off and counted, but two
  // reports appear, at 18 lines each.
  VuRunStatistics limited(2);
  h.unit().setStatistics(&limited);
  h.load("nop | iaddiu vi1, vi0, 0x1234\nloop: nop | b loop\nnop | nop\n");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) h.start(10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(limited.counters.runsCutOff.load(), 3u);
  size_t reports = 0, lines = 0;
  for (size_t p = err.find("[vu1] cutoff"); p != std::string::npos; p = err.find("[vu1] cutoff", p + 1)) ++reports;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(reports, 2u);
  EXPECT_EQ(lines, 36u);
  // Pair 0 takes cycle 0, then the loop alternates between 8 and 16. Cycle 9 runs the branch at 8,
  // so a budget of 10 ends with pc at 0x10.
  EXPECT_EQ(err.rfind("[vu1] cutoff start=0 pc=0x10 top=0 itop=0 vi: 0000 1234 0000", 0), 0u) << err;
  EXPECT_NE(err.find("[vu1]   >0010: upper 000002ff lower 8000033c\n"), std::string::npos) << err;
  // The branch offset 0x7FF is -1 and counts from the delay slot: 16 - 8 = 8, the loop label.
  EXPECT_NE(err.find("[vu1]    0008: upper 000002ff lower 400007ff\n"), std::string::npos) << err;
}

}  // namespace
