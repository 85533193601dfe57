// Lane helpers of the integer and multimedia translation: the 128-bit funnel
// shift of QFSRV, the byte pack of PPACB, the register accessors that the
// very large functions (compiled without optimisation) call instead of
// inline code, and the SSE forms of the multimedia lane operations and of
// the divisions (below).
//
// A general register is 16 bytes, doubleword 0 (the MIPS register) first,
// little-endian; the helpers take plain pointers to those bytes so they work
// on the context's registers and on temporaries alike.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

inline __m128i mmiLoad128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// QFSRV: the low 128 bits of the 256-bit value rs:rt (rs in the upper half)
// shifted right by n bits. n = 0 gives rt, 128..255 give rs >> (n - 128),
// anything above 255 gives 0.
[[gnu::noinline]] inline __m128i mmiQfsrv(const void* rs, const void* rt, uint32_t n) {
  if (n == 0) return mmiLoad128(rt);
  if (n > 255) return _mm_setzero_si128();
  unsigned __int128 hi;
  unsigned __int128 lo;
  std::memcpy(&hi, rs, 16);
  std::memcpy(&lo, rt, 16);
  unsigned __int128 r;
  if (n < 128) {
    r = (lo >> n) | (hi << (128 - n));
  } else {
    r = hi >> (n - 128);
  }
  __m128i out;
  std::memcpy(&out, &r, 16);
  return out;
}

// PPACB: bytes 0..7 are the even bytes B0, B2, ... B14 of rt, bytes 8..15
// the even bytes of rs.
inline __m128i mmiPpacb(const void* rs, const void* rt) {
  const __m128i even = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i t = _mm_shuffle_epi8(mmiLoad128(rt), even);
  const __m128i s = _mm_shuffle_epi8(mmiLoad128(rs), even);
  return _mm_unpacklo_epi64(t, s);
}

// Word (index & 3) of a 128-bit register, signed.
inline int32_t gprLane32(const void* reg, int index) {
  int32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(reg) + 4 * (index & 3), 4);
  return v;
}

// Doubleword (index & 1) of a 128-bit register, signed.
inline int64_t gprHalf64(const void* reg, int index) {
  int64_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(reg) + 8 * (index & 1), 8);
  return v;
}

// The accessors on the context reach its general registers through the
// `gpr` member (32 registers of 16 bytes from its first element), so they
// need nothing else of the context's definition.

// Doubleword 0 of GPR n := doubleword 0 of `value`; doubleword 1 is kept.
// r0 (and any number above 31) is never written.
template <class Context>
inline void gprSetLow64(Context* ctx, uint32_t n, const void* value) {
  if (n == 0 || n > 31) return;
  std::memcpy(reinterpret_cast<unsigned char*>(&ctx->gpr[0]) + 16 * n, value, 8);
}

// Word 0 of GPR n; 0 for r0 and for numbers above 31.
template <class Context>
inline uint32_t gprReadU32(const Context* ctx, uint32_t n) {
  if (n == 0 || n > 31) return 0;
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&ctx->gpr[0]) + 16 * n, 4);
  return v;
}

// ---------------------------------------------------------------------------
// Multimedia (MMI) lane operations on whole 128-bit values.
//
// Operands are passed in instruction order: (rs, rt) for the two-source
// forms, rt alone for the one-source forms, (rt, rs) for the variable word
// shifts whose assembler form is "psllvw rd, rt, rs". The 128-bit HI and LO
// are HI (doubleword 0) with HI1 (doubleword 1), likewise LO with LO1; the
// forms that write them take both by reference and return rd. Everything is
// forced inline so that the functions compiled without optimisation run the
// same instruction sequences as the optimised ones, without calls.
#define EE_MMI_INLINE [[gnu::always_inline]] inline

