#pragma once
// Inline helpers of the programs vu1gen generates; nothing else includes
// this. A program's body is compiled twice: with -mavx2 -mfma for
// processors that have them, and for SSE4.1 alone. The helpers choose
// their instructions by the compiler's target and give the same bits on
// both paths and the same bits as the interpreter (vu_upper_ops.cpp,
// vu_lower_ops.cpp): operands clamped, single-precision results under the
// program's round-toward-zero MXCSR (multiply-adds rounded once: an FMA
// instruction, or std::fma on the SSE path), the flags decided by the same
// double-precision value the interpreter computes.
//
// Lane masks come in two orders: a VU destination mask has x at bit 3
// (x = 8 ... w = 1); SIMD masks and movemask results have x at bit 0.

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "native_vu1_program.h"
#include "native_vu1_support.h"
#include "vu_efu_impl.h"
#include "vu_float.h"

#define VU1N_INLINE inline __attribute__((always_inline))

namespace vu1n {

inline constexpr uint64_t kNever = ~uint64_t{0};
inline constexpr uint64_t kBranchLimit = 20000000;

// x at bit 3 <-> x at bit 0.
inline constexpr uint8_t kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// ---- registers, clamping ---------------------------------------------------

VU1N_INLINE __m128 load(const float* p) { return _mm_loadu_ps(p); }
VU1N_INLINE void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
VU1N_INLINE __m128 vf0() { return _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f); }
VU1N_INLINE __m128 fromBits(uint32_t bits) { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(bits))); }
VU1N_INLINE uint32_t lane(__m128 v, int i) {
  alignas(16) uint32_t lanes[4];
  _mm_store_ps(reinterpret_cast<float*>(lanes), v);
  return lanes[i];
}
VU1N_INLINE float laneFloat(__m128 v, int i) { return vuFloat(lane(v, i)); }

// Exponent 255 becomes the largest finite value of its sign, exponent 0 a zero.
VU1N_INLINE __m128 clamp(__m128 v) {
  const __m128i x = _mm_castps_si128(v);
  const __m128i exponent = _mm_and_si128(x, _mm_set1_epi32(0x7F800000));
  const __m128i sign = _mm_and_si128(x, _mm_set1_epi32(static_cast<int>(0x80000000u)));
  const __m128i isMax = _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7F800000));
  const __m128i isZero = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
  __m128i r = _mm_blendv_epi8(x, _mm_or_si128(sign, _mm_set1_epi32(0x7F7FFFFF)), isMax);
  r = _mm_blendv_epi8(r, sign, isZero);
  return _mm_castsi128_ps(r);
}
VU1N_INLINE float clampScalar(float v) { return vuClampFloat(v); }

template <int Lane>
VU1N_INLINE __m128 broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, Lane * 0x55);
}

// Lanes of `fresh` where the VU mask (x = 8) selects them, else `old`.
template <int DestMask>
VU1N_INLINE __m128 merge(__m128 old, __m128 fresh) {
  constexpr int imm = kReverse4[DestMask & 15];
  if constexpr (imm == 15) return fresh;
  else if constexpr (imm == 0) return old;
  else return _mm_blend_ps(old, fresh, imm);
}

// ---- four doubles -------------------------------------------------------------

