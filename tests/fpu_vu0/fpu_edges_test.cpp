// The FPU's edge cases as guest instructions: each row runs its
// one-instruction guest function as generated code in both rounding modes,
// gives the row's word, and leaves exactly the state the reference
// interpreter leaves.
#include <gtest/gtest.h>

#include <cstdio>

#include "coprocessor_harness.h"

namespace fpu_vu0_test {
namespace {

enum class Where { kFd, kAcc, kCondition };

struct Row {
  const char* function;
  uint32_t fs, ft, acc;
  Where where;
  uint32_t towardZero, nearest;
};

constexpr uint32_t kOne = 0x3F800000u;

// clang-format off
constexpr Row kRows[] = {
  // Overflow: the fast path in round-toward-zero, the slow path's exact sum to nearest.
  {"fpu_add_s", 0x7F7FFFFF, 0x7F7FFFFF, 0, Where::kFd, 0x7F7FFFFF, 0x7FFFFFFF},
  // Exponent 255 as an ordinary exponent.
  {"fpu_add_s", 0x7F800000, 0x7F800000, 0, Where::kFd, 0x7FFFFFFF, 0x7FFFFFFF},
  {"fpu_add_s", 0x7F800000, 0xFF800000, 0, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_mul_s", 0x7F800000, 0x3F000000, 0, Where::kFd, 0x7F000000, 0x7F000000},
  {"fpu_mul_s", 0x7F800000, 0x00000000, 0, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_mul_s", 0xFF800000, 0x00000000, 0, Where::kFd, 0x80000000, 0x80000000},
  // Tiny results become zero.
  {"fpu_sub_s", 0x00C00000, 0x00800000, 0, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_mul_s", 0x0D800000, 0x0D800000, 0, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_sub_s", kOne, kOne, 0, Where::kFd, 0x00000000, 0x00000000},
  // A denormal operand whose result is in range takes part with its host value.
  {"fpu_add_s", kOne, 0x00000001, 0, Where::kFd, kOne, kOne},
  {"fpu_add_s", kOne, 0x80000001, 0, Where::kFd, 0x3F7FFFFF, kOne},
  {"fpu_mul_s", 0x00400000, 0x71800000, 0, Where::kFd, 0x32000000, 0x32000000},
  // DIV.S saturates by sign for a divisor read as zero.
  {"fpu_div_s", kOne, 0x00000000, 0, Where::kFd, 0x7FFFFFFF, 0x7FFFFFFF},
  {"fpu_div_s", 0xBF800000, 0x00000000, 0, Where::kFd, 0xFFFFFFFF, 0xFFFFFFFF},
  {"fpu_div_s", kOne, 0x80000000, 0, Where::kFd, 0xFFFFFFFF, 0xFFFFFFFF},
  {"fpu_div_s", 0x00000000, 0x00000000, 0, Where::kFd, 0x7FFFFFFF, 0x7FFFFFFF},
  {"fpu_div_s", kOne, 0x00000001, 0, Where::kFd, 0x7FFFFFFF, 0x7FFFFFFF},
  {"fpu_div_s", 0x7F800000, 0x40000000, 0, Where::kFd, 0x7F000000, 0x7F000000},
  // SQRT.S: the root of the magnitude; zeros and denormals give +0. Both encodings.
  {"fpu_sqrt_s", 0, 0xC0800000, 0, Where::kFd, 0x40000000, 0x40000000},
  {"fpu_sqrt_s", 0, 0x80000000, 0, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_sqrt_s", 0, 0x80000001, 0, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_sqrt_s", 0, 0x7F800000, 0, Where::kFd, 0x5F800000, 0x5F800000},
  {"fpu_sqrt_s_ft", 0, 0xC0800000, 0, Where::kFd, 0x40000000, 0x40000000},
  {"fpu_sqrt_s_ft", 0, 0x7F800000, 0, Where::kFd, 0x5F800000, 0x5F800000},
  // CVT.W.S truncates and saturates.
  {"fpu_cvt_w_s", 0x4F000000, 0, 0, Where::kFd, 0x7FFFFFFF, 0x7FFFFFFF},
  {"fpu_cvt_w_s", 0xCF000000, 0, 0, Where::kFd, 0x80000000, 0x80000000},
  {"fpu_cvt_w_s", 0xC039999A, 0, 0, Where::kFd, 0xFFFFFFFE, 0xFFFFFFFE},
  {"fpu_cvt_w_s", 0x7F800000, 0, 0, Where::kFd, 0x7FFFFFFF, 0x7FFFFFFF},
  {"fpu_cvt_w_s", 0xFF800000, 0, 0, Where::kFd, 0x80000000, 0x80000000},
  {"fpu_cvt_w_s", 0x00000001, 0, 0, Where::kFd, 0x00000000, 0x00000000},
  // CVT.S.W rounds in the current mode.
  {"fpu_cvt_s_w", 0x7FFFFFFF, 0, 0, Where::kFd, 0x4EFFFFFF, 0x4F000000},
  // Comparisons: zeros and denormal patterns are equal, exponent 255 orders beyond 254.
  {"fpu_c_eq_s", 0x00000000, 0x80000000, 0, Where::kCondition, 1, 1},
  {"fpu_c_eq_s", 0x00000000, 0x00000001, 0, Where::kCondition, 1, 1},
  {"fpu_c_lt_s", 0x7F7FFFFF, 0x7F800000, 0, Where::kCondition, 1, 1},
  {"fpu_c_lt_s", 0xFF800000, 0xFF7FFFFF, 0, Where::kCondition, 1, 1},
  {"fpu_c_lt_s", 0x7F800000, 0x7F7FFFFF, 0, Where::kCondition, 0, 0},
  {"fpu_c_le_s", 0x80000001, 0x00000000, 0, Where::kCondition, 1, 1},
  {"fpu_c_le_s", kOne, 0xBF800000, 0, Where::kCondition, 0, 0},
  // MADD.S: two steps, the product already an EE value.
  {"fpu_madd_s", 0x7F800000, kOne, 0x7F800000, Where::kFd, 0x7FFFFFFF, 0x7FFFFFFF},
  // (1 + 2^-12)^2 - (1 + 2^-11): the rounded product cancels exactly; a
  // fused multiply-add would leave 2^-24 (0x33800000).
  {"fpu_madd_s", 0x3F800800, 0x3F800800, 0xBF801000, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_madda_s", 0x3F800800, 0x3F800800, 0xBF801000, Where::kAcc, 0x00000000, 0x00000000},
  {"fpu_msub_s", 0x3F800800, 0x3F800800, 0x3F801000, Where::kFd, 0x00000000, 0x00000000},
  {"fpu_neg_s", 0x7F800000, 0, 0, Where::kFd, 0xFF800000, 0xFF800000},
  // Bit copies keep exponent-255 patterns.
  {"fpu_mov_s", 0x7FC00001, 0, 0, Where::kFd, 0x7FC00001, 0x7FC00001},
  {"fpu_abs_s", 0xFF800001, 0, 0, Where::kFd, 0x7F800001, 0x7F800001},
  // MAX.S and MIN.S give one operand unchanged, in sign and magnitude order.
  {"fpu_max_s", 0x7F800000, 0x7F7FFFFF, 0, Where::kFd, 0x7F800000, 0x7F800000},
  {"fpu_min_s", 0xFF800000, 0xFF7FFFFF, 0, Where::kFd, 0xFF800000, 0xFF800000},
  {"fpu_max_s", 0x80000000, 0x00000000, 0, Where::kFd, 0x00000000, 0x00000000},
  // RSQRT.S: fs over the root of ft.
  {"fpu_rsqrt_s", 0x40000000, 0x40800000, 0, Where::kFd, kOne, kOne},
  {"fpu_rsqrt_s", kOne, 0xC0800000, 0, Where::kFd, 0x3F000000, 0x3F000000},
  {"fpu_rsqrt_s", 0xBF800000, 0x00000000, 0, Where::kFd, 0xFFFFFFFF, 0xFFFFFFFF},
};
// clang-format on

class FpuEdges : public ::testing::TestWithParam<bool> {
 protected:
  CopHarness h;
};

TEST_P(FpuEdges, RowsAsGeneratedCodeAgreeWithTheReference) {
  const bool towardZero = GetParam();
  RoundingScope mode(towardZero);
  for (const Row& row : kRows) {
    char label[128];
    std::snprintf(label, sizeof label, "%s fs=%08x ft=%08x acc=%08x", row.function, row.fs, row.ft, row.acc);
    SCOPED_TRACE(label);
    CopState in;
    in.fpr[1] = row.fs;
    in.fpr[2] = row.ft;
    in.fpr[3] = 0xDEADBEEF;
    in.fpuAcc = row.acc;
    const uint32_t f = h.symbol(row.function);
    const CopState g = h.runGenerated(f, in);
    const CopState r = h.runReference(f, in);
    uint32_t got = 0;
    switch (row.where) {
      case Where::kFd: got = g.fpr[3]; break;
      case Where::kAcc: got = g.fpuAcc; break;
      case Where::kCondition: got = (g.fcr31 >> 23) & 1u; break;
    }
    EXPECT_EQ(got, towardZero ? row.towardZero : row.nearest) << std::hex << "got " << got;
    EXPECT_EQ(differences(g, r), "") << "generated code and the reference differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FpuEdges, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "TowardZero" : "Nearest"; });

// Registers that are both operand and destination are read first.
TEST(FpuRegisterRoles, OperandsAreReadBeforeTheDestinationIsWritten) {
  CopHarness h;
  RoundingScope mode(true);
  CopState in;
  in.fpr[1] = 0x40000000;  // 2
  in.fpr[2] = 0x40400000;  // 3
  in.fpuAcc = 0x3F800000;  // 1
  EXPECT_EQ(h.runGenerated(h.symbol("fpu_add_s_same"), in).fpr[1], 0x40800000u);
  EXPECT_EQ(h.runGenerated(h.symbol("fpu_div_s_fd_ft"), in).fpr[2], 0x3F2AAAAAu);  // 2 / 3, truncated
  EXPECT_EQ(h.runGenerated(h.symbol("fpu_madd_s_same"), in).fpr[2], 0x41200000u);  // 1 + 3 * 3
  EXPECT_EQ(h.runGenerated(h.symbol("fpu_neg_s_self"), in).fpr[1], 0xC0000000u);
}

TEST(FpuMoves, Mtc1AndMfc1CopyWordsAndKeepTheUpperHalf) {
  CopHarness h;
  CopState in;
  in.gpr[4][0] = 0x12345678FF800001ull;
  in.gpr[2][0] = 0x1111111111111111ull;
  in.gpr[2][1] = 0x2222222222222222ull;
  in.fpr[1] = 0x8F800000;
  const CopState m = h.runGenerated(h.symbol("fpu_mtc1"), in);
  EXPECT_EQ(m.fpr[3], 0xFF800001u);
  EXPECT_EQ(h.runGenerated(h.symbol("fpu_mtc1_r0"), in).fpr[3], 0u);
  const CopState f = h.runGenerated(h.symbol("fpu_mfc1"), in);
  EXPECT_EQ(f.gpr[2][0], 0xFFFFFFFF8F800000ull) << "sign-extended";
  EXPECT_EQ(f.gpr[2][1], 0x2222222222222222ull) << "bits 64..127 kept";
  const CopState z = h.runGenerated(h.symbol("fpu_mfc1_r0"), in);
  EXPECT_EQ(z.gpr[0][0], 0u);
  for (const char* name : {"fpu_mtc1", "fpu_mtc1_r0", "fpu_mfc1", "fpu_mfc1_r0"}) {
    EXPECT_EQ(differences(h.runGenerated(h.symbol(name), in), h.runReference(h.symbol(name), in)), "") << name;
  }
}

}  // namespace
}  // namespace fpu_vu0_test
