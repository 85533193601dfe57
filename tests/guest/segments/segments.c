/* A guest with every kind of loadable content: code, read-only data,
 * initialised data and a large zero-filled area. */
#include "kiln_guest.h"

static const char greeting[] = "segments: data and bss\n";
u32 table[64] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597};
u8 scratch[0x8000];

static int str_len(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

int main(void) {
  u32 sum = 0;
  for (int i = 0; i < 64; ++i) sum += table[i] + scratch[i * 512];
  tp_write(greeting, str_len(greeting));
  return (int)(sum & 0xFF);
}
