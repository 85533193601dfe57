// Reading and writing the general registers of a context as the runtime's
// reports and handlers see them.
#pragma once

#include <cstdint>
#include <cstring>

#include "ps2_recompiled.h"

namespace ee_reg {
inline constexpr int kV0 = 2;
inline constexpr int kV1 = 3;
inline constexpr int kA0 = 4;
inline constexpr int kA1 = 5;
inline constexpr int kA2 = 6;
inline constexpr int kA3 = 7;
inline constexpr int kS0 = 16;
inline constexpr int kS1 = 17;
inline constexpr int kGp = 28;
inline constexpr int kSp = 29;
inline constexpr int kRa = 31;
}  // namespace ee_reg

inline uint32_t gprLow32(const R5900Context& ctx, int r) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx.gpr[r]));
}

// A result written the way handlers write v0: the whole 128-bit register,
// bits 64 to 127 zero.
inline void setGprResult64(R5900Context& ctx, int r, uint64_t value) {
  ctx.gpr[r] = _mm_set_epi64x(0, static_cast<int64_t>(value));
}