#if defined(__AVX2__) && defined(__FMA__)
struct D4 {
  __m256d v;
};
VU1N_INLINE D4 widen(__m128 f) { return {_mm256_cvtps_pd(f)}; }
VU1N_INLINE D4 add(D4 a, D4 b) { return {_mm256_add_pd(a.v, b.v)}; }
VU1N_INLINE D4 sub(D4 a, D4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
VU1N_INLINE D4 mul(D4 a, D4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
VU1N_INLINE D4 absolute(D4 a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
VU1N_INLINE int signs(D4 a) { return _mm256_movemask_pd(a.v); }
VU1N_INLINE int equalTo(D4 a, double c) { return _mm256_movemask_pd(_mm256_cmp_pd(a.v, _mm256_set1_pd(c), _CMP_EQ_OQ)); }
VU1N_INLINE int above(D4 a, double c) { return _mm256_movemask_pd(_mm256_cmp_pd(a.v, _mm256_set1_pd(c), _CMP_GT_OQ)); }
VU1N_INLINE int below(D4 a, double c) { return _mm256_movemask_pd(_mm256_cmp_pd(a.v, _mm256_set1_pd(c), _CMP_LT_OQ)); }
VU1N_INLINE D4 zeroLaneW(D4 a) { return {_mm256_blend_pd(a.v, _mm256_setzero_pd(), 8)}; }
#else
struct D4 {
  __m128d lo;  // x, y
  __m128d hi;  // z, w
};
VU1N_INLINE D4 widen(__m128 f) { return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))}; }
VU1N_INLINE D4 add(D4 a, D4 b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
VU1N_INLINE D4 sub(D4 a, D4 b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
VU1N_INLINE D4 mul(D4 a, D4 b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
VU1N_INLINE D4 absolute(D4 a) {
  const __m128d sign = _mm_set1_pd(-0.0);
  return {_mm_andnot_pd(sign, a.lo), _mm_andnot_pd(sign, a.hi)};
}
VU1N_INLINE int pack(__m128d lo, __m128d hi) { return _mm_movemask_pd(lo) | (_mm_movemask_pd(hi) << 2); }
VU1N_INLINE int signs(D4 a) { return pack(a.lo, a.hi); }
VU1N_INLINE int equalTo(D4 a, double c) {
  const __m128d k = _mm_set1_pd(c);
  return pack(_mm_cmpeq_pd(a.lo, k), _mm_cmpeq_pd(a.hi, k));
}
VU1N_INLINE int above(D4 a, double c) {
  const __m128d k = _mm_set1_pd(c);
  return pack(_mm_cmpgt_pd(a.lo, k), _mm_cmpgt_pd(a.hi, k));
}
VU1N_INLINE int below(D4 a, double c) {
  const __m128d k = _mm_set1_pd(c);
  return pack(_mm_cmplt_pd(a.lo, k), _mm_cmplt_pd(a.hi, k));
}
VU1N_INLINE D4 zeroLaneW(D4 a) { return {a.lo, _mm_blend_pd(a.hi, _mm_setzero_pd(), 2)}; }
#endif

// ---- fused single-precision multiply-add, one rounding ---------------------------

// a * b + c and c - a * b for the lanes of the VU mask; other lanes are 0.
#if defined(__FMA__)
template <int DestMask>
VU1N_INLINE __m128 fusedAdd(__m128 a, __m128 b, __m128 c) {
  return _mm_fmadd_ps(a, b, c);
}
template <int DestMask>
VU1N_INLINE __m128 fusedSub(__m128 a, __m128 b, __m128 c) {
  return _mm_fnmadd_ps(a, b, c);
}
#else
// std::fma lane by lane, as the interpreter computes them.
template <int DestMask, bool Subtract>
VU1N_INLINE __m128 fusedLanes(__m128 a, __m128 b, __m128 c) {
  alignas(16) float x[4], y[4], z[4], r[4] = {0, 0, 0, 0};
  _mm_store_ps(x, a);
  _mm_store_ps(y, b);
  _mm_store_ps(z, c);
  for (int i = 0; i < 4; ++i) {
    if (DestMask & (8 >> i)) r[i] = std::fma(Subtract ? -x[i] : x[i], y[i], z[i]);
  }
  return _mm_load_ps(r);
}
template <int DestMask>
VU1N_INLINE __m128 fusedAdd(__m128 a, __m128 b, __m128 c) {
  return fusedLanes<DestMask, false>(a, b, c);
}
template <int DestMask>
VU1N_INLINE __m128 fusedSub(__m128 a, __m128 b, __m128 c) {
  return fusedLanes<DestMask, true>(a, b, c);
}
#endif

// ---- flag-setting results ------------------------------------------------------

// The lanes of an upper result and the flags it queues: MAC (x at the high
// bit of each group: zero 0-3, sign 4-7, underflow 8-11, overflow 12-15),
// the status nibble (Z 1, S 2, U 4, O 8) and the extra sticky nibble of the
// multiply-adds' products.
struct Result {
  __m128 lanes;
  uint32_t mac;
  uint32_t nibble;
  uint32_t extra;
};

// vuClassifyResult per lane, in fewer steps. The program runs with round
// toward zero, and there the single-precision lane is the exact result
// truncated once (a double truncated to a float truncates the same way), so:
// above the largest float it already is the largest float; below the
// smallest normal it is a denormal or a zero, which becomes the zero of its
// sign; Z is set exactly for those lanes and S with their sign bit. Only U
// (tiny but not zero) and O (above the largest float) need the double value.
// Both masks come out with x at bit 3, as MAC wants them.
VU1N_INLINE __m128 zeroDenormals(__m128 v) {
  const __m128i x = _mm_castps_si128(v);
  const __m128i tiny = _mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(0x7F800000)), _mm_setzero_si128());
  return _mm_castsi128_ps(_mm_blendv_epi8(x, _mm_and_si128(x, _mm_set1_epi32(static_cast<int>(0x80000000u))), tiny));
}

#if defined(__AVX2__) && defined(__FMA__)
// Lanes w, z, y, x: movemask then puts x at bit 3.
VU1N_INLINE D4 reversed(D4 a) { return {_mm256_permute4x64_pd(a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
#else
VU1N_INLINE D4 reversed(D4 a) { return {_mm_shuffle_pd(a.hi, a.hi, 1), _mm_shuffle_pd(a.lo, a.lo, 1)}; }
#endif

template <int DestMask>
VU1N_INLINE Result classify(D4 exact, __m128 single) {
  constexpr uint32_t dest = DestMask & 15;
  Result r;
  r.lanes = zeroDenormals(single);
  const __m128 backwards = _mm_shuffle_ps(r.lanes, r.lanes, _MM_SHUFFLE(0, 1, 2, 3));
  const uint32_t z = static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpeq_ps(backwards, _mm_setzero_ps()))) & dest;
  const uint32_t s = static_cast<uint32_t>(_mm_movemask_ps(backwards)) & dest;
  const D4 e = reversed(exact);
  const uint32_t nonzero = 15u & ~static_cast<uint32_t>(equalTo(e, 0.0));
  const uint32_t u = z & nonzero;
  const uint32_t o = static_cast<uint32_t>(above(absolute(e), kVuMaxFinite)) & dest;
  r.mac = z | s << 4 | u << 8 | o << 12;
  r.nibble = (z ? 1u : 0u) | (s ? 2u : 0u) | (u ? 4u : 0u) | (o ? 8u : 0u);
  r.extra = 0;
  return r;
}

// The nibble of the products of a multiply-add (sticky status only).
template <int DestMask>
VU1N_INLINE uint32_t productNibble(D4 product) {
  constexpr int dest = kReverse4[DestMask & 15];
  const D4 magnitude = absolute(product);
  const int over = above(magnitude, kVuMaxFinite) & dest;
  const int zero = equalTo(magnitude, 0.0) & dest;
  const int under = below(magnitude, kVuMinNormal) & ~equalTo(magnitude, 0.0) & dest;
  const int sign = signs(product) & dest;
  return (over ? 8u : 0u) | (under ? 5u : 0u) | (zero ? 1u : 0u) | (sign ? 2u : 0u);
}

template <int DestMask>
VU1N_INLINE Result opAdd(__m128 a, __m128 b) {
  return classify<DestMask>(add(widen(a), widen(b)), _mm_add_ps(a, b));
}
template <int DestMask>
VU1N_INLINE Result opSub(__m128 a, __m128 b) {
  return classify<DestMask>(sub(widen(a), widen(b)), _mm_sub_ps(a, b));
}
template <int DestMask>
VU1N_INLINE Result opMul(__m128 a, __m128 b) {
  return classify<DestMask>(mul(widen(a), widen(b)), _mm_mul_ps(a, b));
}
template <int DestMask>
VU1N_INLINE Result opMadd(__m128 a, __m128 b, __m128 acc) {
  const D4 product = mul(widen(a), widen(b));
  Result r = classify<DestMask>(add(widen(acc), product), fusedAdd<DestMask>(a, b, acc));
  r.extra = productNibble<DestMask>(product);
  return r;
}
template <int DestMask>
VU1N_INLINE Result opMsub(__m128 a, __m128 b, __m128 acc) {
  const D4 product = mul(widen(a), widen(b));
  Result r = classify<DestMask>(sub(widen(acc), product), fusedSub<DestMask>(a, b, acc));
  r.extra = productNibble<DestMask>(product);
  return r;
}

// OPMSUB and OPMULA: x uses fs.y and ft.z, y uses fs.z and ft.x, z uses fs.x
// and ft.y; w is 0.
VU1N_INLINE __m128 outerLeft(__m128 fs) {
  return _mm_blend_ps(_mm_shuffle_ps(fs, fs, _MM_SHUFFLE(3, 0, 2, 1)), _mm_setzero_ps(), 8);
}
VU1N_INLINE __m128 outerRight(__m128 ft) {
  return _mm_blend_ps(_mm_shuffle_ps(ft, ft, _MM_SHUFFLE(3, 1, 0, 2)), _mm_setzero_ps(), 8);
}
template <int DestMask>
VU1N_INLINE Result opOpmsub(__m128 a, __m128 b, __m128 acc) {
  const D4 product = mul(widen(a), widen(b));
  const uint32_t extra = productNibble<DestMask>(product);
  Result r = classify<DestMask>(zeroLaneW(sub(widen(acc), product)),
                                _mm_blend_ps(fusedSub<DestMask>(a, b, acc), _mm_setzero_ps(), 8));
  r.extra = extra;
  return r;
}
template <int DestMask>
VU1N_INLINE Result opOpmula(__m128 a, __m128 b) {
  return classify<DestMask>(zeroLaneW(mul(widen(a), widen(b))), _mm_blend_ps(_mm_mul_ps(a, b), _mm_setzero_ps(), 8));
}

// MAX and MINI compare sign and magnitude, so +0 is larger than -0.
VU1N_INLINE __m128i orderKey(__m128 v) {
  const __m128i k = _mm_castps_si128(v);
  return _mm_xor_si128(_mm_and_si128(k, _mm_set1_epi32(0x7FFFFFFF)), _mm_srai_epi32(k, 31));
}
VU1N_INLINE __m128 opMax(__m128 a, __m128 b) {
  const __m128i aLarger = _mm_cmpgt_epi32(orderKey(a), orderKey(b));
  return _mm_blendv_ps(b, a, _mm_castsi128_ps(aLarger));
}
VU1N_INLINE __m128 opMini(__m128 a, __m128 b) {
  const __m128i aLarger = _mm_cmpgt_epi32(orderKey(a), orderKey(b));
  return _mm_blendv_ps(a, b, _mm_castsi128_ps(aLarger));
}

// ITOF: the raw integer converted, then scaled (1, 1/16, 1/4096, 1/32768).
VU1N_INLINE __m128 opItof(__m128 fs, float scale) {
  const __m128 converted = _mm_cvtepi32_ps(_mm_castps_si128(fs));
  return scale == 1.0f ? converted : _mm_mul_ps(converted, _mm_set1_ps(scale));
}

// FTOI: the clamped value scaled by a power of two (exact: the product
// overflows only into the saturation), truncated, saturated at +-2^31.
VU1N_INLINE __m128 opFtoi(__m128 fs, float scale) {
  const __m128 v = scale == 1.0f ? clamp(fs) : _mm_mul_ps(clamp(fs), _mm_set1_ps(scale));
  const __m128i truncated = _mm_cvttps_epi32(v);
  const __m128 positiveOverflow = _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f));
  return _mm_blendv_ps(_mm_castsi128_ps(truncated), fromBits(0x7FFFFFFFu), positiveOverflow);
}

