// The EE float helpers: every edge row in the rounding mode it names (both
// modes where it names none), the other mode against the algorithm's model,
// and a sweep of special operands through every operation in both modes.
#include "ee_float.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ps2_float_model.h"

namespace {

using ps2model::Op;
using ps2model::RoundingMode;
using ps2model::kNearest;
using ps2model::kTowardZero;

// Operands and results travel as bit patterns, since patterns a host reads as infinity or NaN are
// ordinary numbers here, and a host float comparison could not tell +0 from -0 or match a NaN with
// itself.
float fl(uint32_t w) { return ps2FloatFromBits(w); }
uint32_t bits(float f) { return ps2FloatBits(f); }

enum class Fn { Add, Sub, Mul, Div, Sqrt, MaddS, CvtWS, CvtSW };

// One operation with its operands and its result per rounding mode. Operands it does not use are
// 0. For Fn::CvtSW a is an integer, and for Fn::CvtWS the result is one.
struct Row {
  const char* what;
  Fn fn;
  uint32_t a;
  uint32_t b;  // second operand; for MADD.S the product's second factor, c is ACC
  uint32_t c;
  std::optional<uint32_t> towardZero;  // the result the row gives in that mode
  std::optional<uint32_t> nearest;
};

constexpr uint32_t kOne = 0x3F800000;
constexpr uint32_t kTwo = 0x40000000;
constexpr uint32_t kHalf = 0x3F000000;
constexpr uint32_t kTiny = 0x00800000;      // 2^-126
constexpr uint32_t kTiny15 = 0x00C00000;    // 1.5 * 2^-126
constexpr uint32_t kMaxNormal = 0x7F7FFFFF;
constexpr uint32_t kExp255 = 0x7F800000;    // 2^128
// Exponent field 255 with a full fraction, (2 - 2^-23) * 2^128, the value that overflow saturates
// to; a host float reads it as NaN.
constexpr uint32_t kPs2Max = 0x7FFFFFFF;

// The rows of the EE float arithmetic. An empty mode column means the row
// names no mode for its result there; the model decides it.
const std::vector<Row>& rows() {
  // The exact sum max + max is (2 - 2^-23) * 2^128, the pattern 0x7FFFFFFF. Toward zero the host
  // addition stops at 0x7F7FFFFF, a finite number, and that stands; to nearest it overflows to
  // infinity and the slow path gives 0x7FFFFFFF. In the same way 1 plus 0x80000001 is 1 - 2^-149,
  // which truncates to 0x3F7FFFFF.
  static const std::vector<Row> kRows = {
      {"max + max (fast path truncates; nearest overflows into the slow path)", Fn::Add, kMaxNormal, kMaxNormal, 0,
       kMaxNormal, kPs2Max},
      {"2^128 + 2^128 saturates", Fn::Add, kExp255, kExp255, 0, kPs2Max, kPs2Max},
      {"2^128 + -2^128 is +0", Fn::Add, kExp255, 0xFF800000, 0, 0u, 0u},
      {"2^128 * 0.5 is 2^127", Fn::Mul, kExp255, kHalf, 0, 0x7F000000u, 0x7F000000u},
      {"2^128 * 0 is +0", Fn::Mul, kExp255, 0, 0, 0u, 0u},
      {"-2^128 * 0 is -0", Fn::Mul, 0xFF800000, 0, 0, 0x80000000u, 0x80000000u},
      {"1.5*2^-126 - 2^-126 (denormal host result) is +0", Fn::Sub, kTiny15, kTiny, 0, 0u, 0u},
      {"2^-100 * 2^-100 is +0", Fn::Mul, 0x0D800000, 0x0D800000, 0, 0u, 0u},
      {"1 - 1 is +0", Fn::Sub, kOne, kOne, 0, 0u, 0u},
      {"1 + denormal 0x00000001 is 1", Fn::Add, kOne, 0x00000001, 0, kOne, std::nullopt},
      {"1 + denormal 0x80000001 takes the host value of the denormal", Fn::Add, kOne, 0x80000001, 0, 0x3F7FFFFFu,
       std::nullopt},
      {"denormal 0x00400000 * 2^100 is the host product", Fn::Mul, 0x00400000, 0x71800000, 0, 0x32000000u,
       0x32000000u},
      {"1 / +0", Fn::Div, kOne, 0, 0, kPs2Max, kPs2Max},
      {"-1 / +0", Fn::Div, 0xBF800000, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"1 / -0", Fn::Div, kOne, 0x80000000, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"0 / 0", Fn::Div, 0, 0, 0, kPs2Max, kPs2Max},
      {"1 / denormal 0x00000001", Fn::Div, kOne, 0x00000001, 0, kPs2Max, kPs2Max},
      {"2^128 / 2 is 2^127", Fn::Div, kExp255, kTwo, 0, 0x7F000000u, 0x7F000000u},
      {"sqrt(-4) is 2", Fn::Sqrt, 0xC0800000, 0, 0, kTwo, kTwo},
      {"sqrt(-0) is +0", Fn::Sqrt, 0x80000000, 0, 0, 0u, 0u},
      {"sqrt(denormal 0x80000001) is +0", Fn::Sqrt, 0x80000001, 0, 0, 0u, 0u},
      {"sqrt(2^128) is 2^64", Fn::Sqrt, kExp255, 0, 0, 0x5F800000u, 0x5F800000u},
      {"cvt.w.s 2^31 saturates", Fn::CvtWS, 0x4F000000, 0, 0, 0x7FFFFFFFu, 0x7FFFFFFFu},
      {"cvt.w.s -2^31", Fn::CvtWS, 0xCF000000, 0, 0, 0x80000000u, 0x80000000u},
      {"cvt.w.s -2.9 truncates", Fn::CvtWS, 0xC039999A, 0, 0, 0xFFFFFFFEu, 0xFFFFFFFEu},
      {"cvt.w.s 2^128", Fn::CvtWS, kExp255, 0, 0, 0x7FFFFFFFu, 0x7FFFFFFFu},
      {"cvt.w.s -2^128", Fn::CvtWS, 0xFF800000, 0, 0, 0x80000000u, 0x80000000u},
      {"cvt.w.s of a denormal", Fn::CvtWS, 0x00000123, 0, 0, 0u, 0u},
      {"cvt.s.w 0x7FFFFFFF", Fn::CvtSW, 0x7FFFFFFF, 0, 0, 0x4EFFFFFFu, std::nullopt},
      {"madd.s: ACC 2^128 plus the product 2^128 * 1", Fn::MaddS, kExp255, kOne, kExp255, kPs2Max, kPs2Max},
  };
  return kRows;
}

// Kept out of line so that the float arithmetic stays behind a call made while the caller's
// rounding mode is in force; inlined, it could be folded or moved across the mode change.
[[gnu::noinline]] uint32_t runHelper(const Row& r) {
  switch (r.fn) {
    case Fn::Add: return bits(fpuAdd(fl(r.a), fl(r.b)));
    case Fn::Sub: return bits(fpuSub(fl(r.a), fl(r.b)));
    case Fn::Mul: return bits(fpuMul(fl(r.a), fl(r.b)));
    case Fn::Div: return bits(fpuDiv(fl(r.a), fl(r.b)));
    case Fn::Sqrt: return bits(fpuSqrt(fl(r.a)));
    // Two rounded steps, the product first and then its sum with c, not one fused operation, so
    // the product is already an EE value when it is added.
    case Fn::MaddS: return bits(fpuAdd(fl(r.c), fpuMul(fl(r.a), fl(r.b))));
    case Fn::CvtWS: return static_cast<uint32_t>(fpuCvtWS(fl(r.a)));
    case Fn::CvtSW: return bits(fpuCvtSW(static_cast<int32_t>(r.a)));
  }
  return 0;
}

[[gnu::noinline]] uint32_t runModel(const Row& r) {
  switch (r.fn) {
    case Fn::Add: return ps2model::fast(Op::Add, r.a, r.b);
    case Fn::Sub: return ps2model::fast(Op::Sub, r.a, r.b);
    case Fn::Mul: return ps2model::fast(Op::Mul, r.a, r.b);
    case Fn::Div: return ps2model::fast(Op::Div, r.a, r.b);
    case Fn::Sqrt: return ps2model::sqrt(r.a);
    case Fn::MaddS: return ps2model::fast(Op::Add, r.c, ps2model::fast(Op::Mul, r.a, r.b));
    case Fn::CvtWS: {
      // Exponent field 158 is 127 + 31, so from 2^31 up the sign alone picks the result:
      // 0x4F000000 has field 0x9E = 158 and gives 0x7FFFFFFF. Returning here also keeps such
      // values from the cast below, where an out-of-range conversion to int is undefined.
      if (ps2model::exponent(r.a) >= 158) return (r.a >> 31) ? 0x80000000u : 0x7FFFFFFFu;
      return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(ps2model::fl(r.a))));
    }
    // Rounds in the host's current mode: 0x7FFFFFFF becomes 0x4EFFFFFF toward zero and 0x4F000000
    // to nearest, so the model too must run under the caller's guard.
    case Fn::CvtSW: return ps2model::bits(static_cast<float>(static_cast<int32_t>(r.a)));
  }
  return 0;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void checkRows(unsigned mode, bool towardZero) {
  RoundingMode guard(mode);
  for (const Row& r : rows()) {
    const std::optional<uint32_t>& stated = towardZero ? r.towardZero : r.nearest;
    const uint32_t model = runModel(r);
    const uint32_t got = runHelper(r);
    // A stated result is checked against the model and the helper separately, so a failure tells
    // which of them departs from the row. Without one, the model's answer is the expectation.
    if (stated) {
      EXPECT_EQ(hex(model), hex(*stated)) << "model disagrees with the row: " << r.what;
      EXPECT_EQ(hex(got), hex(*stated)) << r.what;
    } else {
      EXPECT_EQ(hex(got), hex(model)) << r.what << " (against the model)";
    }
  }
}

