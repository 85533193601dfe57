// Register conventions of native handlers: arguments come from a0-a3, then
// t0-t3; results go to v0. Two ways of writing a result exist in the guest
// libraries we replace, and each handler family says which one it uses.
#pragma once

#include <cstdint>
#include <string>

#include "ps2_recompiled.h"

namespace ps2_stubs {

inline constexpr int kRegV0 = 2;
inline constexpr int kRegA0 = 4;
inline constexpr int kRegRa = 31;

// Argument n (0..7 = a0..a3, t0..t3) as its low 32 bits.
inline uint32_t argWord(const R5900Context* ctx, int n) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[kRegA0 + n]));
}

inline uint32_t returnAddress(const R5900Context* ctx) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[kRegRa]));
}

// v0 = the value sign-extended to 64 bits, bits 64..127 cleared.
inline void setReturnWhole(R5900Context* ctx, int64_t value) {
  ctx->gpr[kRegV0] = _mm_set_epi64x(0, value);
}

// v0's low 64 bits = the value sign-extended; bits 64..127 keep what they held.
inline void setReturnLow64(R5900Context* ctx, int64_t value) {
  ctx->gpr[kRegV0] = _mm_insert_epi64(ctx->gpr[kRegV0], value, 0);
}

// The NUL-terminated string at RDRAM offset (address & 0x1FFFFFF), at most
// maxBytes long; it also ends at the end of RDRAM. Empty without RDRAM.
std::string readMaskedRdramString(const uint8_t* rdram, uint32_t address, size_t maxBytes);

// The NUL-terminated string at a guest address, at most maxBytes long, read
// through the checked span: it ends early where guest memory ends or stops
// being RDRAM or the scratchpad.
std::string readCheckedGuestString(const uint8_t* rdram, uint32_t address, size_t maxBytes);

// Copies bytes to RDRAM offset (address & 0x1FFFFFF), cut at the end of
// RDRAM. Returns how many were written.
size_t writeMaskedRdramBytes(uint8_t* rdram, uint32_t address, const void* bytes, size_t count);

}  // namespace ps2_stubs
