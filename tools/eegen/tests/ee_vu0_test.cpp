// The VU0 four-lane helpers: the edge rows in the rounding mode they name,
// the other mode against the model, dest masks, VDIV/VSQRT and the shapes.
#include "ee_vu0.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "ps2_float_model.h"

namespace {

using ps2model::Op;
using ps2model::RoundingMode;
using ps2model::kNearest;
using ps2model::kTowardZero;

using Lanes = std::array<uint32_t, 4>;

// Lane 0 is x. Building from integers and casting keeps each bit pattern exact, including
// denormals and exponent-255 words that a float conversion could change.
__m128 vec(const Lanes& l) {
  return _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(l[0]), static_cast<int>(l[1]), static_cast<int>(l[2]),
                                         static_cast<int>(l[3])));
}

// The inverse of vec(), again bit for bit; the aligned store needs the alignas on out.
Lanes lanes(__m128 v) {
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_castps_si128(v));
  return {out[0], out[1], out[2], out[3]};
}

// Results are compared as this text so that a failure prints the four words in hex. The text takes
// 37 characters and a terminator, which fits buf.
std::string show(const Lanes& l) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%08X %08X %08X %08X)", l[0], l[1], l[2], l[3]);
  return buf;
}

float fl(uint32_t w) { return ps2FloatFromBits(w); }
uint32_t bits(float f) { return ps2FloatBits(f); }

constexpr uint32_t kOne = 0x3F800000;
constexpr uint32_t kMaxNormal = 0x7F7FFFFF;
// Infinity to the host, but an ordinary number, 2^128, in the rows below, which is why such lanes
// cannot simply go through host arithmetic.
constexpr uint32_t kExp255 = 0x7F800000;

// Kept out of line so that the arithmetic stays in a call made after the rounding mode is set,
// instead of being merged into the caller. Anything other than Add or Sub is treated as Mul.
[[gnu::noinline]] Lanes step(Op op, const Lanes& a, const Lanes& b) {
  switch (op) {
    case Op::Add: return lanes(vu0Add(vec(a), vec(b)));
    case Op::Sub: return lanes(vu0Sub(vec(a), vec(b)));
    default: return lanes(vu0Mul(vec(a), vec(b)));
  }
}

// Same shape as step(), so the two results can be compared directly for the same operands.
[[gnu::noinline]] Lanes modelStep(Op op, const Lanes& a, const Lanes& b) {
  Lanes out;
  ps2model::laneStep(op, a.data(), b.data(), out.data());
  return out;
}

struct StepRow {
  const char* what;
  Op op;
  Lanes a, b;
  // An empty value means the row states no result for that mode, and checkSteps() falls back to
  // comparing with the model.
  std::optional<Lanes> towardZero, nearest;
};

// Lane y of the first rows holds 1 + 0x80000001: the fast path gives
// 0x3F7FFFFF there (the host value of the denormal) and the slow path 1.0,
// which shows which path the vector took.
const std::vector<StepRow>& stepRows() {
  // Worked values: max + max overflows, and rounding toward zero leaves the host at 0x7F7FFFFF,
  // while nearest would give infinity, so that row states no nearest result. 0x00C00000 -
  // 0x00800000 is 2^-127, below the smallest normal, and flushes to zero with its sign kept. In
  // the last row 2^-127 times 2^100 is 2^-27, or 0x32000000, which shows that a denormal operand
  // is not zeroed beforehand.
  static const std::vector<StepRow> kRows = {
      {"max + max stays on the fast path in round toward zero", Op::Add, {kMaxNormal, kOne, 0, 0},
       {kMaxNormal, 0x80000001, 0, 0}, Lanes{kMaxNormal, 0x3F7FFFFF, 0, 0}, std::nullopt},
      {"an exponent-255 lane sends the whole vector through the slow path", Op::Add, {kExp255, kOne, 0x40000000, 0},
       {kOne, 0x80000001, 0x40000000, 0}, Lanes{kExp255, kOne, 0x40800000, 0},
       Lanes{kExp255, kOne, 0x40800000, 0}},
      {"tiny difference flushes to +0", Op::Sub, {0x00C00000, 0x80C00000, kOne, 0}, {0x00800000, 0x80800000, kOne, 0},
       Lanes{0, 0x80000000, 0, 0}, Lanes{0, 0x80000000, 0, 0}},
      {"2^128 * 0.5 through the slow path", Op::Mul, {kExp255, 0x40400000, 0, 0xC0000000}, {0x3F000000, 0x40400000, 0, kOne},
       Lanes{0x7F000000, 0x41100000, 0, 0xC0000000}, Lanes{0x7F000000, 0x41100000, 0, 0xC0000000}},
      {"denormal operand with an in-range result keeps its host value", Op::Mul, {0x00400000, 0, 0, 0},
       {0x71800000, 0, 0, 0}, Lanes{0x32000000, 0, 0, 0}, Lanes{0x32000000, 0, 0, 0}},
  };
  return kRows;
}