TEST(EeFloat, EdgeRowsTowardZero) { checkRows(kTowardZero, true); }
TEST(EeFloat, EdgeRowsNearest) { checkRows(kNearest, false); }

TEST(EeFloat, DivideFlagOnlyForTrueZeroDivisors) {
  EXPECT_TRUE(fpuDivisorIsZero(fl(0x00000000)));
  EXPECT_TRUE(fpuDivisorIsZero(fl(0x80000000)));
  // A denormal divisor saturates the quotient just as zero does, as the row for 1 / denormal
  // shows, but it must not count as zero for the flag.
  EXPECT_FALSE(fpuDivisorIsZero(fl(0x00000001)));
  EXPECT_FALSE(fpuDivisorIsZero(fl(0x807FFFFF)));
  EXPECT_FALSE(fpuDivisorIsZero(fl(kExp255)));
}

TEST(EeFloat, CompareKeyOrdersTheEeValues) {
  // Signed integer order of the raw patterns would not do: 0xFF800000 is -8388608 and 0xFF7FFFFF
  // is -8388609, yet -2^128 must come out the lesser. The keys also have to merge both zeros and
  // the denormals of either sign into one value.
  struct Case {
    uint32_t a, b;
    bool equal, less;
  } cases[] = {
      {0x00000000, 0x80000000, true, false},    // +0 == -0
      {0x00000000, 0x00000123, true, false},    // 0 == denormal
      {0x80400000, 0x00000001, true, false},    // denormals of either sign
      {kMaxNormal, kExp255, false, true},       // exponent 255 beyond 254
      {0xFF800000, 0xFF7FFFFF, false, true},    // and below for negatives
      {0xBF800000, 0x00000000, false, true},
      {kPs2Max, 0xFFFFFFFF, false, false},
      {0xFFFFFFFF, kPs2Max, false, true},
      {0x3F800000, 0x3F800001, false, true},
  };
  for (const Case& c : cases) {
    const int32_t ka = fpuCompareKey(fl(c.a)), kb = fpuCompareKey(fl(c.b));
    EXPECT_EQ(ka == kb, c.equal) << hex(c.a) << " vs " << hex(c.b);
    EXPECT_EQ(ka < kb, c.less) << hex(c.a) << " vs " << hex(c.b);
    EXPECT_EQ(ka <= kb, c.equal || c.less) << hex(c.a) << " vs " << hex(c.b);
  }
}

