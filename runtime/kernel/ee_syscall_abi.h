// How kernel syscall handlers read their arguments and answer: arguments in
// the low words of a0 to a3, then t0 and t1; the result in the low 64 bits
// of v0, sign-extended from 32 bits, with the upper 64 bits cleared.
#pragma once

#include <cstdint>

#include "context_words.h"
#include "ee_kernel.h"
#include "ps2_runtime.h"

namespace ee_syscall_abi {

inline constexpr int kT0 = 8;

// Argument n: 0..3 are a0..a3, 4 and 5 are t0 and t1.
inline uint32_t arg(const R5900Context* ctx, int n) { return gprLow32(*ctx, n < 4 ? ee_reg::kA0 + n : kT0 + n - 4); }
inline int32_t signedArg(const R5900Context* ctx, int n) { return static_cast<int32_t>(arg(ctx, n)); }
inline uint64_t arg64(const R5900Context* ctx, int n) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(ctx->gpr[n < 4 ? ee_reg::kA0 + n : kT0 + n - 4]));
}

inline void setResult(R5900Context* ctx, int32_t value) {
  setGprResult64(*ctx, ee_reg::kV0, static_cast<uint64_t>(static_cast<int64_t>(value)));
}
inline void setResultWord(R5900Context* ctx, uint32_t value) { setResult(ctx, static_cast<int32_t>(value)); }

// The low 64 bits of GPR n, keeping its upper 64; GPR 0 stays zero.
inline void setGuestGpr64(R5900Context& ctx, int n, uint64_t value) {
  if (n == 0) return;
  const int64_t high = _mm_extract_epi64(ctx.gpr[n], 1);
  ctx.gpr[n] = _mm_set_epi64x(high, static_cast<int64_t>(value));
}

// The kernel's scheduler behind a handler's runtime, synchronised with the
// calling context (booted on first use, a thread current); null when the
// runtime has no kernel, after answering -1.
inline EeScheduler* enterKernel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = runtime != nullptr ? eeKernelScheduler(*runtime) : nullptr;
  if (s == nullptr) {
    setResult(ctx, -1);
    return nullptr;
  }
  s->syscallEntrySync(rdram, ctx);
  return s;
}

inline uint8_t* scratchpadOf(PS2Runtime* runtime) {
  return runtime != nullptr ? runtime->memory().scratchpad() : nullptr;
}

}  // namespace ee_syscall_abi
