// The small C runtime replacements: the reentrant heap functions on the guest
// heap, single-byte mbtowc, signed 64-bit division, and the handlers that
// answer a library function with a constant.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_stubs {

inline constexpr uint32_t kGuestHeapAlignment = 16;

// _malloc_r(reent, size), _calloc_r(reent, count, size),
// _realloc_r(reent, address, size), _free_r(reent, address). Blocks are
// 16-byte aligned; failures give 0. _free_r leaves v0 as it was.
void malloc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void calloc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void realloc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void free_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// _mbtowc_r(reent, wide, source, n) for a single-byte character set.
void mbtowc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Signed 64-bit a0 / a1, truncated: v0 = quotient, v1 = its high word.
// Division by zero gives 0; INT64_MIN / -1 gives INT64_MIN.
void divide64(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void returnZero(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void returnOne(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padReturnTwo(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padReturn0x200(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
