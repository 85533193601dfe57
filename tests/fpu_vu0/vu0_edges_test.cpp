// The VU0 macro instructions' edge cases as guest instructions, in both
// rounding modes, each also against the reference interpreter.
#include <gtest/gtest.h>

#include <array>

#include "coprocessor_harness.h"

namespace fpu_vu0_test {
namespace {

using Vec = std::array<uint32_t, 4>;

// Bit pattern of 1.0. Operands and results are written as raw bits because the cases turn on
// signed zeros, denormals and exponent 255, which a float comparison would blur.
constexpr uint32_t kOne = 0x3F800000u;

// Lanes 0 to 3 are x, y, z and w, so the first value in each braced list is x.
void setVf(CopState& s, int n, const Vec& v) {
  for (int i = 0; i < 4; ++i) s.vf[n][i] = v[i];
}
Vec vf(const CopState& s, int n) { return {s.vf[n][0], s.vf[n][1], s.vf[n][2], s.vf[n][3]}; }

// Each test body runs twice, once per rounding mode. An expectation written as a plain constant
// must therefore hold in both modes; where the modes differ, the test picks the value with
// towardZero().
class Vu0Edges : public ::testing::TestWithParam<bool> {
 protected:
  // Runs `function` both ways from `in`; the generated state, after
  // checking that the reference leaves the same.
  CopState run(const char* function, const CopState& in) {
    const uint32_t f = h.symbol(function);
    const CopState g = h.runGenerated(f, in);
    // The reference starts from the same `in`, not from the generated result. A mismatch is
    // reported without ending the test, so the caller's checks against fixed values still run and
    // show whether the generated side is the wrong one.
    EXPECT_EQ(differences(g, h.runReference(f, in)), "") << function;
    return g;
  }
  bool towardZero() const { return GetParam(); }

