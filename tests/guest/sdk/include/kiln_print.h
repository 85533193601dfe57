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

#endif
