// FCR31 as generated code keeps it: C (bit 23) from the comparisons, read
// by BC1T/BC1F and their likely forms; the sticky divide flag (bit 20) from
// DIV.S and RSQRT.S; no other bit ever written; CFC1 and CTC1.
#include <gtest/gtest.h>

#include "coprocessor_harness.h"

namespace fpu_vu0_test {
namespace {

constexpr uint32_t kC = 0x00800000u;
constexpr uint32_t kDivide = 0x00100000u;
constexpr uint32_t kOne = 0x3F800000u;
// Bits no FPU instruction here writes.
constexpr uint32_t kOtherBits = 0x5A0F5A5Au & ~(kC | kDivide);

// Each test gets its own harness and runs with MXCSR rounding toward zero; the scope puts the
// previous rounding mode back when the fixture is destroyed.
class Fcr31 : public ::testing::Test {
 protected:
  // Runs the function both ways from the same state and returns what the generated code left. The
  // comparison covers the whole CopState, so a word checked by a caller holds for the reference
  // too. A mismatch is recorded without stopping the test, and the caller's own checks still run.
  CopState run(const char* function, const CopState& in) {
    const uint32_t f = h.symbol(function);
    const CopState g = h.runGenerated(f, in);
    EXPECT_EQ(differences(g, h.runReference(f, in)), "") << function;
    return g;
  }
  CopHarness h;
  RoundingScope mode{true};
};

TEST_F(Fcr31, DivideFlagIsSetByTrueZeroDivisorsOnlyAndNeverCleared) {
  struct Case {
    uint32_t divisor;
    bool sets;
  };
  // Only the two words with all magnitude bits clear raise the flag. The denormal patterns do not,
  // although 1 / 0x00000001 gives the same saturated quotient, 0x7FFFFFFF, as 1 / 0.
  const Case cases[] = {{0x00000000, true}, {0x80000000, true}, {0x00000001, false}, {0x807FFFFF, false},
                        {kOne, false},      {0x7F800000, false}};
  for (const char* function : {"fpu_div_s", "fpu_rsqrt_s"}) {
    for (const Case& c : cases) {
      CopState in;
      in.fpr[1] = kOne;
      in.fpr[2] = c.divisor;
      in.fcr31 = kOtherBits;
      const CopState g = run(function, in);
      // For a zero divisor 0x5A0F5A5A must become 0x5A1F5A5A; for the others it must come back
      // unchanged.
      EXPECT_EQ(g.fcr31, kOtherBits | (c.sets ? kDivide : 0u)) << function << std::hex << " / " << c.divisor;
      // Once set it stays, whatever divides next.
      in.fcr31 = kOtherBits | kDivide;
      EXPECT_EQ(run(function, in).fcr31, kOtherBits | kDivide) << function;
    }
  }
}

TEST_F(Fcr31, ComparisonsWriteOnlyTheConditionBit) {
  struct Case {
    const char* function;
    uint32_t fs, ft;
    bool c;
  };
  const Case cases[] = {
      {"fpu_c_eq_s", kOne, kOne, true},         {"fpu_c_eq_s", kOne, 0x3F800001, false},
      {"fpu_c_lt_s", 0xBF800000, kOne, true},   {"fpu_c_lt_s", kOne, kOne, false},
      {"fpu_c_le_s", kOne, kOne, true},         {"fpu_c_le_s", 0x7FFFFFFF, 0x7F800000, false},
      {"fpu_c_f_s", kOne, kOne, false},
  };
  for (const Case& c : cases) {
    // Starting once with C clear and once with C set shows that a true comparison sets the bit and
    // a false one clears it. A false one turns 0x5A9F5A5A into 0x5A1F5A5A: C goes, the divide flag
    // and the other bits stay.
    for (const uint32_t before : {kOtherBits, kOtherBits | kC | kDivide}) {
      CopState in;
      in.fpr[1] = c.fs;
      in.fpr[2] = c.ft;
      in.fcr31 = before;
      const uint32_t expected = (before & ~kC) | (c.c ? kC : 0u);
      EXPECT_EQ(run(c.function, in).fcr31, expected) << c.function << std::hex << " " << c.fs << " " << c.ft;
    }
  }
}

TEST_F(Fcr31, ArithmeticLeavesItAlone) {
  for (const char* function : {"fpu_add_s", "fpu_sub_s", "fpu_mul_s", "fpu_sqrt_s", "fpu_madd_s", "fpu_msuba_s",
                               "fpu_cvt_w_s", "fpu_cvt_s_w", "fpu_max_s", "fpu_neg_s"}) {
    CopState in;
    // As IEEE values these are infinity and zero, whose product is an invalid operation; even so
    // no status may reach FCR31. Starting from all ones catches a cleared bit, starting from zero
    // a set one.
    in.fpr[1] = 0x7F800000;
    in.fpr[2] = 0x00000000;
    in.fcr31 = 0xFFFFFFFF;
    EXPECT_EQ(run(function, in).fcr31, 0xFFFFFFFFu) << function;
    in.fcr31 = 0;
    EXPECT_EQ(run(function, in).fcr31, 0u) << function;
  }
}

TEST_F(Fcr31, BranchesReadTheConditionBit) {
  struct Case {
    const char* function;
    bool c;
    uint64_t slots, notTaken;  // v0 and v1 after the run
  };
  // A plain branch runs its delay slot either way, so v0 is 1 in all four of its rows. A likely
  // branch that is not taken skips the slot: fpu_bc1tl with C clear leaves v0 = 0 and v1 = 1.
  const Case cases[] = {
      {"fpu_bc1t", true, 1, 0},  {"fpu_bc1t", false, 1, 1},  {"fpu_bc1f", true, 1, 1},  {"fpu_bc1f", false, 1, 0},
      {"fpu_bc1tl", true, 1, 0}, {"fpu_bc1tl", false, 0, 1}, {"fpu_bc1fl", true, 0, 1}, {"fpu_bc1fl", false, 1, 0},
  };
  for (const Case& c : cases) {
    CopState in;
    in.fcr31 = kOtherBits | (c.c ? kC : 0u);
    const CopState g = run(c.function, in);
    EXPECT_EQ(g.gpr[2][0], c.slots) << c.function << " C=" << c.c;
    EXPECT_EQ(g.gpr[3][0], c.notTaken) << c.function << " C=" << c.c;
  }
  // The comparison right before the branch decides it.
  CopState in;
  // Unequal words take the branch and equal ones do not. C starts clear in the first run and set
  // in the second, so a branch on C true that used the old bit would go the wrong way both times.
  in.fpr[1] = 0xFF800000;
  in.fpr[2] = 0xFF7FFFFF;
  EXPECT_EQ(run("fpu_compare_then_branch", in).gpr[3][0], 0u);
  in.fpr[1] = 0xFF7FFFFF;
  in.fcr31 = kC;
  EXPECT_EQ(run("fpu_compare_then_branch", in).gpr[3][0], 1u);

  // A comparison in the delay slot comes after the branch has read C.
  in.fcr31 = kC;
  // Both runs start with C opposite to what the slot's comparison leaves. v1 therefore shows which
  // value the branch used, and the final FCR31 shows that the comparison still took effect.
  in.fpr[1] = kOne;
  in.fpr[2] = 0;
  const CopState taken = run("fpu_bc1t_slot_compare", in);
  EXPECT_EQ(taken.gpr[3][0], 0u) << "the branch saw the slot's comparison";
  EXPECT_EQ(taken.fcr31, 0u);
  in.fcr31 = 0;
  in.fpr[1] = 0;
  in.fpr[2] = kOne;
  const CopState notTaken = run("fpu_bc1t_slot_compare", in);
  EXPECT_EQ(notTaken.gpr[3][0], 1u);
  EXPECT_EQ(notTaken.fcr31, kC);
}

TEST_F(Fcr31, ControlMoves) {
  CopState in;
  // Bit 31 is set so that the sign extension shows in bits 32..63 of v0; bits 64..127 must keep
  // their old value.
  in.fcr31 = 0x80900000;
  in.gpr[2][1] = 0x0123456789ABCDEFull;
  const CopState r = run("fpu_cfc1_31", in);
  EXPECT_EQ(r.gpr[2][0], 0xFFFFFFFF80900000ull);
  EXPECT_EQ(r.gpr[2][1], 0x0123456789ABCDEFull);
  EXPECT_EQ(run("fpu_cfc1_0", in).gpr[2][0], 0x2E30u) << "FCR0: the EE's FPU";

  // CTC1 to FCR31 writes C and may raise the divide flag; it clears no flag
  // and touches nothing else.
  struct Case {
    uint32_t before, written, after;
  };
  // The rows follow after = (before without C) | (written & (C | divide)). In the second, writing
  // zero to 0x00900000 drops C and leaves 0x00100000; in the last, C is replaced by the written 0
  // while the divide flag is raised.
  const Case cases[] = {
      {0x00000000, 0xFFFFFFFF, kC | kDivide},
      {kC | kDivide, 0x00000000, kDivide},
      {kOtherBits, kC, kOtherBits | kC},
      {kOtherBits | kC, kDivide, kOtherBits | kDivide},
  };
  for (const Case& c : cases) {
    in.fcr31 = c.before;
    in.gpr[4][0] = c.written;
    EXPECT_EQ(run("fpu_ctc1_31", in).fcr31, c.after) << std::hex << c.before << " <- " << c.written;
    EXPECT_EQ(run("fpu_ctc1_0", in).fcr31, c.before) << "FCR0 is read only";
  }
}

}  // namespace
}  // namespace fpu_vu0_test
