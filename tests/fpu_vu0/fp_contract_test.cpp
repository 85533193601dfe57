// Generated code never fuses a multiply and an add. The product
// (1 + 2^-12)^2 rounds to 1 + 2^-11 in single precision; with the add of
// -(1 + 2^-11) the separate steps give 0, a fused multiply-add 2^-24.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "coprocessor_harness.h"

float eeContractProbe(float a, float b, float c);

namespace fpu_vu0_test {
namespace {

constexpr uint32_t kFactor = 0x3F800800;   // 1 + 2^-12
constexpr uint32_t kAddend = 0xBF801000;   // -(1 + 2^-11)
constexpr uint32_t kFused = 0x33800000;    // 2^-24

TEST(FpContract, OperandsDifferFusedAndUnfused) {
  const float f = std::bit_cast<float>(kFactor);
  EXPECT_EQ(bitsOf(std::fma(f, f, std::bit_cast<float>(kAddend))), kFused);
}

// A unit built with the generated code's options and -mfma: the compiler
// may use FMA instructions there, and only -ffp-contract=off keeps it from
// fusing a * b + c.
TEST(FpContract, GeneratedCodeOptionsKeepMultiplyAndAddApart) {
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "the host has no FMA instructions";
  volatile float a = std::bit_cast<float>(kFactor);
  volatile float c = std::bit_cast<float>(kAddend);
  EXPECT_EQ(bitsOf(eeContractProbe(a, a, c)), 0u) << "a * b + c was fused";
}

TEST(FpContract, MaddAndVmaddAsGeneratedCodeAreUnfused) {
  CopHarness h;
  for (const bool towardZero : {true, false}) {
    RoundingScope mode(towardZero);
    CopState in;
    in.fpr[1] = in.fpr[2] = kFactor;
    in.fpuAcc = kAddend;
    for (int i = 0; i < 4; ++i) {
      in.vf[1][i] = in.vf[2][i] = kFactor;
      in.vuAcc[i] = kAddend;
    }
    EXPECT_EQ(h.runGenerated(h.symbol("fpu_madd_s"), in).fpr[3], 0u);
    EXPECT_EQ(h.runGenerated(h.symbol("fpu_madda_s"), in).fpuAcc, 0u);
    const CopState v = h.runGenerated(h.symbol("vu_vmadd_xyzw"), in);
    const CopState va = h.runGenerated(h.symbol("vu_vmaddax_xyzw"), in);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v.vf[3][i], 0u) << "lane " << i;
      EXPECT_EQ(va.vuAcc[i], 0u) << "lane " << i;
    }
  }
}

}  // namespace
}  // namespace fpu_vu0_test
