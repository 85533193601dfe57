/*
 * Each handler reads its arguments from the guest registers and puts its answer in v0, with v1
 * used only by the division. The heap handlers pass the work to the runtime's guest heap, skipping
 * the reent pointer in argument 0. No state is kept here between calls.
 */
#include "guest_libc_handlers.h"

#include <cstdint>

#include "guest_pointer.h"
#include "handler_registers.h"
#include "ps2_runtime.h"

namespace ps2_stubs {

void malloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  // The 32-bit address is sign-extended to fill the register, so 0x80001000 becomes
  // 0xFFFFFFFF80001000.
  setV0Whole(ctx, runtime ? int64_t(int32_t(runtime->guestMalloc(argU32(ctx, 1), kGuestHeapAlignment))) : 0);
}

void calloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  setV0Whole(ctx, runtime ? int64_t(int32_t(runtime->guestCalloc(argU32(ctx, 1), argU32(ctx, 2),
                                                                 kGuestHeapAlignment)))
                          : 0);
}

void realloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  setV0Whole(ctx, runtime ? int64_t(int32_t(runtime->guestRealloc(argU32(ctx, 1), argU32(ctx, 2),
                                                                  kGuestHeapAlignment)))
                          : 0);
}

void free_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t address = argU32(ctx, 1);
  if (runtime && address != 0) runtime->guestFree(address);
}

void mbtowc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t wide = argU32(ctx, 1), source = argU32(ctx, 2);
  const int32_t n = int32_t(argU32(ctx, 3));
  // The count is tested as signed, so 0xFFFFFFFF is -1 and gives 0 without reading anything.
  if (n <= 0 || source == 0) {
    setV0Whole(ctx, 0);
    return;
  }
  const uint8_t* p = guestSpan(rdram, source, 1);
  if (!p) {
    setV0Whole(ctx, -1);
    return;
  }
  // The byte is taken before the store, so overlapping source and wide areas do no harm.
  const uint8_t c = *p;
  if (wide != 0) {
    if (uint8_t* w = guestSpan(rdram, wide, 4)) {
      w[0] = c;
      w[1] = w[2] = w[3] = 0;
    }
  }
  setV0Whole(ctx, c != 0 ? 1 : 0);
}

void divide64(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  const int64_t dividend = int64_t(argU64(ctx, 0));
  const int64_t divisor = int64_t(argU64(ctx, 1));
  if (divisor == 0) {
    setV0Whole(ctx, 0);
    setV1Whole(ctx, 0);
    return;
  }
  // This must be caught before the division, which is undefined in C++ for this pair.
  if (dividend == INT64_MIN && divisor == -1) {
    // The one quotient that does not fit: the guest routine hands back the
    // dividend in both registers.
    setV0Whole(ctx, INT64_MIN);
    setV1Whole(ctx, INT64_MIN);
    return;
  }
  const int64_t q = dividend / divisor;
  setV0Whole(ctx, q);
  // The unsigned shift fills with zeros: a quotient of -2 gives v1 = 0x00000000FFFFFFFF.
  setV1Whole(ctx, int64_t(uint64_t(q) >> 32));
}

void returnZero(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0Whole(ctx, 0); }
void returnOne(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0Whole(ctx, 1); }
void padReturnTwo(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0Whole(ctx, 2); }
void padReturn0x200(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0Whole(ctx, 0x200); }

}  // namespace ps2_stubs
