// Register helpers written the way generated code treats the R5900 register
// model: a 32-bit result is sign-extended into doubleword 0, doubleword 1
// stays, and r0 is never written.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

namespace guest_shape {

enum Reg : int {
  zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t9 = 25, s0 = 16, s1 = 17, s6 = 22, s7 = 23,
  gp = 28, sp = 29, ra = 31,
};

inline int64_t gpr64(const R5900Context* c, int r) { return _mm_extract_epi64(c->gpr[r], 0); }
inline uint32_t gpr32(const R5900Context* c, int r) { return static_cast<uint32_t>(gpr64(c, r)); }

inline void setGpr64(R5900Context* c, int r, int64_t v) {
  if (r != 0) c->gpr[r] = _mm_insert_epi64(c->gpr[r], v, 0);
}
inline void setGpr32(R5900Context* c, int r, uint32_t v) {
  setGpr64(c, r, static_cast<int64_t>(static_cast<int32_t>(v)));
}

// ADDIU and ADDU: 32-bit sums, sign-extended.
inline void addiu(R5900Context* c, int rt, int rs, int16_t imm) { setGpr32(c, rt, gpr32(c, rs) + int32_t(imm)); }
inline void addu(R5900Context* c, int rd, int rs, int rt) { setGpr32(c, rd, gpr32(c, rs) + gpr32(c, rt)); }

// LW and SW through the fast path, or the runtime's slow path for device
// windows; pc is stored first since the slow path can raise an exception.
inline void lw(uint8_t* rdram, R5900Context* c, PS2Runtime* rt, uint32_t pc, int rt_, int base, int16_t off) {
  const uint32_t address = gpr32(c, base) + int32_t(off);
  if (!isSpecialAddress(address)) {
    setGpr32(c, rt_, rdramRead32(rdram, address));
  } else {
    c->pc = pc;
    setGpr32(c, rt_, ee_runtime::slowRead32(rt, rdram, c, address));
  }
}
inline void sw(uint8_t* rdram, R5900Context* c, PS2Runtime* rt, uint32_t pc, int rt_, int base, int16_t off) {
  const uint32_t address = gpr32(c, base) + int32_t(off);
  if (!isSpecialAddress(address)) {
    rdramWrite32(rdram, address, gpr32(c, rt_));
  } else {
    c->pc = pc;
    ee_runtime::slowWrite32(rt, rdram, c, address, gpr32(c, rt_));
  }
}

}  // namespace guest_shape