// Signed saturating word add and subtract: an overflow leaves the sign of
// the operand that could not be represented, so the clamp is INT32_MAX for a
// positive and INT32_MIN for a negative first operand.
EE_MMI_INLINE __m128i mmiPaddsw(__m128i s, __m128i t) {
  const __m128i r = _mm_add_epi32(s, t);
  const __m128i overflow = _mm_and_si128(_mm_xor_si128(s, r), _mm_xor_si128(t, r));
  const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(s, 31), _mm_set1_epi32(0x7FFFFFFF));
  return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(r), _mm_castsi128_ps(clamp), _mm_castsi128_ps(overflow)));
}
EE_MMI_INLINE __m128i mmiPsubsw(__m128i s, __m128i t) {
  const __m128i r = _mm_sub_epi32(s, t);
  const __m128i overflow = _mm_and_si128(_mm_xor_si128(s, t), _mm_xor_si128(s, r));
  const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(s, 31), _mm_set1_epi32(0x7FFFFFFF));
  return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(r), _mm_castsi128_ps(clamp), _mm_castsi128_ps(overflow)));
}
// Unsigned saturating words: s + min(t, ~s) never carries and reaches
// 0xFFFFFFFF exactly when the true sum does; max(s, t) - t is 0 when t > s.
EE_MMI_INLINE __m128i mmiPadduw(__m128i s, __m128i t) {
  return _mm_add_epi32(s, _mm_min_epu32(t, _mm_xor_si128(s, _mm_set1_epi32(-1))));
}
EE_MMI_INLINE __m128i mmiPsubuw(__m128i s, __m128i t) { return _mm_sub_epi32(_mm_max_epu32(s, t), t); }

// Absolute values with the most negative lane saturated to the most
// positive (the plain absolute value would leave it negative).
EE_MMI_INLINE __m128i mmiPabsw(__m128i t) { return _mm_min_epu32(_mm_abs_epi32(t), _mm_set1_epi32(0x7FFFFFFF)); }
EE_MMI_INLINE __m128i mmiPabsh(__m128i t) { return _mm_min_epu16(_mm_abs_epi16(t), _mm_set1_epi16(0x7FFF)); }

// PADSBH: halfwords 0-3 are rs - rt, halfwords 4-7 rs + rt.
EE_MMI_INLINE __m128i mmiPadsbh(__m128i s, __m128i t) {
  return _mm_blend_epi16(_mm_sub_epi16(s, t), _mm_add_epi16(s, t), 0xF0);
}

EE_MMI_INLINE __m128i mmiPnor(__m128i s, __m128i t) { return _mm_xor_si128(_mm_or_si128(s, t), _mm_set1_epi32(-1)); }

// Packs: the even lanes of rt fill the low half, those of rs the high half.
EE_MMI_INLINE __m128i mmiPpacw(__m128i s, __m128i t) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(t), _mm_castsi128_ps(s), _MM_SHUFFLE(2, 0, 2, 0)));
}
EE_MMI_INLINE __m128i mmiPpach(__m128i s, __m128i t) {
  const __m128i low = _mm_set1_epi32(0xFFFF);  // masked lanes never saturate in the pack
  return _mm_packus_epi32(_mm_and_si128(t, low), _mm_and_si128(s, low));
}
EE_MMI_INLINE __m128i mmiPpacb(__m128i s, __m128i t) {
  const __m128i low = _mm_set1_epi16(0xFF);
  return _mm_packus_epi16(_mm_and_si128(t, low), _mm_and_si128(s, low));
}

// PEXT5 / PPAC5: each word's 1-5-5-5 halfword to four bytes (the 5-bit
// fields to bits 3-7 of bytes 0-2, the top bit to bit 7 of byte 3) and back.
EE_MMI_INLINE __m128i mmiPext5(__m128i t) {
  const __m128i r = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x1F)), 3);
  const __m128i g = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x3E0)), 6);
  const __m128i b = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x7C00)), 9);
  const __m128i a = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x8000)), 16);
  return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a));
}
EE_MMI_INLINE __m128i mmiPpac5(__m128i t) {
  const __m128i r = _mm_and_si128(_mm_srli_epi32(t, 3), _mm_set1_epi32(0x1F));
  const __m128i g = _mm_and_si128(_mm_srli_epi32(t, 6), _mm_set1_epi32(0x3E0));
  const __m128i b = _mm_and_si128(_mm_srli_epi32(t, 9), _mm_set1_epi32(0x7C00));
  const __m128i a = _mm_and_si128(_mm_srli_epi32(t, 16), _mm_set1_epi32(0x8000));
  return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a));
}

// Interleaves: PINTH pairs the low halfwords of rt with the high ones of rs,
// PINTEH the even halfwords of rt with the even ones of rs.
EE_MMI_INLINE __m128i mmiPinth(__m128i s, __m128i t) { return _mm_unpacklo_epi16(t, _mm_srli_si128(s, 8)); }
EE_MMI_INLINE __m128i mmiPinteh(__m128i s, __m128i t) { return _mm_blend_epi16(t, _mm_slli_epi32(s, 16), 0xAA); }

