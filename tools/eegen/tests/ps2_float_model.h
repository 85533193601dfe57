// A plain model of the EE float algorithm for checking the helpers of
// ee_float.h and ee_vu0.h: written from the definitions by exponent fields
// and ldexp, without the helpers' tricks (range keys, exponent arithmetic on
// the pattern). Host single operations and conversions are part of the
// definition, so the model uses them in the current rounding mode too.
#pragma once

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace ps2model {

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float fl(uint32_t w) { return std::bit_cast<float>(w); }
inline int exponent(uint32_t w) { return static_cast<int>((w >> 23) & 0xFF); }
inline bool normal(uint32_t w) { return exponent(w) >= 1 && exponent(w) <= 254; }
inline bool irregular(uint32_t w) {
  return (exponent(w) == 0 || exponent(w) == 255) && (w & 0x7FFFFFFF) != 0;
}

// The value the EE gives a word.
inline double value(uint32_t w) {
  const double sign = (w >> 31) ? -1.0 : 1.0;
  if (exponent(w) == 0) return sign * 0.0;
  const double mantissa = 1.0 + static_cast<double>(w & 0x7FFFFF) / 8388608.0;
  return sign * std::ldexp(mantissa, exponent(w) - 127);
}

inline uint32_t clamp(double x) {
  const uint32_t sign = std::signbit(x) ? 0x80000000u : 0u;
  const double ax = std::fabs(x);
  if (ax >= std::ldexp(1.0, 129)) return sign | 0x7FFFFFFF;
  if (ax < std::ldexp(1.0, -126)) return sign;
  if (ax < std::ldexp(1.0, 128)) return bits(static_cast<float>(x));
  const uint32_t half = bits(static_cast<float>(x / 2.0));
  if (exponent(half) == 255) return sign | 0x7FFFFFFF;
  return half + (1u << 23);
}

enum class Op { Add, Sub, Mul, Div };

inline float host(Op op, float a, float b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
  }
  return 0;
}

inline double exact(Op op, double a, double b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
  }
  return 0;
}

inline uint32_t slow(Op op, uint32_t a, uint32_t b) {
  if (op == Op::Div && exponent(b) == 0) return ((a ^ b) & 0x80000000u) | 0x7FFFFFFFu;
  const uint32_t r = bits(host(op, fl(a), fl(b)));
  if (!irregular(a) && !irregular(b) && ((r & 0x7FFFFFFF) == 0 || normal(r))) return r;
  return clamp(exact(op, value(a), value(b)));
}

inline uint32_t fast(Op op, uint32_t a, uint32_t b) {
  const uint32_t r = bits(host(op, fl(a), fl(b)));
  bool stands = normal(r);
  if (op == Op::Div) stands = stands && normal(a) && normal(b);
  return stands ? r : slow(op, a, b);
}

inline uint32_t sqrtSlow(uint32_t x) {
  if (exponent(x) == 0) return 0;
  return clamp(std::sqrt(std::fabs(value(x))));
}

inline uint32_t sqrt(uint32_t x) {
  const uint32_t r = bits(std::sqrt(fl(x)));
  return normal(x) && normal(r) ? r : sqrtSlow(x);
}

// VU0: one four-lane step.
inline void laneStep(Op op, const uint32_t a[4], const uint32_t b[4], uint32_t out[4]) {
  uint32_t r[4];
  bool anyExponent255 = false;
  for (int i = 0; i < 4; ++i) {
    r[i] = bits(host(op, fl(a[i]), fl(b[i])));
    anyExponent255 = anyExponent255 || exponent(r[i]) == 255;
  }
  for (int i = 0; i < 4; ++i) {
    if (anyExponent255) {
      out[i] = slow(op, a[i], b[i]);
    } else {
      out[i] = exponent(r[i]) == 0 ? (r[i] & 0x80000000u) : r[i];
    }
  }
}

inline uint32_t vuClamp(uint32_t w) {
  if (exponent(w) == 0) return w & 0x80000000u;
  if (exponent(w) == 255) return (w & 0x80000000u) | 0x7F7FFFFFu;
  return w;
}

inline uint32_t vuDiv(uint32_t n, uint32_t d) {
  n = vuClamp(n);
  d = vuClamp(d);
  if (fl(d) == 0.0f) return ((n ^ d) & 0x80000000u) | 0x7F7FFFFFu;
  return vuClamp(bits(fl(n) / fl(d)));
}

inline uint32_t vuSqrt(uint32_t x) { return vuClamp(bits(std::sqrt(std::fabs(fl(vuClamp(x)))))); }

// Sets the SSE rounding mode (and clears flush-to-zero and
// denormals-are-zero) for the life of the object.
class RoundingMode {
 public:
  explicit RoundingMode(unsigned mode) : saved_(_mm_getcsr()) {
    _mm_setcsr((saved_ & ~(_MM_ROUND_MASK | 0x8040u)) | mode);
  }
  ~RoundingMode() { _mm_setcsr(saved_); }
  RoundingMode(const RoundingMode&) = delete;
  RoundingMode& operator=(const RoundingMode&) = delete;

 private:
  unsigned saved_;
};

inline constexpr unsigned kTowardZero = _MM_ROUND_TOWARD_ZERO;
inline constexpr unsigned kNearest = _MM_ROUND_NEAREST;

}  // namespace ps2model
