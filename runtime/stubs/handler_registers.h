// How the library replacements read their arguments and leave their results.
//
// Arguments arrive in a0-a3, then t0-t3 (general registers 4-11); a handler
// takes the low 32 bits of each, or the low 64 bits where a value is 64 bits
// wide. Each handler family writes its result one of two ways, as the guest
// library it replaces did:
//  - setV0Whole / setV1Whole replace the whole 128-bit register: the value
//    sign-extended into the low 64 bits, the upper 64 bits zero, so nothing of
//    an earlier 128-bit value survives the call;
//  - setV0Low64 replaces only the low 64 bits and keeps the upper half (the
//    CRI file calls do this).
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

namespace ps2_stubs {

inline constexpr int kGprV0 = 2;
inline constexpr int kGprV1 = 3;
inline constexpr int kGprA0 = 4;
inline constexpr int kGprSp = 29;
inline constexpr int kGprRa = 31;

// Argument n: 0..3 are a0..a3, 4..7 are t0..t3.
inline uint32_t argU32(const R5900Context* ctx, int n) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[kGprA0 + n]));
}
inline uint64_t argU64(const R5900Context* ctx, int n) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(ctx->gpr[kGprA0 + n]));
}

inline uint32_t stackPointer(const R5900Context* ctx) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[kGprSp]));
}
inline uint32_t returnAddress(const R5900Context* ctx) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[kGprRa]));
}

inline void setV0Whole(R5900Context* ctx, int64_t value) { ctx->gpr[kGprV0] = _mm_set_epi64x(0, value); }
inline void setV1Whole(R5900Context* ctx, int64_t value) { ctx->gpr[kGprV1] = _mm_set_epi64x(0, value); }
inline void setV0Low64(R5900Context* ctx, int64_t value) {
  ctx->gpr[kGprV0] = _mm_insert_epi64(ctx->gpr[kGprV0], value, 0);
}

// The C functions that return their destination hand back a0 as it came in,
// all 128 bits of it.
inline void returnA0(R5900Context* ctx) { ctx->gpr[kGprV0] = ctx->gpr[kGprA0]; }

}  // namespace ps2_stubs