// Lane shuffles within each doubleword (halfwords) or the register (words).
EE_MMI_INLINE __m128i mmiPcpyh(__m128i t) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0), 0); }
EE_MMI_INLINE __m128i mmiPexeh(__m128i t) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}
EE_MMI_INLINE __m128i mmiPrevh(__m128i t) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
}
EE_MMI_INLINE __m128i mmiPexch(__m128i t) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}
EE_MMI_INLINE __m128i mmiPexew(__m128i t) { return _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 0, 1, 2)); }
EE_MMI_INLINE __m128i mmiProt3w(__m128i t) { return _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 0, 2, 1)); }
EE_MMI_INLINE __m128i mmiPexcw(__m128i t) { return _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 1, 2, 0)); }

// PLZCW on doubleword 0: per word, the number of leading bits equal to the
// sign bit, less one (0 and -1 give 31).
EE_MMI_INLINE uint64_t mmiPlzcw(uint64_t s) {
  auto count = [](uint32_t w) -> uint64_t {
    const uint32_t n = w ^ static_cast<uint32_t>(static_cast<int32_t>(w) >> 31);  // top bit now 0
    return static_cast<uint64_t>(__builtin_clz((n << 1) | 1u));
  };
  return count(static_cast<uint32_t>(s)) | (count(static_cast<uint32_t>(s >> 32)) << 32);
}

// Variable word shifts on words 0 and 2 of rt by the low five bits of the
// same words of rs; each 32-bit result is sign-extended into its doubleword.
EE_MMI_INLINE __m128i mmiPsllvw(__m128i t, __m128i s) {
  const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(t)), b = static_cast<uint32_t>(_mm_extract_epi32(t, 2));
  const uint32_t n0 = static_cast<uint32_t>(_mm_cvtsi128_si32(s)) & 31u, n1 = static_cast<uint32_t>(_mm_extract_epi32(s, 2)) & 31u;
  return _mm_set_epi64x(static_cast<int32_t>(b << n1), static_cast<int32_t>(a << n0));
}
EE_MMI_INLINE __m128i mmiPsrlvw(__m128i t, __m128i s) {
  const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(t)), b = static_cast<uint32_t>(_mm_extract_epi32(t, 2));
  const uint32_t n0 = static_cast<uint32_t>(_mm_cvtsi128_si32(s)) & 31u, n1 = static_cast<uint32_t>(_mm_extract_epi32(s, 2)) & 31u;
  return _mm_set_epi64x(static_cast<int32_t>(b >> n1), static_cast<int32_t>(a >> n0));
}
EE_MMI_INLINE __m128i mmiPsravw(__m128i t, __m128i s) {
  const int32_t a = _mm_cvtsi128_si32(t), b = _mm_extract_epi32(t, 2);
  const uint32_t n0 = static_cast<uint32_t>(_mm_cvtsi128_si32(s)) & 31u, n1 = static_cast<uint32_t>(_mm_extract_epi32(s, 2)) & 31u;
  return _mm_set_epi64x(b >> n1, a >> n0);
}

// ---- the 128-bit HI and LO ------------------------------------------------

// Words {LO.W0, HI.W0, LO.W2, HI.W2}: PMFHL.LW, and the rd of the halfword
// multiply-adds; .UW takes the odd words.
EE_MMI_INLINE __m128i mmiPmfhlLw(__m128i hi, __m128i lo) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(lo, hi), _mm_unpackhi_epi32(lo, hi));
}
EE_MMI_INLINE __m128i mmiPmfhlUw(__m128i hi, __m128i lo) {
  return _mm_unpackhi_epi64(_mm_unpacklo_epi32(lo, hi), _mm_unpackhi_epi32(lo, hi));
}
// Halfwords {LO.H0, LO.H2, HI.H0, HI.H2, LO.H4, LO.H6, HI.H4, HI.H6}.
EE_MMI_INLINE __m128i mmiPmfhlLh(__m128i hi, __m128i lo) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  return _mm_shuffle_epi32(_mm_packus_epi32(_mm_and_si128(lo, low), _mm_and_si128(hi, low)), _MM_SHUFFLE(3, 1, 2, 0));
}
// Every word of LO and HI saturated to a signed halfword, in the order of .LW.
EE_MMI_INLINE __m128i mmiPmfhlSh(__m128i hi, __m128i lo) {
  return _mm_shuffle_epi32(_mm_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
}
// Doubleword i := the 64-bit value HI.W(2i):LO.W(2i) saturated to a signed
// word and sign-extended.
EE_MMI_INLINE __m128i mmiPmfhlSlw(__m128i hi, __m128i lo) {
  auto clamp = [](uint64_t h, uint64_t l) -> int64_t {
    const int64_t v = static_cast<int64_t>((h << 32) | (l & 0xFFFFFFFFu));
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
  };
  const uint64_t h0 = static_cast<uint64_t>(_mm_cvtsi128_si64(hi)), h1 = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
  const uint64_t l0 = static_cast<uint64_t>(_mm_cvtsi128_si64(lo)), l1 = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
  return _mm_set_epi64x(clamp(h1, l1), clamp(h0, l0));
}
// PMTHL.LW: LO.W0, HI.W0, LO.W2, HI.W2 := rs.W0 ... rs.W3; the odd words stay.
EE_MMI_INLINE void mmiPmthlLw(__m128i s, __m128i& hi, __m128i& lo) {
  lo = _mm_blend_epi16(lo, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 2, 0, 0)), 0x33);
  hi = _mm_blend_epi16(hi, _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 1, 1)), 0x33);
}