VU1N_INLINE __m128 opAbs(__m128 fs) { return _mm_and_ps(clamp(fs), fromBits(0x7FFFFFFFu)); }

// CLIP: the six judgement bits of fs.xyz against |ft.w| (raw bits).
VU1N_INLINE uint32_t opClip(__m128 fs, __m128 ft) {
  const uint32_t w = lane(ft, 3);
  const uint32_t limit = (w & 0x7F800000u) == 0 ? 0x7FFFFFu : (w & 0x7FFFFFFFu);
  uint32_t judgement = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t v = lane(fs, i);
    if ((v & 0x7FFFFFFFu) <= limit) continue;
    judgement |= (v & 0x80000000u) ? (2u << (2 * i)) : (1u << (2 * i));
  }
  return judgement;
}

// ---- the flag queue ------------------------------------------------------------

struct Flags {
  uint32_t mac;
  uint32_t clip;
  uint32_t status;
};

VU1N_INLINE void applyOldest(FlagQueue& q, Flags& f) {
  const uint32_t i = q.head++ % FlagQueue::kSize;
  nativeVu1ApplyFlag(f.mac, f.clip, f.status, q.kind[i], q.value[i]);
}

// Every entry due by cycle `t`, oldest first.
VU1N_INLINE void drainFlags(FlagQueue& q, Flags& f, uint64_t t) {
  while (q.head != q.tail && q.ready[q.head % FlagQueue::kSize] <= t) applyOldest(q, f);
}