TEST(EeFloat, ClampDoubleBoundaries) {
  RoundingMode guard(kTowardZero);
  // 2^129 - 2^105 is (2 - 2^-23) * 2^128, exactly 0x7FFFFFFF, and 2^129 just beyond it saturates
  // to the same pattern. 2^128 - 2^104 is the host's largest single, 0x7F7FFFFF. Below 2^-126 only
  // the sign survives: -2^-127 gives 0x80000000.
  struct Case {
    double x;
    uint32_t expect;
  } cases[] = {
      {0x1p129, 0x7FFFFFFF},
      {-0x1p129, 0xFFFFFFFF},
      {0x1p129 - 0x1p105, 0x7FFFFFFF},
      {0x1p128, 0x7F800000},
      {-0x1p128, 0xFF800000},
      {0x1p128 - 0x1p104, 0x7F7FFFFF},
      {0x1p-126, 0x00800000},
      {0x1p-127, 0x00000000},
      {-0x1p-127, 0x80000000},
      {-0.0, 0x80000000},
      {1.0 + 0x1p-30, 0x3F800000},  // truncated
  };
  for (const Case& c : cases) EXPECT_EQ(hex(bits(fpuClampDouble(c.x))), hex(c.expect)) << c.x;
  // Rounding the half value up past the single range saturates.
  RoundingMode up(_MM_ROUND_UP);
  // The operand lies between the largest value, 2^129 - 2^105, and 2^129. Halved it is 2^128 -
  // 2^99, above the host's largest single, 2^128 - 2^104, so rounding up leaves the host range.
  EXPECT_EQ(hex(bits(fpuClampDouble(0x1p129 - 0x1p100))), hex(0x7FFFFFFF));
}

