/* sprintf as the game's library has it, a guest function over vsprintf. The
 * game's compiler leaves the variable arguments in memory as 32-bit slots;
 * this one gathers them from the six argument registers after the format
 * (a2..t3), so a caller passes at most six slots (see kiln_libc.h). It is
 * defined without "..." on purpose: integer arguments reach the same
 * registers either way, and these names read them. */
#include "kiln_guest.h"

int vsprintf(char *dst, const char *format, const void *va_slots);

int sprintf(char *dst, const char *format, u32 s0, u32 s1, u32 s2, u32 s3, u32 s4, u32 s5) {
  u32 slots[6] __attribute__((aligned(8))) = {s0, s1, s2, s3, s4, s5};
  return vsprintf(dst, format, slots);
}
