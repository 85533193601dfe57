// Lane helpers of the integer and multimedia translation: the 128-bit funnel
// shift of QFSRV, the byte pack of PPACB, and the register accessors that
// the very large functions (compiled without optimisation) call instead of
// inline code.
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