// Operands that reach every branch: zeros, denormals, the edges of the
// normal range, exponent 255, and ordinary values.
std::vector<uint32_t> specialOperands() {
  std::vector<uint32_t> base = {0x00000000, 0x00000001, 0x00400000, 0x007FFFFF, 0x00800000, 0x00800001,
                                0x00C00000, 0x01000000, 0x0D800000, 0x33800000, 0x3F000000, 0x3F800000,
                                0x3F800001, 0x3FC00000, 0x40000000, 0x40490FDB, 0x4B000000, 0x5F800000,
                                0x7E800000, 0x7F000000, 0x7F7FFFFE, 0x7F7FFFFF, 0x7F800000, 0x7F800001,
                                0x7FC00000, 0x7FFFFFFF, 0x1E3CE508, 0x62A7C3F1};
  std::vector<uint32_t> all;
  for (uint32_t w : base) {
    all.push_back(w);
    // Each pattern also appears with its sign bit set, which makes 56 operands and 3136 ordered
    // pairs in a sweep.
    all.push_back(w | 0x80000000u);
  }
  return all;
}

// Runs the slow paths directly as well as through the normal entry points, so they meet operands
// that the fast path would settle alone. The two need separate models: max + max toward zero is
// 0x7F7FFFFF on the fast path, while the exact sum is 0x7FFFFFFF.
[[gnu::noinline]] void sweep(unsigned mode) {
  RoundingMode guard(mode);
  const std::vector<uint32_t> ops = specialOperands();
  int failures = 0;
  for (uint32_t a : ops) {
    for (uint32_t b : ops) {
      struct {
        const char* name;
        uint32_t got, want;
      } results[] = {
          {"add", bits(fpuAdd(fl(a), fl(b))), ps2model::fast(Op::Add, a, b)},
          {"sub", bits(fpuSub(fl(a), fl(b))), ps2model::fast(Op::Sub, a, b)},
          {"mul", bits(fpuMul(fl(a), fl(b))), ps2model::fast(Op::Mul, a, b)},
          {"div", bits(fpuDiv(fl(a), fl(b))), ps2model::fast(Op::Div, a, b)},
          {"addSlow", bits(fpuAddSlow(fl(a), fl(b))), ps2model::slow(Op::Add, a, b)},
          {"subSlow", bits(fpuSubSlow(fl(a), fl(b))), ps2model::slow(Op::Sub, a, b)},
          {"mulSlow", bits(fpuMulSlow(fl(a), fl(b))), ps2model::slow(Op::Mul, a, b)},
          {"divSlow", bits(fpuDivSlow(fl(a), fl(b))), ps2model::slow(Op::Div, a, b)},
      };
      for (const auto& r : results) {
        // The short circuit makes failures count mismatches only. It goes on counting after the
        // messages stop at 20, and the check at the end still fails.
        if (r.got != r.want && failures++ < 20) {
          ADD_FAILURE() << r.name << "(" << hex(a) << ", " << hex(b) << ") = " << hex(r.got) << ", model "
                        << hex(r.want);
        }
      }
    }
    if (bits(fpuSqrt(fl(a))) != ps2model::sqrt(a) && failures++ < 20) {
      ADD_FAILURE() << "sqrt(" << hex(a) << ") = " << hex(bits(fpuSqrt(fl(a)))) << ", model "
                    << hex(ps2model::sqrt(a));
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(EeFloat, SpecialOperandSweepTowardZero) { sweep(kTowardZero); }
TEST(EeFloat, SpecialOperandSweepNearest) { sweep(kNearest); }

// Results are EE values already: never a denormal pattern, and in round
// toward zero exponent 255 only from an operand that has it (host single
// operations on normal operands cannot reach it there) or from a division
// by a zero pattern, which saturates.
TEST(EeFloat, ResultsAreCanonical) {
  for (unsigned mode : {kTowardZero, kNearest}) {
    RoundingMode guard(mode);
    for (uint32_t a : specialOperands()) {
      for (uint32_t b : specialOperands()) {
        // A zero exponent field takes in denormals as well as both zeros, in line with the row
        // where 1 / 0x00000001 saturates.
        const bool zeroDivisor = (b & 0x7F800000u) == 0;
        const float results[] = {fpuAdd(fl(a), fl(b)), fpuSub(fl(a), fl(b)), fpuMul(fl(a), fl(b)),
                                 fpuDiv(fl(a), fl(b))};
        for (int i = 0; i < 4; ++i) {
          const uint32_t w = bits(results[i]);
          const uint32_t e = w & 0x7F800000u;
          EXPECT_FALSE(e == 0 && (w & 0x7FFFFFu) != 0) << "denormal result from " << hex(a) << ", " << hex(b);
          // Index 3 is the division. The check is limited to round toward zero because to nearest
          // max + max gives 0x7FFFFFFF from two normal operands.
          if (mode == kTowardZero && e == 0x7F800000u && !(i == 3 && zeroDivisor)) {
            EXPECT_TRUE((a & 0x7F800000u) == 0x7F800000u || (b & 0x7F800000u) == 0x7F800000u)
                << hex(a) << ", " << hex(b) << " -> " << hex(w);
          }
        }
      }
    }
  }
}

}  // namespace
