/* Text output of guest programs, through tp_write. */
#ifndef KILN_PRINT_H
#define KILN_PRINT_H

#include "kiln_guest.h"

static inline int tp_length(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

static inline void tp_put(const char *s) { tp_write(s, tp_length(s)); }

/* v in decimal. */
static inline void tp_put_u32(u32 v) {
  char buf[12];
  int i = 11;
  buf[i] = 0;
  do {
    buf[--i] = (char)('0' + (int)(v % 10u));
    v /= 10u;
  } while (v);
  tp_put(&buf[i]);
}

/* v in lower-case hexadecimal, without leading zeros. */
static inline void tp_put_hex(u32 v) {
  char buf[8];
  int n = 0;
  do {
    buf[7 - n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  tp_write(buf + 8 - n, n);
}

#endif
