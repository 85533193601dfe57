// VU0 macro-mode arithmetic on four float lanes (x, y, z, w in lanes 0..3 of
// an __m128), as generated code computes it.
//
// A four-lane step is one host vector operation; when any lane of the result
// has exponent 255 the whole vector is recomputed lane by lane through the
// FPU slow paths of ee_float.h, otherwise lanes with exponent 0 become the
// zero with their host sign. All four lanes are tested whatever the dest
// field: the dest mask only decides which lanes are written afterwards.
// VDIV and VSQRT compute Q with their own saturation at +-0x7F7FFFFF.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "ee_float.h"

// Lane-by-lane fallback: mode 0 adds, 1 subtracts, 2 (and any other value)
// multiplies, with the scalar slow paths, for x, y, z, w in that order.
[[gnu::noinline, gnu::cold]] inline __m128 vu0LaneOpSlow(__m128 a, __m128 b, int mode) {
  alignas(16) float fa[4];
  alignas(16) float fb[4];
  alignas(16) float r[4];
  _mm_store_ps(fa, a);
  _mm_store_ps(fb, b);
  for (int i = 0; i < 4; ++i) {
    if (mode == 0) {
      r[i] = fpuAddSlow(fa[i], fb[i]);
    } else if (mode == 1) {
      r[i] = fpuSubSlow(fa[i], fb[i]);
    } else {
      r[i] = fpuMulSlow(fa[i], fb[i]);
    }
  }
  return _mm_load_ps(r);
}

inline bool vu0AnyLaneExponent255(__m128 r) {
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  const __m128i e = _mm_and_si128(_mm_castps_si128(r), exponent);
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(e, exponent))) != 0;
}

// Lanes with exponent 0 keep only their sign bit.
inline __m128 vu0FlushTinyLanes(__m128 r) {
  const __m128i bits = _mm_castps_si128(r);
  const __m128i tiny = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7F800000)), _mm_setzero_si128());
  const __m128i cleared = _mm_and_si128(tiny, _mm_set1_epi32(0x7FFFFFFF));
  return _mm_castsi128_ps(_mm_andnot_si128(cleared, bits));
}

inline __m128 vu0Add(__m128 a, __m128 b) {
  const __m128 r = _mm_add_ps(a, b);
  if (__builtin_expect(vu0AnyLaneExponent255(r), 0)) return vu0LaneOpSlow(a, b, 0);
  return vu0FlushTinyLanes(r);
}

inline __m128 vu0Sub(__m128 a, __m128 b) {
  const __m128 r = _mm_sub_ps(a, b);
  if (__builtin_expect(vu0AnyLaneExponent255(r), 0)) return vu0LaneOpSlow(a, b, 1);
  return vu0FlushTinyLanes(r);
}

inline __m128 vu0Mul(__m128 a, __m128 b) {
  const __m128 r = _mm_mul_ps(a, b);
  if (__builtin_expect(vu0AnyLaneExponent255(r), 0)) return vu0LaneOpSlow(a, b, 2);
  return vu0FlushTinyLanes(r);
}

// VMADD/VMADDA: a complete multiply step, then an add step with ACC; two
// separately rounded and tested steps, never a fused operation.
inline __m128 vu0MulAdd(__m128 acc, __m128 a, __m128 b) { return vu0Add(acc, vu0Mul(a, b)); }
// VMSUB/VMSUBA and the subtract step of VOPMSUB.
inline __m128 vu0MulSub(__m128 acc, __m128 a, __m128 b) { return vu0Sub(acc, vu0Mul(a, b)); }

// Lane shapes of the operands.
template <int Lane>
inline __m128 vu0BroadcastLane(__m128 v) {
  static_assert(Lane >= 0 && Lane < 4);
  return _mm_shuffle_ps(v, v, Lane * 0x55);
}

inline __m128 vu0Broadcast(__m128 v, int lane) {
  switch (lane & 3) {
    case 0: return vu0BroadcastLane<0>(v);
    case 1: return vu0BroadcastLane<1>(v);
    case 2: return vu0BroadcastLane<2>(v);
    default: return vu0BroadcastLane<3>(v);
  }
}

// (y, z, x, w) and (z, x, y, w): the operands of VOPMULA and VOPMSUB.
inline __m128 vu0Yzxw(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); }
inline __m128 vu0Zxyw(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2)); }
// (y, z, w, x): VMR32.
inline __m128 vu0Yzwx(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)); }

// VOPMULA: the product step of fs.yzx and ft.zxy (written to ACC.xyz).
inline __m128 vu0OuterProduct(__m128 fs, __m128 ft) { return vu0Mul(vu0Yzxw(fs), vu0Zxyw(ft)); }
// VOPMSUB: ACC minus that product (written to fd.xyz).
inline __m128 vu0OuterProductSub(__m128 acc, __m128 fs, __m128 ft) {
  return vu0Sub(acc, vu0OuterProduct(fs, ft));
}

// Dest masks. The instruction's dest field has x in bit 3 down to w in
// bit 0; the blend immediate has lane x in bit 0.
constexpr int vu0BlendImmediate(unsigned dest) {
  return static_cast<int>(((dest >> 3) & 1u) | ((dest >> 1) & 2u) | ((dest << 1) & 4u) | ((dest << 3) & 8u));
}

template <unsigned Dest>
inline __m128 vu0WriteMasked(__m128 old, __m128 value) {
  static_assert(Dest < 16);
  // A named constant, so the immediate is folded also without optimisation.
  constexpr int kImmediate = vu0BlendImmediate(Dest);
  return _mm_blend_ps(old, value, kImmediate);
}