  CopHarness h;
  // Held as a member so that it lasts for the whole test body, covering each run() a test makes.
  RoundingScope mode{GetParam()};
};

TEST_P(Vu0Edges, LargestFiniteSumsStayInTheFastPathTowardZero) {
  CopState in;
  setVf(in, 1, {0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF});
  setVf(in, 2, {0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF});
  const CopState g = run("vu_vadd_xyzw", in);
  const uint32_t lane = towardZero() ? 0x7F7FFFFFu : 0x7FFFFFFFu;  // to nearest: infinity, slow path
  EXPECT_EQ(vf(g, 3), (Vec{lane, lane, lane, lane}));
}

TEST_P(Vu0Edges, OneExponent255LaneSendsTheWholeVectorThroughTheSlowPath) {
  CopState in;
  // In x, exponent 255 counts as an ordinary number: 2^128 + 1 truncates back to 0x7F800000, where
  // host arithmetic would have seen an infinity.
  setVf(in, 1, {0x7F800000, kOne, 0x40000000, 0x00C00000});
  setVf(in, 2, {kOne, 0x80000001, 0x40000000, 0x80800000});
  const CopState g = run("vu_vadd_xyzw", in);
  // y: the denormal reads as zero in the slow path (the fast path alone
  // would give 0x3F7FFFFF toward zero); w: a tiny sum flushes to +0.
  EXPECT_EQ(vf(g, 3), (Vec{0x7F800000, kOne, 0x40800000, 0x00000000}));
}

TEST_P(Vu0Edges, ALaneOutsideTheDestFieldStillDecidesTheSlowPath) {
  CopState in;
  setVf(in, 1, {kOne, kOne, kOne, 0x7F800000});
  setVf(in, 2, {0x80000001, kOne, kOne, kOne});
  // Marker values in the destination: y, z and w must come back unchanged, since only x is in the
  // dest field.
  setVf(in, 3, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  const CopState g = run("vu_vadd_x", in);
  EXPECT_EQ(vf(g, 3), (Vec{kOne, 0x22222222, 0x33333333, 0x44444444}));

  // Without the exponent-255 lane the x lane keeps its host value.
  in.vf[1][3] = kOne;
  const CopState fast = run("vu_vadd_x", in);
  // Host arithmetic keeps the denormal, so 1 - 2^-149 drops to the next float below 1 toward zero
  // and rounds back to 1 to nearest.
  EXPECT_EQ(fast.vf[3][0], towardZero() ? 0x3F7FFFFFu : kOne);
}

TEST_P(Vu0Edges, TinyDifferencesFlushToTheirSignedZero) {
  CopState in;
  // x is 1.5 * 2^-126 - 2^-126 = 2^-127, below the smallest normal, so it becomes +0; y is the
  // same with the signs turned and must keep its minus. z is an exact zero and w an ordinary 1 -
  // 0.5, as controls.
  setVf(in, 1, {0x00C00000, 0x80C00000, kOne, kOne});
  setVf(in, 2, {0x00800000, 0x80800000, kOne, 0x3F000000});
  const CopState g = run("vu_vsub_xyzw", in);
  EXPECT_EQ(vf(g, 3), (Vec{0x00000000, 0x80000000, 0x00000000, 0x3F000000}));
}

TEST_P(Vu0Edges, DivideSaturatesAtTheLargestFiniteValue) {
  struct Case {
    const char* function;
    uint32_t numerator, divisor, q;
  };
  // The sign of a saturated quotient is the XOR of both signs, zeros included, and a denormal
  // divisor counts as zero. In the exponent-255 case the numerator is first clamped to 0x7F7FFFFF
  // and then halved, giving 0x7EFFFFFF; taken as 2^128 it would give 0x7F000000.
  const Case cases[] = {
      {"vu_vdiv_xx", kOne, 0x00000000, 0x7F7FFFFF},  {"vu_vdiv_xx", kOne, 0x80000000, 0xFF7FFFFF},
      {"vu_vdiv_xx", 0xBF800000, 0, 0xFF7FFFFF},     {"vu_vdiv_xx", 0, 0, 0x7F7FFFFF},
      {"vu_vdiv_xx", 0x7F800000, 0x40000000, 0x7EFFFFFF}, {"vu_vdiv_xx", kOne, 0x00000001, 0x7F7FFFFF},
  };
  for (const Case& c : cases) {
    CopState in;
    in.vf[1][0] = c.numerator;
    in.vf[2][0] = c.divisor;
    EXPECT_EQ(run(c.function, in).q, c.q) << std::hex << c.numerator << " / " << c.divisor;
  }
  // The lane selectors pick fs.fsf and ft.ftf.
  CopState in;
  setVf(in, 1, {kOne, 0x40000000, 0x40400000, 0x40800000});
  setVf(in, 2, {0x40800000, 0x40400000, 0x40000000, kOne});
  EXPECT_EQ(run("vu_vdiv_wz", in).q, 0x40000000u);  // 4 / 2
  EXPECT_EQ(run("vu_vdiv_yw", in).q, 0x40000000u);  // 2 / 1
}

TEST_P(Vu0Edges, SquareRootOfTheClampedMagnitude) {
  // The sign is dropped, so -4 gives 2. Exponent 255 is clamped to the largest finite value before
  // the root: sqrt(2^128) would be 0x5F800000, one step above the expected 0x5F7FFFFF. Denormals
  // of either sign give +0.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0xC0800000, 0x40000000}, {0x7F800000, 0x5F7FFFFF}, {0x80000000, 0}, {0x00000001, 0}, {0x807FFFFF, 0}};
  for (const auto& [x, q] : cases) {
    CopState in;
    in.vf[2][2] = x;
    EXPECT_EQ(run("vu_vsqrt_z", in).q, q) << std::hex << x;
  }
  CopState in;
  setVf(in, 1, {0x40800000, 0, 0, 0});
  setVf(in, 2, {0x41800000, 0, 0, 0});
  EXPECT_EQ(run("vu_vrsqrt_xx", in).q, kOne);  // 4 / sqrt(16)
  // -2 / sqrt(-0): the root loses its sign, so the numerator's alone decides the result. An XOR of
  // the two signs, as in plain division, would give the positive limit.
  in.vf[2][0] = 0x80000000;
  in.vf[1][0] = 0xC0000000;
  EXPECT_EQ(run("vu_vrsqrt_xx", in).q, 0xFF7FFFFFu);
}

TEST_P(Vu0Edges, Mr32RotatesTheLanes) {
  CopState in;
  setVf(in, 1, {kOne, 0x40000000, 0x40400000, 0x40800000});
  EXPECT_EQ(vf(run("vu_vmr32_xyzw", in), 3), (Vec{0x40000000, 0x40400000, 0x40800000, kOne}));
  // Source and destination are both vf1 here and only w is written, so w takes the old x and the
  // other lanes stay.
  EXPECT_EQ(vf(run("vu_vmr32_self_w", in), 1), (Vec{kOne, 0x40000000, 0x40400000, kOne}));
}

TEST_P(Vu0Edges, OuterProductPairGivesTheCrossProduct) {
  CopState in;
  setVf(in, 1, {kOne, 0x40000000, 0x40400000, 0x12345678});        // (1, 2, 3)
  setVf(in, 2, {0x40800000, 0x40A00000, 0x40C00000, 0x9ABCDEF0});  // (4, 5, 6)
  // The marker in w must survive, because the outer product writes x, y and z only.
  setVf(in, 3, {0, 0, 0, 0x55555555});
  // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3)
  EXPECT_EQ(vf(run("vu_cross_product", in), 3), (Vec{0xC0400000, 0x40C00000, 0xC0400000, 0x55555555}));
}

TEST_P(Vu0Edges, MultiplyAccumulateIsTwoRoundedSteps) {
  CopState in;
  // x is 1 + 2^-12, whose square is 1 + 2^-11 + 2^-24. Rounding the product drops the last term in
  // both modes, and adding the accumulator's -(1 + 2^-11) leaves exactly zero.
  setVf(in, 1, {0x3F800800, 0x7F800000, kOne, kOne});
  setVf(in, 2, {0x3F800800, kOne, kOne, kOne});
  in.vuAcc[0] = 0xBF801000;
  in.vuAcc[1] = 0x7F800000;
  const CopState g = run("vu_vmadd_xyzw", in);
  EXPECT_EQ(g.vf[3][0], 0x00000000u) << "a fused multiply-add would leave 2^-24";
  EXPECT_EQ(g.vf[3][1], 0x7FFFFFFFu) << "2^128 + 2^128 saturates";
  EXPECT_EQ(g.vf[3][2], kOne);  // 0 + 1 * 1
}

TEST_P(Vu0Edges, BroadcastAndQFormsShapeTheSecondOperand) {
  CopState in;
  setVf(in, 1, {kOne, 0x40000000, 0x40400000, 0x40800000});
  setVf(in, 2, {0x41000000, 0x41100000, 0x41200000, 0x41300000});  // 8, 9, 10, 11
  in.q = 0x3F000000;
  // Every lane is multiplied by vf2's z: 1, 2, 3, 4 times 10.
  EXPECT_EQ(vf(run("vu_vmulz_xyzw", in), 3), (Vec{0x41200000, 0x41A00000, 0x41F00000, 0x42200000}));
  // Every lane has q = 0.5 added: 1.5, 2.5, 3.5, 4.5.
  EXPECT_EQ(vf(run("vu_vaddq_xyzw", in), 3), (Vec{0x3FC00000, 0x40200000, 0x40600000, 0x40900000}));
  const CopState a = run("vu_vmulaw_xz", in);
  EXPECT_EQ(a.vuAcc[0], 0x41300000u);
  // y is outside the dest field, so the accumulator lane keeps its starting zero.
  EXPECT_EQ(a.vuAcc[1], 0u);
  EXPECT_EQ(a.vuAcc[2], 0x42040000u);  // 3 * 11
}

TEST_P(Vu0Edges, Vf0IsReadAndNeverWritten) {
  CopState in;
  setVf(in, 1, {kOne, kOne, kOne, kOne});
  setVf(in, 2, {kOne, kOne, kOne, kOne});
  EXPECT_EQ(vf(run("vu_vadd_vf0_dst", in), 0), (Vec{0, 0, 0, kOne}));
  // vf0 reads as (0, 0, 0, 1), so only w changes: 1 + 1 = 2.
  EXPECT_EQ(vf(run("vu_vadd_vf0_src", in), 3), (Vec{kOne, kOne, kOne, 0x40000000}));
  in.gpr[4][0] = 0x1111111122222222ull;
  EXPECT_EQ(vf(run("vu_qmtc2_vf0", in), 0), (Vec{0, 0, 0, kOne}));
}

// Forms beyond the arithmetic steps: order, sign, fixed-point conversions.
TEST_P(Vu0Edges, OrderSignAndConversions) {
  CopState in;
  setVf(in, 1, {0x80000000, 0x7F800000, 0xC0000000, 0x00000001});
  setVf(in, 2, {0x00000000, 0x7F7FFFFF, kOne, 0x00000000});
  // The order is that of sign and magnitude bits, not of host floats: -0 sorts below +0, exponent
  // 255 above the largest finite value, and the denormal 0x00000001 beats zero and is returned
  // unflushed.
  EXPECT_EQ(vf(run("vu_vmax_xyzw", in), 3), (Vec{0x00000000, 0x7F800000, kOne, 0x00000001}));
  EXPECT_EQ(vf(run("vu_vmini_xyzw", in), 3), (Vec{0x80000000, 0x7F7FFFFF, 0xC0000000, 0x00000000}));
  EXPECT_EQ(vf(run("vu_vmaxy_xyzw", in), 3), (Vec{0x7F7FFFFF, 0x7F800000, 0x7F7FFFFF, 0x7F7FFFFF}));
  setVf(in, 1, {0x80000000, 0xFF800001, 0xBF800000, kOne});
  // Only the sign bit is cleared; 0xFF800001 keeps its exponent and fraction.
  EXPECT_EQ(vf(run("vu_vabs_xyzw", in), 3), (Vec{0, 0x7F800001, kOne, kOne}));

  // 1.5 and -2.75 in 4 fraction bits; exponent 255 saturates; a denormal is 0.
  setVf(in, 1, {0x3FC00000, 0xC0300000, 0x7F800000, 0x00000001});
  EXPECT_EQ(vf(run("vu_vftoi4_xyzw", in), 3), (Vec{24, static_cast<uint32_t>(-44), 0x7FFFFFFF, 0}));
  setVf(in, 1, {0x4F000000, 0xCF000000, 0xBF666666, 0xFF800000});  // 2^31, -2^31, -0.9, exponent 255
  // Positive 2^31 does not fit and saturates, while -2^31 fits exactly. Fractions are cut toward
  // zero in both modes, so -0.9 gives 0.
  EXPECT_EQ(vf(run("vu_vftoi0_xyzw", in), 3), (Vec{0x7FFFFFFF, 0x80000000, 0, 0x80000000}));
  setVf(in, 1, {kOne, 0x3E800000, 0x7F7FFFFF, 0xB8000000});  // 1, 0.25, largest, -2^-15
  // The scale is 2^15: 0.25 becomes 0x2000 and -2^-15 becomes exactly -1. With 12 fraction bits
  // the same input is -1/8, which truncates to 0.
  EXPECT_EQ(vf(run("vu_vftoi15_xyzw", in), 3), (Vec{0x8000, 0x2000, 0x7FFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(vf(run("vu_vftoi12_xyzw", in), 3), (Vec{0x1000, 0x400, 0x7FFFFFFF, 0}));

  setVf(in, 1, {24, static_cast<uint32_t>(-44), 0x7FFFFFFF, 1});
  // 2^31 - 1 needs 31 significant bits and a float holds 24, so this lane depends on the rounding
  // mode; the other lanes convert exactly.
  const uint32_t big = towardZero() ? 0x4CFFFFFFu : 0x4D000000u;  // (2^31 - 1) / 16, rounded
  EXPECT_EQ(vf(run("vu_vitof4_xyzw", in), 3), (Vec{0x3FC00000, 0xC0300000, big, 0x3D800000}));
  EXPECT_EQ(vf(run("vu_vitof15_xyzw", in), 3).at(3), 0x38000000u);  // 2^-15
}

INSTANTIATE_TEST_SUITE_P(Modes, Vu0Edges, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "TowardZero" : "Nearest"; });

// These instructions copy bits without arithmetic, so the test needs no rounding mode and stands
// outside the parameterised fixture.
TEST(Vu0Moves, QmfcQmtcAndControlRegisters) {
  CopHarness h;
  CopState in;
  setVf(in, 1, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  in.gpr[4][0] = 0x6666666655555555ull;
  in.gpr[4][1] = 0x8888888877777777ull;
  in.vpuStat = 0x80000600;  // VU1 state bits, bit 8 (VU1 busy) clear
  in.fbrst = 0x00000202;
  in.q = 0x40490FDB;
  for (const char* name : {"vu_qmfc2", "vu_qmfc2_i", "vu_qmfc2_ni"}) {
    const CopState g = h.runGenerated(h.symbol(name), in);
    EXPECT_EQ(g.gpr[2][0], 0x2222222211111111ull) << name;
    EXPECT_EQ(g.gpr[2][1], 0x4444444433333333ull) << name;
  }
  const CopState z = h.runGenerated(h.symbol("vu_qmfc2_vf0"), in);
  EXPECT_EQ(z.gpr[2][0], 0u);
  // The w lane, 1.0, lands in bits 96..127, the upper half of the second doubleword.
  EXPECT_EQ(z.gpr[2][1], 0x3F80000000000000ull);
  for (const char* name : {"vu_qmtc2", "vu_qmtc2_i"}) {
    EXPECT_EQ(vf(h.runGenerated(h.symbol(name), in), 3), (Vec{0x55555555, 0x66666666, 0x77777777, 0x88888888}));
  }
  EXPECT_EQ(vf(h.runGenerated(h.symbol("vu_qmtc2_r0"), in), 3), (Vec{0, 0, 0, 0}));

  // A marker for the upper half of the destination register, which a control register read must
  // leave alone.
  in.gpr[2][1] = 0xABCDEF0123456789ull;
  const CopState s = h.runGenerated(h.symbol("vu_cfc2_vpustat"), in);
  EXPECT_EQ(s.gpr[2][0], 0xFFFFFFFF80000600ull) << "sign-extended";
  EXPECT_EQ(s.gpr[2][1], 0xABCDEF0123456789ull) << "bits 64..127 kept";
  EXPECT_EQ(s.gpr[2][0] & 0x100u, 0u);
  EXPECT_EQ(h.runGenerated(h.symbol("vu_cfc2_i_vpustat"), in).gpr[2][0], 0xFFFFFFFF80000600ull);
  EXPECT_EQ(h.runGenerated(h.symbol("vu_cfc2_fbrst"), in).gpr[2][0], 0x202u);
  EXPECT_EQ(h.runGenerated(h.symbol("vu_cfc2_q"), in).gpr[2][0], 0x40490FDBu);
  // Overwrites the source that the qmtc2 checks above expect, so those must stay before this line.
  in.gpr[4][0] = 0x40000000;
  EXPECT_EQ(h.runGenerated(h.symbol("vu_ctc2_q"), in).q, 0x40000000u);
  const CopState w = h.runGenerated(h.symbol("vu_ctc2_i_vpustat"), in);
  EXPECT_EQ(w.vpuStat, 0x80000600u) << "VPU-STAT is read only";
  for (const char* name : {"vu_qmfc2", "vu_qmfc2_vf0", "vu_qmtc2", "vu_qmtc2_r0", "vu_qmtc2_vf0", "vu_cfc2_vpustat",
                           "vu_cfc2_fbrst", "vu_cfc2_q", "vu_ctc2_q", "vu_ctc2_i_vpustat"}) {
    // The checks above look at single registers; this one compares the whole state with the
    // reference, which would also show a stray write elsewhere.
    EXPECT_EQ(differences(h.runGenerated(h.symbol(name), in), h.runReference(h.symbol(name), in)), "") << name;
  }
}

}  // namespace
}  // namespace fpu_vu0_test
