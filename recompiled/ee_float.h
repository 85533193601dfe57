// The EE's single-precision arithmetic, as generated code computes it.
//
// An EE float is a raw 32-bit word with the IEEE single layout but its own
// reading: exponent 0 is a signed zero (the mantissa is ignored), exponent
// 255 is an ordinary exponent (2^128 up to 2^129 - 2^105 at 0x7FFFFFFF), and
// there are no infinities or NaNs. Each operation runs as one host single
// operation plus an integer test of the result's exponent; only when the test
// fails does the slow path recompute it in double from the EE reading of the
// operands and clamp it back into an EE value.
//
// Values travel as host floats whose bits are the EE word, so exponent-255
// patterns sit in host registers as infinities or NaNs: they are never
// compared or converted as host floats here, only moved and tested as bits.
// Rounding follows the calling thread's MXCSR (round toward zero on the game
// thread); this header must be compiled with -ffp-contract=off and
// -frounding-math.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

inline uint32_t ps2FloatBits(float f) { return std::bit_cast<uint32_t>(f); }
inline float ps2FloatFromBits(uint32_t w) { return std::bit_cast<float>(w); }

// ((w << 1) + 2^24) is at least 2^25 exactly when w's exponent is 1..254:
// the shift drops the sign, the addition carries exponent 255 round to 0 and
// lifts exponent 0 to 1. A set of words passes when its smallest key does.
inline uint32_t fpuRangeKey(uint32_t w) { return (w << 1) + 0x01000000u; }
inline bool fpuInNormalRange(uint32_t w) { return fpuRangeKey(w) >= 0x02000000u; }

// Nonzero in its low 31 bits with exponent 0 or 255: a word the host reads
// differently from the EE (a denormal, an infinity or a NaN).
inline bool fpuIsIrregular(uint32_t w) {
  uint32_t e = w & 0x7F800000u;
  return (w & 0x7FFFFFFFu) != 0 && (e == 0 || e == 0x7F800000u);
}

inline bool fpuIsHostZero(uint32_t w) { return (w & 0x7FFFFFFFu) == 0; }

// The EE value of a word, exactly, as a double.
inline double fpuWiden(uint32_t w) {
  uint32_t e = w & 0x7F800000u;
  if (e == 0) return (w & 0x80000000u) ? -0.0 : 0.0;
  if (e == 0x7F800000u) return static_cast<double>(ps2FloatFromBits(w - 0x00800000u)) * 2.0;
  return static_cast<double>(ps2FloatFromBits(w));
}

// A double result as an EE value: saturated at +-0x7FFFFFFF from 2^129 up,
// a signed zero below 2^-126, the host conversion in between (exponent 255
// reached by converting half the value and raising its exponent).
inline float fpuClampDouble(double x) {
  const bool negative = std::signbit(x);
  const double magnitude = std::fabs(x);
  const uint32_t sign = negative ? 0x80000000u : 0u;
  if (magnitude >= 0x1p129) return ps2FloatFromBits(sign | 0x7FFFFFFFu);
  if (magnitude < 0x1p-126) return ps2FloatFromBits(sign);
  if (magnitude < 0x1p128) return static_cast<float>(x);
  const uint32_t half = ps2FloatBits(static_cast<float>(x * 0.5));
  if ((half & 0x7F800000u) == 0x7F800000u) return ps2FloatFromBits(sign | 0x7FFFFFFFu);
  return ps2FloatFromBits(half + 0x00800000u);
}

// Keeps the host result r of a two-operand operation when both operands are
// read alike by host and EE and r is a zero or in the normal range.
inline bool fpuHostResultStands(uint32_t a, uint32_t b, float r) {
  uint32_t rb = ps2FloatBits(r);
  return !fpuIsIrregular(a) && !fpuIsIrregular(b) && (fpuIsHostZero(rb) || fpuInNormalRange(rb));
}

[[gnu::noinline, gnu::cold]] inline float fpuAddSlow(float a, float b) {
  const float r = a + b;
  const uint32_t ab = ps2FloatBits(a), bb = ps2FloatBits(b);
  if (fpuHostResultStands(ab, bb, r)) return r;
  return fpuClampDouble(fpuWiden(ab) + fpuWiden(bb));
}

[[gnu::noinline, gnu::cold]] inline float fpuSubSlow(float a, float b) {
  const float r = a - b;
  const uint32_t ab = ps2FloatBits(a), bb = ps2FloatBits(b);
  if (fpuHostResultStands(ab, bb, r)) return r;
  return fpuClampDouble(fpuWiden(ab) - fpuWiden(bb));
}

[[gnu::noinline, gnu::cold]] inline float fpuMulSlow(float a, float b) {
  const float r = a * b;
  const uint32_t ab = ps2FloatBits(a), bb = ps2FloatBits(b);
  if (fpuHostResultStands(ab, bb, r)) return r;
  return fpuClampDouble(fpuWiden(ab) * fpuWiden(bb));
}