inline __m128 vu0WriteMasked(__m128 old, __m128 value, unsigned dest) {
  const __m128i lanes = _mm_setr_epi32((dest & 8) ? -1 : 0, (dest & 4) ? -1 : 0, (dest & 2) ? -1 : 0,
                                       (dest & 1) ? -1 : 0);
  return _mm_blendv_ps(old, value, _mm_castsi128_ps(lanes));
}

// The VU clamp of VDIV and VSQRT operands and results: exponent 0 becomes the
// signed zero, exponent 255 the largest finite value with its sign.
inline uint32_t vu0ClampBits(uint32_t w) {
  const uint32_t e = w & 0x7F800000u;
  if (e == 0) return w & 0x80000000u;
  if (e == 0x7F800000u) return (w & 0x80000000u) | 0x7F7FFFFFu;
  return w;
}

inline float vu0Clamp(float x) { return ps2FloatFromBits(vu0ClampBits(ps2FloatBits(x))); }

// VDIV: Q from lane fsf of fs over lane ftf of ft. A zero divisor gives the
// largest finite magnitude with the sign of n * d; the host never divides by
// zero here.
inline float vu0Div(float numerator, float divisor) {
  const uint32_t n = vu0ClampBits(ps2FloatBits(numerator));
  const uint32_t d = vu0ClampBits(ps2FloatBits(divisor));
  if ((d & 0x7FFFFFFFu) == 0) return ps2FloatFromBits(((n ^ d) & 0x80000000u) | 0x7F7FFFFFu);
  return vu0Clamp(ps2FloatFromBits(n) / ps2FloatFromBits(d));
}

// VSQRT: Q from the root of the magnitude of lane ftf of ft.
inline float vu0Sqrt(float x) {
  const uint32_t magnitude = vu0ClampBits(ps2FloatBits(x)) & 0x7FFFFFFFu;
  return vu0Clamp(std::sqrt(ps2FloatFromBits(magnitude)));
}

// VRSQRT: Q from lane fsf of fs over the root of the magnitude of lane ftf
// of ft, both read through the VU clamp; a zero root gives the largest
// finite magnitude with the sign of the numerator, as VDIV does for a zero
// divisor.
inline float vu0Rsqrt(float numerator, float radicand) {
  const uint32_t n = vu0ClampBits(ps2FloatBits(numerator));
  const uint32_t d = vu0ClampBits(ps2FloatBits(radicand)) & 0x7FFFFFFFu;
  if (d == 0) return ps2FloatFromBits((n & 0x80000000u) | 0x7F7FFFFFu);
  return vu0Clamp(ps2FloatFromBits(n) / std::sqrt(ps2FloatFromBits(d)));
}

// VMAX and VMINI: per lane the larger (smaller) word in the sign and
// magnitude order of fpuMax and fpuMin; the mapping to a signed key is its
// own inverse.
inline __m128i vu0OrderKeys(__m128i w) { return _mm_xor_si128(w, _mm_srli_epi32(_mm_srai_epi32(w, 31), 1)); }
inline __m128 vu0Max(__m128 a, __m128 b) {
  const __m128i k = _mm_max_epi32(vu0OrderKeys(_mm_castps_si128(a)), vu0OrderKeys(_mm_castps_si128(b)));
  return _mm_castsi128_ps(vu0OrderKeys(k));
}
inline __m128 vu0Min(__m128 a, __m128 b) {
  const __m128i k = _mm_min_epi32(vu0OrderKeys(_mm_castps_si128(a)), vu0OrderKeys(_mm_castps_si128(b)));
  return _mm_castsi128_ps(vu0OrderKeys(k));
}

// VABS: the sign bits cleared, nothing else touched.
inline __m128 vu0Abs(__m128 v) { return _mm_castsi128_ps(_mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7FFFFFFF))); }

// VFTOIn: each lane's EE value times 2^n, truncated toward zero and
// saturated to the 32-bit range (exponent-255 lanes saturate by sign,
// exponent-0 lanes give 0). The double product is exact.
inline int32_t vu0FtoiLane(uint32_t w, int shift) {
  const double v = fpuWiden(w) * static_cast<double>(1u << shift);
  if (v >= 2147483648.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

template <int Shift>
inline __m128 vu0Ftoi(__m128 v) {
  static_assert(Shift == 0 || Shift == 4 || Shift == 12 || Shift == 15);
  alignas(16) uint32_t w[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), _mm_castps_si128(v));
  for (uint32_t& lane : w) lane = static_cast<uint32_t>(vu0FtoiLane(lane, Shift));
  return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(w)));
}

// VITOFn: each lane's signed integer rounded to single in the current
// rounding mode, then divided by 2^n, which is exact.
template <int Shift>
inline __m128 vu0Itof(__m128 v) {
  static_assert(Shift == 0 || Shift == 4 || Shift == 12 || Shift == 15);
  const __m128 f = _mm_cvtepi32_ps(_mm_castps_si128(v));
  if constexpr (Shift == 0) return f;
  return _mm_mul_ps(f, _mm_set1_ps(1.0f / static_cast<float>(1u << Shift)));
}

// One lane as a float, the lane fixed at translation time (VDIV, VSQRT,
// VRSQRT operands).
template <int Lane>
inline float vu0LaneOf(__m128 v) {
  return _mm_cvtss_f32(vu0BroadcastLane<Lane>(v));
}

inline float vu0Lane(__m128 v, int lane) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return f[lane & 3];
}