// towardZero only picks the column of expected values, so it has to agree with mode. The guard is
// created before the loop so that the model and the helper run under the same mode for each row.
void checkSteps(unsigned mode, bool towardZero) {
  RoundingMode guard(mode);
  for (const StepRow& r : stepRows()) {
    const Lanes model = modelStep(r.op, r.a, r.b);
    const Lanes got = step(r.op, r.a, r.b);
    const std::optional<Lanes>& stated = towardZero ? r.towardZero : r.nearest;
    // With a stated result both sides are held to it, so an error shared by model and helper still
    // shows. Without one, only their agreement is checked.
    if (stated) {
      EXPECT_EQ(show(model), show(*stated)) << "model disagrees with the row: " << r.what;
      EXPECT_EQ(show(got), show(*stated)) << r.what;
    } else {
      EXPECT_EQ(show(got), show(model)) << r.what << " (against the model)";
    }
  }
}

TEST(EeVu0, StepRowsTowardZero) { checkSteps(kTowardZero, true); }
TEST(EeVu0, StepRowsNearest) { checkSteps(kNearest, false); }

TEST(EeVu0, SlowPathRunsForAllLanesButOnlyDestLanesAreWritten) {
  RoundingMode guard(kTowardZero);
  // VADD.x: lane w overflows into exponent 255, lane x holds 1 + 0x80000001.
  const Lanes old = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const __m128 r = vu0Add(vec({kOne, 0, 0, kExp255}), vec({0x80000001, 0, 0, kExp255}));
  // Lane x must be 1.0 and not 0x3F7FFFFF: the path is chosen from the whole vector, even though
  // the mask then discards lane w, which forced the slow path.
  EXPECT_EQ(show(lanes(vu0WriteMasked(vec(old), r, 0x8))), show({kOne, 0x22222222, 0x33333333, 0x44444444}));
  EXPECT_EQ(show(lanes(vu0WriteMasked<0x8>(vec(old), r))), show({kOne, 0x22222222, 0x33333333, 0x44444444}));
}

TEST(EeVu0, DestMasksSelectLanes) {
  const Lanes old = {1, 2, 3, 4};
  const Lanes value = {10, 20, 30, 40};
  // The mask runs opposite to the lane index: bit 8 is x and bit 1 is w. For dest = 0xA the result
  // is {10, 2, 30, 4}; 0 leaves the old value and 15 replaces all of it.
  for (unsigned dest = 0; dest < 16; ++dest) {
    Lanes expect = old;
    if (dest & 8) expect[0] = value[0];
    if (dest & 4) expect[1] = value[1];
    if (dest & 2) expect[2] = value[2];
    if (dest & 1) expect[3] = value[3];
    EXPECT_EQ(show(lanes(vu0WriteMasked(vec(old), vec(value), dest))), show(expect)) << dest;
  }
  EXPECT_EQ(show(lanes(vu0WriteMasked<0xE>(vec(old), vec(value)))), show({10, 20, 30, 4}));
  EXPECT_EQ(show(lanes(vu0WriteMasked<0x3>(vec(old), vec(value)))), show({1, 2, 30, 40}));
}

[[gnu::noinline]] uint32_t runDiv(uint32_t n, uint32_t d) { return bits(vu0Div(fl(n), fl(d))); }
[[gnu::noinline]] uint32_t runSqrt(uint32_t x) { return bits(vu0Sqrt(fl(x))); }