VU1N_INLINE void pushFlag(FlagQueue& q, Flags& f, uint64_t ready, uint8_t kind, uint32_t value) {
  // Sixteen entries span at least eight cycles: the oldest is due.
  if (q.tail - q.head == FlagQueue::kSize) applyOldest(q, f);
  const uint32_t i = q.tail++ % FlagQueue::kSize;
  q.ready[i] = ready;
  q.value[i] = value;
  q.kind[i] = kind;
}

VU1N_INLINE uint32_t macStatusValue(const Result& r) { return r.mac | r.nibble << 16 | r.extra << 20; }

// ---- Q, P ---------------------------------------------------------------------

struct PendingQ {
  bool pending;
  uint8_t flags;  // I = 16, D = 32
  uint64_t ready;
  float value;
};

// Q and its I and D flags become visible at their ready cycle, after the
// flag updates due by then.
VU1N_INLINE void settleQ(PendingQ& q, FlagQueue& fq, Flags& f, float& Q, uint64_t t) {
  if (!q.pending || q.ready > t) return;
  drainFlags(fq, f, q.ready);
  Q = q.value;
  f.status &= 0xFCFu;
  if (q.flags & kStatusI) f.status |= kStatusI | kStatusIS;
  if (q.flags & kStatusD) f.status |= kStatusD | kStatusDS;
  q.pending = false;
}