// The word-pair products (words 0 and 2) as 64-bit sums: LO and HI get the
// low and high words of each sign-extended, rd the whole 64-bit values.
EE_MMI_INLINE __m128i mmiWordPairResult(__m128i sum, __m128i& hi, __m128i& lo) {
  lo = _mm_cvtepi32_epi64(_mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 1, 2, 0)));
  hi = _mm_cvtepi32_epi64(_mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 0, 3, 1)));
  return sum;
}
// The accumulator of the word-pair multiply-adds: HI.W(2i):LO.W(2i).
EE_MMI_INLINE __m128i mmiWordPairAccumulator(__m128i hi, __m128i lo) { return mmiPmfhlLw(hi, lo); }

EE_MMI_INLINE __m128i mmiPmultw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  return mmiWordPairResult(_mm_mul_epi32(s, t), hi, lo);
}
EE_MMI_INLINE __m128i mmiPmultuw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  return mmiWordPairResult(_mm_mul_epu32(s, t), hi, lo);
}
EE_MMI_INLINE __m128i mmiPmaddw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  return mmiWordPairResult(_mm_add_epi64(mmiWordPairAccumulator(hi, lo), _mm_mul_epi32(s, t)), hi, lo);
}
EE_MMI_INLINE __m128i mmiPmadduw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  return mmiWordPairResult(_mm_add_epi64(mmiWordPairAccumulator(hi, lo), _mm_mul_epu32(s, t)), hi, lo);
}
EE_MMI_INLINE __m128i mmiPmsubw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  return mmiWordPairResult(_mm_sub_epi64(mmiWordPairAccumulator(hi, lo), _mm_mul_epi32(s, t)), hi, lo);
}

// The eight signed halfword products: words {p0, p1, p2, p3} and {p4 ... p7}.
EE_MMI_INLINE void mmiHalfProducts(__m128i s, __m128i t, __m128i& p03, __m128i& p47) {
  const __m128i low = _mm_mullo_epi16(s, t), high = _mm_mulhi_epi16(s, t);
  p03 = _mm_unpacklo_epi16(low, high);
  p47 = _mm_unpackhi_epi16(low, high);
}
// Halfword products by HI/LO word: LO gets p0, p1, p4, p5 and HI p2, p3,
// p6, p7; rd is {LO.W0, HI.W0, LO.W2, HI.W2} afterwards.
EE_MMI_INLINE __m128i mmiPmulth(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  __m128i p03, p47;
  mmiHalfProducts(s, t, p03, p47);
  lo = _mm_unpacklo_epi64(p03, p47);
  hi = _mm_unpackhi_epi64(p03, p47);
  return mmiPmfhlLw(hi, lo);
}
EE_MMI_INLINE __m128i mmiPmaddh(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  __m128i p03, p47;
  mmiHalfProducts(s, t, p03, p47);
  lo = _mm_add_epi32(lo, _mm_unpacklo_epi64(p03, p47));
  hi = _mm_add_epi32(hi, _mm_unpackhi_epi64(p03, p47));
  return mmiPmfhlLw(hi, lo);
}
EE_MMI_INLINE __m128i mmiPmsubh(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  __m128i p03, p47;
  mmiHalfProducts(s, t, p03, p47);
  lo = _mm_sub_epi32(lo, _mm_unpacklo_epi64(p03, p47));
  hi = _mm_sub_epi32(hi, _mm_unpackhi_epi64(p03, p47));
  return mmiPmfhlLw(hi, lo);
}
// Horizontal forms: word k of rd := p(2k+1) + p(2k) (PHMADH) or p(2k+1) -
// p(2k) (PHMSBH), wrapping. rd's words go to LO.W0, HI.W0, LO.W2, HI.W2;
// the odd words of LO and HI get the odd product of the same pair, p1, p3,
// p5, p7 (PHMADH), or its complement (PHMSBH).
EE_MMI_INLINE __m128i mmiHorizontalResult(__m128i r, __m128i odd, __m128i& hi, __m128i& lo) {
  const __m128i low = _mm_unpacklo_epi32(r, odd), high = _mm_unpackhi_epi32(r, odd);
  lo = _mm_unpacklo_epi64(low, high);
  hi = _mm_unpackhi_epi64(low, high);
  return r;
}
// The odd products {p1, p3, p5, p7} and the even ones {p0, p2, p4, p6}.
EE_MMI_INLINE __m128i mmiOddProducts(__m128i p03, __m128i p47) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(p03), _mm_castsi128_ps(p47), _MM_SHUFFLE(3, 1, 3, 1)));
}
EE_MMI_INLINE __m128i mmiEvenProducts(__m128i p03, __m128i p47) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(p03), _mm_castsi128_ps(p47), _MM_SHUFFLE(2, 0, 2, 0)));
}
EE_MMI_INLINE __m128i mmiPhmadh(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  __m128i p03, p47;
  mmiHalfProducts(s, t, p03, p47);
  return mmiHorizontalResult(_mm_madd_epi16(s, t), mmiOddProducts(p03, p47), hi, lo);
}
EE_MMI_INLINE __m128i mmiPhmsbh(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  __m128i p03, p47;
  mmiHalfProducts(s, t, p03, p47);
  const __m128i odd = mmiOddProducts(p03, p47);
  return mmiHorizontalResult(_mm_sub_epi32(odd, mmiEvenProducts(p03, p47)), _mm_xor_si128(odd, _mm_set1_epi32(-1)), hi,
                             lo);
}