TEST(EeVu0, DivAndSqrtRows) {
  // For the square root rows a is the operand and b is ignored. Division by zero gives the largest
  // finite value with the sign of the operands combined, and a square root ignores the sign of its
  // operand, so -4 gives 2.0. Clamping 2^128 to 0x7F7FFFFF before halving gives 0x7EFFFFFF;
  // halving first would give 0x7F000000.
  struct Case {
    const char* what;
    bool sqrt;
    uint32_t a, b, expect;
  } cases[] = {
      {"1 / +0", false, kOne, 0, 0x7F7FFFFF},
      {"1 / -0", false, kOne, 0x80000000, 0xFF7FFFFF},
      {"-1 / +0", false, 0xBF800000, 0, 0xFF7FFFFF},
      {"0 / 0", false, 0, 0, 0x7F7FFFFF},
      {"2^128 / 2: the numerator is clamped first", false, kExp255, 0x40000000, 0x7EFFFFFF},
      {"1 / denormal: the divisor clamps to zero", false, kOne, 0x00000005, 0x7F7FFFFF},
      {"sqrt(-4)", true, 0xC0800000, 0, 0x40000000},
      {"sqrt(2^128) is the root of 0x7F7FFFFF", true, kExp255, 0, 0x5F7FFFFF},
      {"sqrt(-0)", true, 0x80000000, 0, 0},
      {"sqrt(denormal)", true, 0x80000001, 0, 0},
      {"sqrt(denormal)", true, 0x007FFFFF, 0, 0},
  };
  // The expected words are the same in both modes. The root of 0x7F7FFFFF lies just under the
  // midpoint between 0x5F7FFFFF and 2^64, so nearest rounds down as well.
  for (unsigned mode : {kTowardZero, kNearest}) {
    RoundingMode guard(mode);
    for (const Case& c : cases) {
      const uint32_t got = c.sqrt ? runSqrt(c.a) : runDiv(c.a, c.b);
      const uint32_t model = c.sqrt ? ps2model::vuSqrt(c.a) : ps2model::vuDiv(c.a, c.b);
      EXPECT_EQ(got, c.expect) << c.what << " mode " << mode;
      EXPECT_EQ(model, c.expect) << "model: " << c.what;
    }
    // Overflowing and underflowing quotients saturate and flush.
    EXPECT_EQ(runDiv(kMaxNormal, 0x3E800000), 0x7F7FFFFFu);
    EXPECT_EQ(runDiv(0x00800000, 0x41000000), 0u);
    EXPECT_EQ(runDiv(0x80800000, 0x41000000), 0x80000000u);
  }
}

TEST(EeVu0, Shapes) {
  const __m128 v = _mm_setr_ps(1, 2, 3, 4);
  auto f = [](__m128 x) {
    alignas(16) float o[4];
    _mm_store_ps(o, x);
    return std::array<float, 4>{o[0], o[1], o[2], o[3]};
  };
  // The name lists the source lane for each result lane in order, so Yzwx puts y in x and x in w.
  EXPECT_EQ(f(vu0Yzwx(v)), (std::array<float, 4>{2, 3, 4, 1}));  // VMR32
  EXPECT_EQ(f(vu0Yzxw(v)), (std::array<float, 4>{2, 3, 1, 4}));
  EXPECT_EQ(f(vu0Zxyw(v)), (std::array<float, 4>{3, 1, 2, 4}));
  for (int lane = 0; lane < 4; ++lane) {
    const float x = static_cast<float>(lane + 1);
    EXPECT_EQ(f(vu0Broadcast(v, lane)), (std::array<float, 4>{x, x, x, x}));
  }
  EXPECT_EQ(f(vu0BroadcastLane<2>(v)), (std::array<float, 4>{3, 3, 3, 3}));
  // VMR32.w fd, fd copies x into w.
  EXPECT_EQ(f(vu0WriteMasked<0x1>(v, vu0Yzwx(v))), (std::array<float, 4>{1, 2, 3, 1}));
}