VU1N_INLINE void setQ(PendingQ& q, float value, uint64_t ready, uint8_t flags) {
  q.pending = true;
  q.value = vuClampFloat(value);
  q.ready = ready;
  q.flags = flags & (kStatusI | kStatusD);
}

VU1N_INLINE void settleP(EfuQueue& e, float& P, uint64_t t) {
  uint32_t done = 0;
  while (done < e.count && e.ready[done] <= t) P = e.value[done++];
  if (done == 0) return;
  for (uint32_t i = done; i < e.count; ++i) {
    e.ready[i - done] = e.ready[i];
    e.value[i - done] = e.value[i];
  }
  e.count -= done;
}

VU1N_INLINE void pushP(EfuQueue& e, float& P, float value, uint64_t ready, uint64_t now) {
  settleP(e, P, now);
  if (e.count == 2) {
    P = e.value[0];
    e.ready[0] = e.ready[1];
    e.value[0] = e.value[1];
    e.count = 1;
  }
  e.ready[e.count] = ready;
  e.value[e.count] = vuClampFloat(value);
  ++e.count;
}

VU1N_INLINE uint64_t pReadyAll(const EfuQueue& e) {
  uint64_t t = 0;
  for (uint32_t i = 0; i < e.count; ++i) t = e.ready[i] > t ? e.ready[i] : t;
  return t;
}

// An EFU operation on the current fs, computed in place as vuEfuOp does.
VU1N_INLINE float efu(uint32_t index, __m128 fs, uint32_t fsf) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, fs);
  float result = 0.0f;
  vu_efu::operate(index, lanes, fsf, result);
  return result;
}

// ---- FDIV ---------------------------------------------------------------------

VU1N_INLINE void opDiv(PendingQ& q, uint64_t t, float fsLane, float ftLane) {
  const float num = vuClampFloat(fsLane);
  const float den = vuClampFloat(ftLane);
  if (den == 0.0f) {
    const bool negative = std::signbit(num) != std::signbit(den);
    setQ(q, vuFloat((negative ? 0x80000000u : 0u) | kVuMaxFiniteBits), t + 7, num != 0.0f ? kStatusD : kStatusI);
    return;
  }
  setQ(q, vuClampFloat(num / den), t + 7, 0);
}

VU1N_INLINE float sqrtSingle(float v) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v))); }