// Divisions with the R5900's results where the host would trap: a zero
// divisor gives the quotient 1 for a negative and -1 for any other dividend
// and the dividend as remainder; INT32_MIN / -1 gives INT32_MIN remainder 0.
EE_MMI_INLINE void eeDivide32(int32_t n, int32_t d, int32_t& q, int32_t& r) {
  if (d == 0) {
    q = n < 0 ? 1 : -1;
    r = n;
  } else if (n == INT32_MIN && d == -1) {
    q = INT32_MIN;
    r = 0;
  } else {
    q = n / d;
    r = n % d;
  }
}
// Unsigned: a zero divisor gives the quotient 0xFFFFFFFF and the dividend.
EE_MMI_INLINE void eeDivide32u(uint32_t n, uint32_t d, uint32_t& q, uint32_t& r) {
  if (d == 0) {
    q = 0xFFFFFFFFu;
    r = n;
  } else {
    q = n / d;
    r = n % d;
  }
}
// PDIVW / PDIVUW: words 0 and 2 of rs by those of rt; each quotient and
// remainder sign-extended into its doubleword of LO and HI.
EE_MMI_INLINE void mmiPdivw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  int32_t q0, r0, q1, r1;
  eeDivide32(_mm_cvtsi128_si32(s), _mm_cvtsi128_si32(t), q0, r0);
  eeDivide32(_mm_extract_epi32(s, 2), _mm_extract_epi32(t, 2), q1, r1);
  lo = _mm_set_epi64x(q1, q0);
  hi = _mm_set_epi64x(r1, r0);
}
EE_MMI_INLINE void mmiPdivuw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  uint32_t q0, r0, q1, r1;
  eeDivide32u(static_cast<uint32_t>(_mm_cvtsi128_si32(s)), static_cast<uint32_t>(_mm_cvtsi128_si32(t)), q0, r0);
  eeDivide32u(static_cast<uint32_t>(_mm_extract_epi32(s, 2)), static_cast<uint32_t>(_mm_extract_epi32(t, 2)), q1, r1);
  lo = _mm_set_epi64x(static_cast<int32_t>(q1), static_cast<int32_t>(q0));
  hi = _mm_set_epi64x(static_cast<int32_t>(r1), static_cast<int32_t>(r0));
}
// PDIVBW: every word of rs by halfword 0 of rt (signed); quotients to the
// words of LO, remainders to the words of HI.
EE_MMI_INLINE void mmiPdivbw(__m128i s, __m128i t, __m128i& hi, __m128i& lo) {
  const int32_t d = static_cast<int16_t>(_mm_extract_epi16(t, 0));
  alignas(16) int32_t n[4], q[4], r[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(n), s);
  for (int i = 0; i < 4; ++i) eeDivide32(n[i], d, q[i], r[i]);
  lo = _mm_load_si128(reinterpret_cast<const __m128i*>(q));
  hi = _mm_load_si128(reinterpret_cast<const __m128i*>(r));
}

#undef EE_MMI_INLINE