// VOPMULA then VOPMSUB with the operands swapped is the cross product; w is
// left alone by both (dest xyz).
TEST(EeVu0, OuterProductPairGivesTheCrossProduct) {
  RoundingMode guard(kTowardZero);
  // The w lanes are nonzero here, and the old accumulator and destination hold different w values,
  // so a stray write to w, or a mix-up of the two, would be visible.
  const __m128 a = _mm_setr_ps(1.5f, -2.0f, 3.25f, 7.0f);
  const __m128 b = _mm_setr_ps(-4.0f, 0.5f, 2.0f, 9.0f);
  const __m128 oldAcc = _mm_setr_ps(0, 0, 0, 11.0f);
  const __m128 oldFd = _mm_setr_ps(0, 0, 0, 13.0f);
  const __m128 acc = vu0WriteMasked<0xE>(oldAcc, vu0OuterProduct(a, b));
  // The second product takes b before a. For x this is a.y * b.z - b.y * a.z = -4 - 1.625 =
  // -5.625. The inputs are short binary fractions, so nothing is rounded and exact comparison
  // works.
  const __m128 fd = vu0WriteMasked<0xE>(oldFd, vu0OuterProductSub(acc, b, a));
  alignas(16) float r[4];
  _mm_store_ps(r, fd);
  EXPECT_EQ(r[0], -2.0f * 2.0f - 3.25f * 0.5f);
  EXPECT_EQ(r[1], 3.25f * -4.0f - 1.5f * 2.0f);
  EXPECT_EQ(r[2], 1.5f * 0.5f - -2.0f * -4.0f);
  EXPECT_EQ(r[3], 13.0f);
  alignas(16) float accOut[4];
  _mm_store_ps(accOut, acc);
  EXPECT_EQ(accOut[3], 11.0f);
}

// Multiply-accumulate is two tested steps: a product that saturates is
// clamped before the add.
TEST(EeVu0, MultiplyAccumulateIsTwoSteps) {
  for (unsigned mode : {kTowardZero, kNearest}) {
    RoundingMode guard(mode);
    // Lanes x and y combine exponent-255 and largest-magnitude operands. Lane w is an ordinary
    // case: 3 + 1.5 * 1.5 = 5.25, and 3 - 2.25 = 0.75 for the subtraction.
    const Lanes acc = {kExp255, 0xFF7FFFFF, kOne, 0x40400000};
    const Lanes a = {kExp255, kMaxNormal, 0x3F800001, 0x3FC00000};
    const Lanes b = {kOne, 0x40000000, 0x3F800001, 0x3FC00000};
    const Lanes got = lanes(vu0MulAdd(vec(acc), vec(a), vec(b)));
    // The product is brought to a single-precision result before it is reused for both the add and
    // the subtract, so a fused multiply-add with an unrounded product is not the reference. The
    // subtraction is acc minus product.
    const Lanes product = modelStep(Op::Mul, a, b);
    EXPECT_EQ(show(got), show(modelStep(Op::Add, acc, product))) << mode;
    const Lanes gotSub = lanes(vu0MulSub(vec(acc), vec(a), vec(b)));
    EXPECT_EQ(show(gotSub), show(modelStep(Op::Sub, acc, product))) << mode;
  }
}

// Random lanes from the special operands: the helpers and the model agree in
// both modes for all three operations.
TEST(EeVu0, SpecialLaneSweep) {
  // Covers both zeros, denormals, the smallest normal, ordinary values, the largest finite
  // magnitudes and several exponent-255 patterns, so vectors that mix them in different lanes come
  // up often.
  static constexpr uint32_t kOperands[] = {0x00000000, 0x80000000, 0x00000001, 0x80400000, 0x00800000,
                                           0x00C00000, 0x3F800000, 0xBF800001, 0x40490FDB, 0x7E800000,
                                           0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800001, 0x7FFFFFFF,
                                           0x3F000000, 0x0D800000, 0x62A7C3F1};
  // A fixed seed keeps the sequence repeatable. It carries on from one mode to the next, so the
  // second mode sees other operands. The index uses the upper bits because the low bits of such a
  // generator repeat quickly.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return kOperands[(seed >> 16) % std::size(kOperands)];
  };
  for (unsigned mode : {kTowardZero, kNearest}) {
    RoundingMode guard(mode);
    for (int i = 0; i < 4000; ++i) {
      // A braced list is evaluated left to right, so the operands do not depend on the compiler's
      // choice of argument order.
      const Lanes a = {next(), next(), next(), next()};
      const Lanes b = {next(), next(), next(), next()};
      for (Op op : {Op::Add, Op::Sub, Op::Mul}) {
        ASSERT_EQ(show(step(op, a, b)), show(modelStep(op, a, b)))
            << "op " << static_cast<int>(op) << " a " << show(a) << " b " << show(b) << " mode " << mode;
      }
    }
  }
}

}  // namespace
