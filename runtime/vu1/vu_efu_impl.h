#pragma once
// The elementary-function unit's arithmetic, inline so that every caller
// computes it in place: the interpreter through vuEfuOp, and the native
// programs, whose AVX2 path then makes FMA instructions of the fused steps
// (std::fma is correctly rounded either way, so the bits are the same).

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vu_float.h"

namespace vu_efu {

inline constexpr uint32_t kAtanCoefficients[8] = {0x3F7FFFF5, 0xBEAAA61C, 0x3E4C40A6, 0xBE05FE6D,
                                                  0x3DC577DF, 0xBD6501C4, 0x3CB31652, 0xBB84D7E7};
inline constexpr uint32_t kPiOver4 = 0x3F490FDB;
inline constexpr uint32_t kSinCoefficients[5] = {0x3F800000, 0xBE2AAAA4, 0x3C08873E, 0xB94FB21F, 0x362E9C14};
inline constexpr uint32_t kExpCoefficients[6] = {0x3E7FFFA8, 0x3D0007F4, 0x3B29D3FF, 0x3933E553, 0x36B63510, 0x353961AC};

// Horner's rule with one rounding per step, highest power first.
template <size_t N>
inline float polynomial(const uint32_t (&coefficients)[N], float x) {
  float p = vuFloat(coefficients[N - 1]);
  for (size_t i = N - 1; i-- > 0;) p = std::fma(p, x, vuFloat(coefficients[i]));
  return p;
}

// atan(c) = pi/4 + atan((c - 1) / (c + 1)) for c > -1: the series only
// converges well on [-1, 1], so the ratio is folded onto it first.
inline float arctangentOfRatio(float numerator, float denominator) {
  const float c = numerator;
  const float d = denominator;
  if (c + d == 0.0f) {
    // The fold has its pole at c = -1, where atan is -pi/4; 0 / 0 gives 0.
    return d == 0.0f ? 0.0f : -vuFloat(kPiOver4);
  }
  const float t = (c - d) / (c + d);
  return std::fma(t, polynomial(kAtanCoefficients, t * t), vuFloat(kPiOver4));
}

inline float sumOfSquares(const float v[4]) { return std::fma(v[2], v[2], std::fma(v[1], v[1], v[0] * v[0])); }

inline int latency(uint32_t index) {
  switch (index) {
    case 0x70: return 11;
    case 0x71: return 18;
    case 0x72: return 18;
    case 0x73: return 24;
    case 0x74: return 54;
    case 0x75: return 54;
    case 0x76: return 12;
    case 0x78: return 12;
    case 0x79: return 18;
    case 0x7A: return 12;
    case 0x7C: return 29;
    case 0x7D: return 54;
    case 0x7E: return 44;
    default: return 0;
  }
}

// The P result of an EFU operation (index 0x70 to 0x7E) on the lanes of fs.
inline bool operate(uint32_t index, const float fs[4], uint32_t fsf, float& result) {
  float v[4];
  for (int i = 0; i < 4; ++i) v[i] = vuClampFloat(fs[i]);
  const float e = v[fsf & 3];
  switch (index) {
    case 0x70:  // ESADD
      result = sumOfSquares(v);
      break;
    case 0x71: {  // ERSADD
      const float s = sumOfSquares(v);
      result = s == 0.0f ? s : 1.0f / s;
      break;
    }
    case 0x72:  // ELENG
      result = std::sqrt(sumOfSquares(v));
      break;
    case 0x73: {  // ERLENG
      const float root = std::sqrt(sumOfSquares(v));
      result = root == 0.0f ? root : 1.0f / root;
      break;
    }
    case 0x74:  // EATANxy: atan(y / x)
      result = arctangentOfRatio(v[1], v[0]);
      break;
    case 0x75:  // EATANxz: atan(z / x)
      result = arctangentOfRatio(v[2], v[0]);
      break;
    case 0x76:  // ESUM
      result = ((v[1] + v[0]) + v[2]) + v[3];
      break;
    case 0x78:  // ESQRT
      result = e < 0.0f ? e : std::sqrt(e);
      break;
    case 0x79: {  // ERSQRT
      if (e < 0.0f) {
        result = e;
      } else {
        const float root = std::sqrt(e);
        result = root == 0.0f ? root : 1.0f / root;
      }
      break;
    }
    case 0x7A:  // ERCPR
      result = e == 0.0f ? e : 1.0f / e;
      break;
    case 0x7C:  // ESIN
      result = e * polynomial(kSinCoefficients, e * e);
      break;
    case 0x7D:  // EATAN
      result = arctangentOfRatio(e, 1.0f);
      break;
    case 0x7E: {  // EEXP: exp(-e) as 1 / (1 + t)^4 with t close to exp(e / 4) - 1
      const float t = e * polynomial(kExpCoefficients, e);
      const float u = (1.0f + t) * (1.0f + t);
      const float u2 = u * u;
      result = u2 == 0.0f ? vuFloat(kVuMaxFiniteBits) : 1.0f / u2;
      break;
    }
    default:
      return false;
  }
  return true;
}

}  // namespace vu_efu