// A divisor read as zero (exponent 0) gives the largest magnitude with the
// sign of a * b, 0 / 0 included.
[[gnu::noinline, gnu::cold]] inline float fpuDivSlow(float a, float b) {
  const uint32_t ab = ps2FloatBits(a), bb = ps2FloatBits(b);
  if ((bb & 0x7F800000u) == 0) return ps2FloatFromBits(((ab ^ bb) & 0x80000000u) | 0x7FFFFFFFu);
  const float q = a / b;
  if (fpuHostResultStands(ab, bb, q)) return q;
  return fpuClampDouble(fpuWiden(ab) / fpuWiden(bb));
}

// The root of the magnitude; any zero or denormal pattern gives +0.
[[gnu::noinline, gnu::cold]] inline float fpuSqrtSlow(float x) {
  const uint32_t xb = ps2FloatBits(x);
  if ((xb & 0x7F800000u) == 0) return 0.0f;
  return fpuClampDouble(std::sqrt(std::fabs(fpuWiden(xb))));
}

// Fast paths: only the host result is tested, so an operand with exponent 0
// whose result is in range takes part with its host (denormal) value.
inline float fpuAdd(float a, float b) {
  const float r = a + b;
  if (__builtin_expect(fpuInNormalRange(ps2FloatBits(r)), 1)) return r;
  return fpuAddSlow(a, b);
}

inline float fpuSub(float a, float b) {
  const float r = a - b;
  if (__builtin_expect(fpuInNormalRange(ps2FloatBits(r)), 1)) return r;
  return fpuSubSlow(a, b);
}

inline float fpuMul(float a, float b) {
  const float r = a * b;
  if (__builtin_expect(fpuInNormalRange(ps2FloatBits(r)), 1)) return r;
  return fpuMulSlow(a, b);
}

inline float fpuDiv(float a, float b) {
  const float q = a / b;
  uint32_t key = fpuRangeKey(ps2FloatBits(a));
  uint32_t kb = fpuRangeKey(ps2FloatBits(b));
  uint32_t kq = fpuRangeKey(ps2FloatBits(q));
  key = kb < key ? kb : key;
  key = kq < key ? kq : key;
  if (__builtin_expect(key >= 0x02000000u, 1)) return q;
  return fpuDivSlow(a, b);
}

inline float fpuSqrt(float x) {
  const float r = std::sqrt(x);
  uint32_t key = fpuRangeKey(ps2FloatBits(x));
  uint32_t kr = fpuRangeKey(ps2FloatBits(r));
  key = kr < key ? kr : key;
  if (__builtin_expect(key >= 0x02000000u, 1)) return r;
  return fpuSqrtSlow(x);
}

// DIV.S sets its sticky divide flag (FCR31 bit 20) when the divisor
// compares equal to 0.0 as a host float: the patterns 0x00000000 and
// 0x80000000 only, not the denormal ones.
inline bool fpuDivisorIsZero(float b) { return b == 0.0f; }

// Ordering key of C.EQ.S, C.LT.S and C.LE.S, compared as signed integers:
// every zero and denormal pattern is 0, exponent 255 sorts beyond 254, and
// nothing is unordered.
inline int32_t fpuCompareKey(float x) {
  const uint32_t w = ps2FloatBits(x);
  if ((w & 0x7F800000u) == 0) return 0;
  const int32_t magnitude = static_cast<int32_t>(w & 0x7FFFFFFFu);
  return (w & 0x80000000u) ? -magnitude : magnitude;
}

// CVT.W.S: truncation toward zero whatever the rounding mode; from 2^31 up
// (exponent-255 patterns included) saturated by sign.
inline int32_t fpuCvtWS(float x) {
  const uint32_t w = ps2FloatBits(x);
  if ((w & 0x7F800000u) < 0x4F000000u) return static_cast<int32_t>(x);
  return (w & 0x80000000u) ? INT32_MIN : INT32_MAX;
}

// CVT.S.W: the integer rounded to single in the current rounding mode.
inline float fpuCvtSW(int32_t v) { return static_cast<float>(v); }

// RSQRT.S: fs over the root of ft, as SQRT.S and DIV.S compute them one
// after the other (the root of the magnitude, then the quotient with its
// saturation, a zero root included). The divide flag follows the rule of
// DIV.S on ft itself: fpuDivisorIsZero(ft).
inline float fpuRsqrt(float a, float b) { return fpuDiv(a, fpuSqrt(b)); }

// MAX.S and MIN.S order the words as sign and magnitude, the way the EE
// reads them: exponent 255 beyond 254, and every pattern in its place (+0
// above -0, a denormal pattern by its mantissa), so that the result is
// always one of the two operands, unchanged and never rounded.
inline int32_t fpuOrderKey(uint32_t w) {
  const int32_t s = static_cast<int32_t>(w);
  return s ^ static_cast<int32_t>(static_cast<uint32_t>(s >> 31) >> 1);
}

inline float fpuMax(float a, float b) {
  const uint32_t ab = ps2FloatBits(a), bb = ps2FloatBits(b);
  return fpuOrderKey(ab) >= fpuOrderKey(bb) ? a : b;
}

inline float fpuMin(float a, float b) {
  const uint32_t ab = ps2FloatBits(a), bb = ps2FloatBits(b);
  return fpuOrderKey(ab) <= fpuOrderKey(bb) ? a : b;
}
