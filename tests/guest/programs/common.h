/* Shared by the differential guest programs: output helpers, a small PRNG
 * and the repetition count. The same C builds for the R5900 (generated code
 * and the reference interpreter), for MIPS III under qemu and for the host,
 * so nothing here may depend on the width of long or of pointers. */
#ifndef KILN_PROGRAMS_COMMON_H
#define KILN_PROGRAMS_COMMON_H

#include "kiln_guest.h"

/* How many times each program repeats its work: 1 for the tests, more for
 * the benchmarks. */
#ifndef KILN_SCALE
#define KILN_SCALE 1
#endif

static inline int str_len(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

static inline void put(const char *s) { tp_write(s, str_len(s)); }

static inline void put_u64(u64 v) {
  char buf[24];
  int i = 23;
  buf[i] = 0;
  do {
    buf[--i] = (char)('0' + (int)(v % 10u));
    v /= 10u;
  } while (v);
  put(&buf[i]);
}

static inline void put_s64(s64 v) {
  if (v < 0) {
    put("-");
    put_u64(0 - (u64)v);
  } else {
    put_u64((u64)v);
  }
}

static inline void put_hex32(u32 v) {
  char buf[11];
  const char *digits = "0123456789abcdef";
  buf[0] = '0';
  buf[1] = 'x';
  for (int i = 0; i < 8; ++i) buf[2 + i] = digits[(v >> (28 - 4 * i)) & 15u];
  buf[10] = 0;
  put(buf);
}

static inline void put_line(const char *label, u64 v) {
  put(label);
  put(" ");
  put_u64(v);
  put("\n");
}

static inline void put_line_hex(const char *label, u32 v) {
  put(label);
  put(" ");
  put_hex32(v);
  put("\n");
}

/* xorshift32: deterministic everywhere. */
static u32 rng_state = 2463534242u;
static inline u32 rng_next(void) {
  u32 x = rng_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng_state = x;
  return x;
}

#endif
