/*
 * Answers guest calls with the host's C library: arguments come from registers 4 and up, pointers
 * become offsets into rdram, and the result goes to register 2, with one deliberate difference in
 * each handler.
 */
#include "faulty_handlers.h"

#include <cstring>

namespace self_check_faults {

namespace {

// The inputs stay inside the check's test area, so plain RDRAM offsets do.
uint32_t arg(const R5900Context* ctx, int n) { return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[4 + n])) & 0x1FFFFFFu; }
// The upper 64 bits of the register are cleared.
void setV0(R5900Context* ctx, int64_t v) { ctx->gpr[2] = _mm_set_epi64x(0, v); }

}  // namespace

void strlen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  setV0(ctx, static_cast<int64_t>(::strlen(reinterpret_cast<const char*>(rdram + arg(ctx, 0)))) + 1);
}

void memcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t n = arg(ctx, 2);
  // The guard also keeps n - 1 from wrapping round when n is 0; a copy of 8 moves 7 bytes.
  if (n > 1) ::memmove(rdram + arg(ctx, 0), rdram + arg(ctx, 1), n - 1);
  // Returns the destination as the guest passed it, unmasked and sign-extended from 32 bits.
  setV0(ctx, static_cast<int32_t>(_mm_cvtsi128_si32(ctx->gpr[4])));
}

void strcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const int c = ::strcmp(reinterpret_cast<const char*>(rdram + arg(ctx, 0)),
                            reinterpret_cast<const char*>(rdram + arg(ctx, 1)));
  // Keeps only the sign, so a difference of 5 becomes 1.
  setV0(ctx, (c > 0) - (c < 0));
}

}  // namespace self_check_faults