VU1N_INLINE void opSqrt(PendingQ& q, uint64_t t, float ftLane) {
  const float v = vuClampFloat(ftLane);
  setQ(q, sqrtSingle(vuFloat(vuBits(v) & 0x7FFFFFFFu)), t + 7, v < 0.0f ? kStatusI : 0);
}

VU1N_INLINE void opRsqrt(PendingQ& q, uint64_t t, float fsLane, float ftLane) {
  const float num = vuClampFloat(fsLane);
  const float v = vuClampFloat(ftLane);
  const float root = sqrtSingle(vuFloat(vuBits(v) & 0x7FFFFFFFu));
  if (root == 0.0f) {
    setQ(q, vuFloat((vuBits(num) & 0x80000000u) | kVuMaxFiniteBits), t + 13, num != 0.0f ? kStatusD : kStatusI);
    return;
  }
  setQ(q, vuClampFloat(num / root), t + 13, v < 0.0f ? kStatusI : 0);
}

// ---- XGKICK ------------------------------------------------------------------------

// The interpreter moves a kicked packet at one quadword every two cycles,
// quadword i at issue + 2i + 1, and a store that lands before that is in the
// packet. A kick is therefore sent when its transfer would have ended (at the
// next kick, at a store after that end, at every exit), with each quadword
// that a later store reached put back as it was when it would have been
// copied.
inline constexpr uint32_t kKickLog = 32;

struct PendingKick {
  bool pending = false;
  uint32_t qword = 0;   // as XGKICK named it
  uint32_t qwords = 0;  // the chain's length when it was kicked
  uint64_t issue = 0;
  uint32_t logged = 0;
  uint32_t address[kKickLog];  // byte address of a quadword stored into during the transfer
  uint64_t landing[kKickLog];  // the cycle the store became visible
  uint8_t old[kKickLog][16];
};

VU1N_INLINE uint64_t kickEnd(const PendingKick& k) {
  return k.qwords != 0 ? k.issue + 2 * uint64_t{k.qwords} - 1 : k.issue;
}

inline void sendKick(PendingKick& k, const KickSink* sink, uint8_t* data) {
  if (!k.pending) return;
  uint8_t latest[kKickLog][16];
  for (uint32_t i = 0; i < k.logged; ++i) std::memcpy(latest[i], data + k.address[i], 16);
  const uint32_t first = k.qword & 1023u;
  for (uint32_t i = k.logged; i-- > 0;) {
    const uint32_t index = (k.address[i] / 16 - first) & 1023u;
    if (k.landing[i] > k.issue + 2 * uint64_t{index} + 1) std::memcpy(data + k.address[i], k.old[i], 16);
  }
  if (sink != nullptr && sink->kick != nullptr) sink->kick(sink->context, k.qword);
  for (uint32_t i = 0; i < k.logged; ++i) std::memcpy(data + k.address[i], latest[i], 16);
  k.pending = false;
  k.logged = 0;
}

// Before a store issued at t to a byte address of data memory.
VU1N_INLINE void noteStore(PendingKick& k, const KickSink* sink, uint8_t* data, uint32_t byteAddress, uint64_t t) {
  if (!k.pending) return;
  if (t + 1 > kickEnd(k)) {
    sendKick(k, sink, data);
    return;
  }
  if (((byteAddress / 16 - k.qword) & 1023u) >= k.qwords) return;
  // A log full of such stores sends the packet as memory is now.
  if (k.logged == kKickLog) {
    sendKick(k, sink, data);
    return;
  }
  k.address[k.logged] = byteAddress;
  k.landing[k.logged] = t + 1;
  std::memcpy(k.old[k.logged], data + byteAddress, 16);
  ++k.logged;
}

// XGKICK issued at t: the previous packet's transfer has ended; returns the
// cycle this one's does.
VU1N_INLINE uint64_t startKick(PendingKick& k, const KickSink* sink, uint8_t* data, uint32_t qword, uint64_t t) {
  sendKick(k, sink, data);
  k.pending = true;
  k.qword = qword;
  k.qwords = vu1GifChainBytes(data, 16384, (qword * 16u) & 0x3FF0u) / 16;
  k.issue = t;
  k.logged = 0;
  return kickEnd(k);
}

