/* The first guest program: string output, 64-bit arithmetic and a loop. */
#include "kiln_guest.h"

static int str_len(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

static void put(const char *s) { tp_write(s, str_len(s)); }

static void put_u64(u64 v) {
  char buf[24];
  int i = 23;
  buf[i] = 0;
  do {
    buf[--i] = (char)('0' + (int)(v % 10));
    v /= 10;
  } while (v);
  put(&buf[i]);
}

int main(void) {
  u64 acc = 1;
  for (int i = 1; i <= 20; ++i) acc *= (u64)i;
  put("hello from the guest\n");
  put("20! = ");
  put_u64(acc);
  put("\n");
  return 0;
}
