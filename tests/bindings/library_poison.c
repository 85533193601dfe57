/* Guest bodies of the C library functions the program calls. They are bound
 * to native handlers; should a binding be lost, these answer wrongly and the
 * program's output shows it. */
#include "kiln_guest.h"

__attribute__((weak, noinline)) void *memcpy(void *dst, const void *src, __SIZE_TYPE__ n) {
  (void)src;
  (void)n;
  return dst;
}

__attribute__((weak, noinline)) void *memset(void *dst, int c, __SIZE_TYPE__ n) {
  (void)c;
  (void)n;
  return dst;
}

__attribute__((weak, noinline)) __SIZE_TYPE__ strlen(const char *s) {
  (void)s;
  return 1;
}

__attribute__((weak, noinline)) int strcmp(const char *a, const char *b) {
  (void)a;
  (void)b;
  return 0;
}

__attribute__((weak, noinline)) char *strcpy(char *dst, const char *src) {
  (void)src;
  return dst;
}

__attribute__((weak, noinline)) char *strcat(char *dst, const char *src) {
  (void)src;
  return dst;
}