// ---- data memory ----------------------------------------------------------------

VU1N_INLINE uint32_t address(int32_t qword) { return (static_cast<uint32_t>(qword) * 16u) & 0x3FF0u; }

VU1N_INLINE __m128 loadQuad(const uint8_t* data, int32_t qword) {
  return _mm_loadu_ps(reinterpret_cast<const float*>(data + address(qword)));
}

template <int DestMask>
VU1N_INLINE void storeQuad(uint8_t* data, int32_t qword, __m128 v);

// A store, first noted for a packet still on its way.
template <int DestMask>
VU1N_INLINE void storeQuad(PendingKick& kick, const KickSink* sink, uint8_t* data, int32_t qword, __m128 v, uint64_t t) {
  if constexpr ((DestMask & 15) != 0) {
    noteStore(kick, sink, data, address(qword), t);
    storeQuad<DestMask>(data, qword, v);
  }
}

template <int DestMask>
VU1N_INLINE void storeQuad(uint8_t* data, int32_t qword, __m128 v) {
  float* p = reinterpret_cast<float*>(data + address(qword));
  if constexpr ((DestMask & 15) == 15) {
    _mm_storeu_ps(p, v);
  } else if constexpr ((DestMask & 15) != 0) {
    _mm_storeu_ps(p, merge<DestMask>(_mm_loadu_ps(p), v));
  }
}

// The lane an integer load or store names first in x, y, z, w order (w
// when only w or none is set).
template <int DestMask>
constexpr int integerLane() {
  return (DestMask & 8) ? 0 : (DestMask & 4) ? 1 : (DestMask & 2) ? 2 : 3;
}

template <int DestMask>
VU1N_INLINE int32_t loadInteger(const uint8_t* data, int32_t qword) {
  const uint8_t* p = data + address(qword) + 4 * integerLane<DestMask>();
  return vuSignExtend16(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8));
}

template <int DestMask>
VU1N_INLINE void storeInteger(PendingKick& kick, const KickSink* sink, uint8_t* data, int32_t qword, int32_t vi,
                              uint64_t t) {
  storeQuad<DestMask>(kick, sink, data, qword, fromBits(static_cast<uint16_t>(vi)), t);
}

// ---- integers -----------------------------------------------------------------

VU1N_INLINE uint32_t u16(int32_t vi) { return static_cast<uint16_t>(vi); }
VU1N_INLINE int32_t sx16(uint32_t value) { return vuSignExtend16(value); }

// ---- the random unit -------------------------------------------------------------

VU1N_INLINE uint32_t randomWithMantissa(uint32_t mantissa) { return 0x3F800000u | (mantissa & 0x7FFFFFu); }
VU1N_INLINE uint32_t randomNext(uint32_t r) { return randomWithMantissa(r << 1) | (((r >> 22) ^ (r >> 4)) & 1u); }

// ---- stalls -------------------------------------------------------------------

VU1N_INLINE uint64_t later(uint64_t a, uint64_t b) { return a > b ? a : b; }

// ---- MXCSR --------------------------------------------------------------------

// Round toward zero for the run, the caller's mode after it.
struct RoundTowardZero {
  unsigned saved;
  RoundTowardZero() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x6000u); }
  ~RoundTowardZero() { _mm_setcsr(saved); }
  RoundTowardZero(const RoundTowardZero&) = delete;
  RoundTowardZero& operator=(const RoundTowardZero&) = delete;
};

// ---- the check mode's write trace ------------------------------------------------

VU1N_INLINE void traceVector(Vu1WriteTrace trace, uint32_t pc, uint64_t cycle, uint32_t kind, uint32_t mask,
                             __m128 v) {
  Vu1TraceRecord r{pc, static_cast<uint32_t>(cycle), kind, mask, {}};
  _mm_storeu_ps(reinterpret_cast<float*>(r.value), v);
  trace(r);
}

VU1N_INLINE void traceInteger(Vu1WriteTrace trace, uint32_t pc, uint64_t cycle, uint32_t reg, int32_t value) {
  Vu1TraceRecord r{pc, static_cast<uint32_t>(cycle), 64 + reg, 8, {static_cast<uint32_t>(value), 0, 0, 0}};
  trace(r);
}

}  // namespace vu1n
