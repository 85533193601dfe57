// Upper operations: results and flags against an exact double-precision
// classification, and the rows of special values.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>

#include "vu_rounding.h"
#include "vu_test_harness.h"

namespace {

constexpr const char* kEnd = "nop[e] | nop\nnop | nop\n";

// Reference: the operand clamp and the flag rule written out again.
float clampRef(float v) {
  // An exponent field of all ones, infinity or NaN, becomes the largest finite value of the same
  // sign, and a zero exponent field becomes a zero of the same sign. So -infinity turns into
  // 0xFF7FFFFF and a negative denormal into 0x80000000.
  const uint32_t b = vuBits(v);
  if ((b & 0x7F800000u) == 0x7F800000u) return vuFloat((b & 0x80000000u) | 0x7F7FFFFFu);
  if ((b & 0x7F800000u) == 0) return vuFloat(b & 0x80000000u);
  return v;
}

struct LaneRef {
  uint32_t bits;
  uint32_t nibble;  // Z 1, S 2, U 4, O 8
};

// The wider double decides the class, since a float could already have overflowed or lost a tiny
// result; `single` supplies the bits only for ordinary values. Zero is tested first because it is
// also below 2^-126 and would otherwise gain U. An underflow reports U and Z together and keeps
// only its sign.
LaneRef classifyRef(double exact, float single) {
  const uint32_t sign = std::signbit(exact) ? 0x80000000u : 0;
  const uint32_t s = sign ? 2 : 0;
  if (exact == 0.0) return {sign, 1 | s};
  if (std::fabs(exact) > 3.4028234663852886e38) return {sign | 0x7F7FFFFFu, 8 | s};
  if (std::fabs(exact) < std::ldexp(1.0, -126)) return {sign, 4 | 1 | s};
  return {vuBits(single), s};
}

// MADD and MSUB also record the flags of their product alone in the sticky bits, even when the sum
// hides them. A product of 2^-140 added to 1 gives an ordinary 1, yet this returns 5, for U and Z.
uint32_t productSticky(double p) {
  uint32_t n = 0;
  if (std::fabs(p) > 3.4028234663852886e38) n |= 8;
  else if (p != 0.0 && std::fabs(p) < std::ldexp(1.0, -126)) n |= 5;
  else if (p == 0.0) n |= 1;
  if (std::signbit(p)) n |= 2;
  return n;
}

// Uniformly random bits would seldom reach the edge cases, so six of the ten kinds aim at
// particular ranges and the other four cover the full range of normal exponents. Setting the
// lowest mantissa bit keeps a denormal from turning into zero.
float randomOperand(std::mt19937& rng) {
  std::uniform_int_distribution<uint32_t> any;
  const uint32_t kind = any(rng) % 10;
  const uint32_t sign = any(rng) & 0x80000000u;
  const uint32_t mantissa = any(rng) & 0x7FFFFFu;
  uint32_t exponent;
  switch (kind) {
    case 0: exponent = 254 - any(rng) % 3; break;   // near overflow
    case 1: exponent = 1 + any(rng) % 40; break;    // products underflow
    case 2: return vuFloat(sign);                   // signed zero
    case 3: return vuFloat(sign | (mantissa | 1));  // denormal
    case 4: return vuFloat(sign | 0x7F800000u | (any(rng) % 2 ? mantissa : 0));  // inf or NaN
    case 5: exponent = 120 + any(rng) % 16; break;   // ordinary, so sums cancel sometimes
    default: exponent = 1 + any(rng) % 254; break;
  }
  return vuFloat(sign | exponent << 23 | mantissa);
}

struct OpCase {
  const char* mnemonic;
  char kind;  // + - * m (madd) s (msub)
};

TEST(VuUpperOps, FlagsAndResultsMatchExactDoubleClassification) {
  const OpCase ops[] = {{"add", '+'}, {"sub", '-'}, {"mul", '*'}, {"madd", 'm'}, {"msub", 's'}};
  // The fixed seed repeats the same operands on each run, so a trial number in a failure message
  // can be reproduced.
  std::mt19937 rng(20261226);
  for (const OpCase& op : ops) {
    VuHarness h;
    // ACC is loaded by the first pair: ADDA of zeros keeps clamped values.
    h.load(std::string("adda.xyzw acc, vf4, vf5 | nop\n") + op.mnemonic + ".xyzw vf1, vf2, vf3 | nop\n" + kEnd);
    for (int trial = 0; trial < 1500; ++trial) {
      float a[4], b[4], acc[4];
      for (int l = 0; l < 4; ++l) {
        a[l] = randomOperand(rng);
        // Every seventh trial makes the operands exact opposites, which forces ADD to cancel to
        // zero in all four lanes.
        b[l] = (trial % 7 == 0) ? -a[l] : randomOperand(rng);
        acc[l] = randomOperand(rng);
      }
      h.setVf(2, a[0], a[1], a[2], a[3]);
      h.setVf(3, b[0], b[1], b[2], b[3]);
      h.setVf(4, acc[0], acc[1], acc[2], acc[3]);
      // Sticky bits accumulate across runs, and one harness serves all 1500 trials, so the
      // previous trial's bits must go first.
      h.s().status = 0;
      h.start();
      ASSERT_FALSE(h.unit().halted);

      uint32_t mac = 0, statusNibble = 0, sticky = 0;
      // The unit truncates, so the reference arithmetic must as well. The scope opens after
      // start(), so the interpreter runs without help from this rounding mode.
      ScopedRoundTowardZero rtz;
      for (int l = 0; l < 4; ++l) {
        const float ca = clampRef(a[l]), cb = clampRef(b[l]);
        // The ADDA that loaded ACC left the clamped value (a zero becomes +0).
        const float cacc = clampRef(acc[l]) + 0.0f;
        double exact = 0;
        float single = 0;
        switch (op.kind) {
          case '+': exact = double(ca) + double(cb); single = ca + cb; break;
          case '-': exact = double(ca) - double(cb); single = ca - cb; break;
          case '*': exact = double(ca) * double(cb); single = ca * cb; break;
          // std::fma rounds once, after the addition. A separate float product would be rounded or
          // overflow before ACC is added and could differ in the last bit.
          case 'm': exact = double(cacc) + double(ca) * double(cb); single = std::fma(ca, cb, cacc); break;
          case 's': exact = double(cacc) - double(ca) * double(cb); single = std::fma(-ca, cb, cacc); break;
        }
        const LaneRef ref = classifyRef(exact, single);
        EXPECT_EQ(h.vfBits(1, l), ref.bits) << op.mnemonic << " trial " << trial << " lane " << l << " a=" << ca
                                            << " b=" << cb << " acc=" << cacc;
        // MAC holds four groups of four bits, from the bottom Z, S, U and O, with x in the highest
        // bit of each group. An underflow in y has nibble 5 and bit = 2, which sets bits 2 and 10,
        // or 0x0404.
        const int bit = 3 - l;
        if (ref.nibble & 1) mac |= 1u << bit;
        if (ref.nibble & 2) mac |= 1u << (bit + 4);
        if (ref.nibble & 4) mac |= 1u << (bit + 8);
        if (ref.nibble & 8) mac |= 1u << (bit + 12);
        statusNibble |= ref.nibble;
        if (op.kind == 'm' || op.kind == 's') sticky |= productSticky(double(ca) * double(cb));
      }
      EXPECT_EQ(h.s().MAC, mac) << op.mnemonic << " trial " << trial;
      // Sticky bits also hold what the ADDA raised; compare the low nibble and
      // the sticky bits this operation must have set.
      EXPECT_EQ(h.s().status & 0xF, statusNibble) << op.mnemonic << " trial " << trial;
      // The sticky bits sit six places above the live ones. Masking before the comparison checks
      // that the required bits are present and ignores extra ones left by the ADDA.
      EXPECT_EQ((h.s().status >> 6) & (statusNibble | sticky), statusNibble | sticky) << op.mnemonic;
    }
  }
}

// Only lane x of the result is checked. The acc values go into vf4 and reach ACC through a leading
// ADDA, so they pass through the operand clamp first.
struct SpecialRow {
  const char* name;
  const char* program;  // one pair before the stop
  float vf2[4], vf3[4];
  float acc[4];
  uint32_t expectX;  // bits of vf1.x
  uint32_t mac;
  uint32_t status;
};

TEST(VuUpperOps, SpecialValueRows) {
  const float big = 3.4028234663852886e38f;
  const float tiny = std::ldexp(1.0f, -70);
  // Some rows worked out: the clamped infinity 0x7F7FFFFF minus 1 truncates to the next value
  // down, 0x7F7FFFFE. FTOI12 of 1e6 is 4.096e9, above the signed 32-bit range, so it saturates.
  // The OPMSUB x lane is 10 - 2 * 3 = 4, from ACC.x, vf2.y and vf3.z.
  const SpecialRow rows[] = {
      {"ADD of two largest values overflows", "add.x vf1, vf2, vf3 | nop", {big}, {big}, {}, 0x7F7FFFFFu, 0x8000u,
       kStatusO | kStatusOS},
      {"MUL underflows to +0", "mul.x vf1, vf2, vf3 | nop", {tiny}, {tiny}, {}, 0u, 0x0808u,
       kStatusU | kStatusZ | kStatusUS | kStatusZS},
      {"SUB of equal values is +0", "sub.x vf1, vf2, vf3 | nop", {1.5f}, {1.5f}, {}, 0u, 0x0008u, kStatusZ | kStatusZS},
      {"MADD keeps the product's underflow in the sticky bits", "madd.x vf1, vf2, vf3 | nop", {tiny}, {tiny}, {1.0f},
       vuBits(1.0f), 0u, kStatusUS | kStatusZS},
      {"MSUB negative result", "msub.x vf1, vf2, vf3 | nop", {2.0f}, {3.0f}, {1.0f}, vuBits(-5.0f), 0x0080u,
       kStatusS | kStatusSS},
      {"infinity operands are clamped, then truncated", "add.x vf1, vf2, vf3 | nop", {INFINITY}, {-1.0f}, {}, 0x7F7FFFFEu,
       0u, 0u},
      {"denormal operands are zero", "mul.x vf1, vf2, vf3 | nop", {1e-40f}, {1e30f}, {}, 0u, 0x0008u,
       kStatusZ | kStatusZS},
      {"MAX of +0 and -0 is +0", "max.x vf1, vf2, vf3 | nop", {-0.0f}, {0.0f}, {}, 0u, 0u, 0u},
      {"MINI of +0 and -0 is -0", "mini.x vf1, vf2, vf3 | nop", {-0.0f}, {0.0f}, {}, 0x80000000u, 0u, 0u},
      {"MAX of -infinity is clamped", "maxx.x vf1, vf2, vf3x | nop", {-INFINITY}, {-INFINITY}, {}, 0xFF7FFFFFu, 0u, 0u},
      {"ABS of -infinity", "abs.x vf1, vf2 | nop", {-INFINITY}, {}, {}, 0x7F7FFFFFu, 0u, 0u},
      {"FTOI0 of 3e9 saturates", "ftoi0.x vf1, vf2 | nop", {3e9f}, {}, {}, 0x7FFFFFFFu, 0u, 0u},
      {"FTOI0 of -3e9 saturates", "ftoi0.x vf1, vf2 | nop", {-3e9f}, {}, {}, 0x80000000u, 0u, 0u},
      {"FTOI0 of -1.5 truncates", "ftoi0.x vf1, vf2 | nop", {-1.5f}, {}, {}, 0xFFFFFFFFu, 0u, 0u},
      {"FTOI4 scales by 16", "ftoi4.x vf1, vf2 | nop", {1.5f}, {}, {}, 24u, 0u, 0u},
      {"FTOI15 scales by 32768", "ftoi15.x vf1, vf2 | nop", {0.5f}, {}, {}, 16384u, 0u, 0u},
      {"FTOI12 of a large value saturates in double", "ftoi12.x vf1, vf2 | nop", {1e6f}, {}, {}, 0x7FFFFFFFu, 0u, 0u},
      {"ITOF12 divides by 4096", "itof12.x vf1, vf2 | nop", {vuFloat(8192)}, {}, {}, vuBits(2.0f), 0u, 0u},
      {"ITOF0 of all ones is -1", "itof0.x vf1, vf2 | nop", {vuFloat(0xFFFFFFFFu)}, {}, {}, vuBits(-1.0f), 0u, 0u},
      {"ADDq uses Q", "addq.x vf1, vf2, q | nop", {2.0f}, {}, {}, vuBits(3.0f), 0u, 0u},
      {"MULi uses I (0 after reset)", "muli.x vf1, vf2, i | nop", {2.0f}, {}, {}, 0u, 0x0008u, kStatusZ | kStatusZS},
      {"OPMSUB x lane (y and z are zero)", "opmsub.xyz vf1, vf2, vf3 | nop", {0, 2, 0}, {0, 0, 3}, {10, 0, 0},
       vuBits(4.0f), 0u, kStatusZ | kStatusZS},
  };
  for (const SpecialRow& r : rows) {
    VuHarness h;
    h.load(std::string("adda.xyzw acc, vf4, vf5 | nop\n") + r.program + "\n" + kEnd);
    h.setVf(2, r.vf2[0], r.vf2[1], r.vf2[2], r.vf2[3]);
    h.setVf(3, r.vf3[0], r.vf3[1], r.vf3[2], r.vf3[3]);
    h.setVf(4, r.acc[0], r.acc[1], r.acc[2], r.acc[3]);
    h.start();
    // The ADDA of small ACC values raises no flags but Z for zero lanes; only the
    // row's own operation decides MAC.
    EXPECT_EQ(h.vfBits(1, 0), r.expectX) << r.name;
    // Conversions, MAX, MINI and ABS leave MAC and status alone, so after them both still hold the
    // ADDA's flags and say nothing about the row.
    const bool flagSetting = std::string(r.program).find("ftoi") == std::string::npos &&
                             std::string(r.program).find("itof") == std::string::npos &&
                             std::string(r.program).find("max") == std::string::npos &&
                             std::string(r.program).find("mini") == std::string::npos &&
                             std::string(r.program).find("abs") == std::string::npos;
    if (flagSetting) {
      // The mask 0x8888 keeps lane x of each group, so zero results in y and z, as in the OPMSUB
      // row, do not count.
      EXPECT_EQ(h.s().MAC & 0x8888u, r.mac) << r.name;
      // ZS is left out because the ADDA of zero lanes has already raised it. Live Z is replaced by
      // the row's own operation, so it can be checked separately.
      EXPECT_EQ(h.s().status & ~(kStatusZ | kStatusZS), r.status & ~(kStatusZ | kStatusZS)) << r.name;
      EXPECT_EQ(h.s().status & kStatusZ, r.status & kStatusZ) << r.name;
    }
  }
}

TEST(VuUpperOps, OuterProductPairGivesTheCrossProduct) {
  VuHarness h;
  // The second instruction swaps its operands to subtract the other half of the cross product. For
  // the x and y axes, ACC.z is 1 * 1 = 1 and the swapped product is 0, leaving z = 1; unswapped,
  // it would subtract the same 1 and give 0.
  h.load(std::string("opmula.xyz acc, vf2, vf3 | nop\nopmsub.xyz vf1, vf3, vf2 | nop\n") + kEnd);
  h.setVf(2, 1, 0, 0, 0);
  h.setVf(3, 0, 1, 0, 0);
  h.start();
  EXPECT_EQ(h.s().vf[1][0], 0.0f);
  EXPECT_EQ(h.s().vf[1][1], 0.0f);
  EXPECT_EQ(h.s().vf[1][2], 1.0f);
}

TEST(VuUpperOps, ClipJudgesAgainstTheMagnitudeOfW) {
  struct Row {
    uint32_t x, y, z, w;
    uint32_t bits;
  };
  // The bits run +x, -x, +y, -y, +z, -z from the lowest. In the third row -2 and 3 both exceed the
  // magnitude 1, giving 0x08 | 0x10 = 0x18, while 0.5 stays inside.
  const Row rows[] = {
      {vuBits(1e-40f), vuBits(-1e-40f), 0, 0, 0},              // denormals do not exceed 0x7FFFFF
      {vuBits(1.0f), vuBits(-1e-40f), 0, 0, 0x01},            // +x
      {vuBits(0.5f), vuBits(-2.0f), vuBits(3.0f), vuBits(-1.0f), 0x18},  // -y, +z against |w| = 1
      {vuBits(-1.0f), vuBits(1.0f), vuBits(-1.0f), vuBits(1.0f), 0},     // equal magnitudes are inside
  };
  for (const Row& r : rows) {
    VuHarness h;
    h.load(std::string("clipw.xyz vf1, vf2w | nop\n") + kEnd);
    h.setVfBits(1, r.x, r.y, r.z, 0);
    h.setVfBits(2, 0, 0, 0, r.w);
    h.s().clip = 0x3F;  // the previous judgement moves up by six bits
    h.start();
    // The old 0x3F becomes 0xFC0 and the new judgement fills the low six bits, so the third row
    // ends at 0xFD8.
    EXPECT_EQ(h.s().clip, (0x3Fu << 6) | r.bits);
  }
}

}  // namespace
