/* Weak guest bodies of the C library entry points: the runtime binds them
 * to native handlers. Unbound, they touch nothing and return their first
 * argument or 0. */
#include "kiln_libc.h"

/* Provides linkable C library symbols whose calls must reach the symbol itself: noinline keeps the
   placeholder result from being folded into callers, and weak lets an ordinary definition win at
   link time. Each empty asm names the fixed parameters as inputs and clobbers memory, so they
   count as used and memory as possibly changed. printf can name only its format here. */
__attribute__((weak, noinline)) int printf(const char *format, ...) {
  __asm__ volatile("" ::"r"(format) : "memory");
  return 0;
}

/* The arguments come as a pointer to 32-bit slots, not a va_list; sprintf in this library gathers
   six and passes their address. Unbound, dst does not even get a terminator. */
__attribute__((weak, noinline)) int vsprintf(char *dst, const char *format, const void *va_slots) {
  __asm__ volatile("" ::"r"(dst), "r"(format), "r"(va_slots) : "memory");
  return 0;
}

/* GCC may emit calls to this for plain structure copies, so it can be reached from code that never
   names it. */
__attribute__((weak, noinline)) void *memcpy(void *dst, const void *src, size_t n) {
  __asm__ volatile("" ::"r"(dst), "r"(src), "r"(n) : "memory");
  return dst;
}

__attribute__((weak, noinline)) void *memmove(void *dst, const void *src, size_t n) {
  __asm__ volatile("" ::"r"(dst), "r"(src), "r"(n) : "memory");
  return dst;
}

__attribute__((weak, noinline)) void *memset(void *dst, int c, size_t n) {
  __asm__ volatile("" ::"r"(dst), "r"(c), "r"(n) : "memory");
  return dst;
}

__attribute__((weak, noinline)) int memcmp(const void *a, const void *b, size_t n) {
  __asm__ volatile("" ::"r"(a), "r"(b), "r"(n) : "memory");
  return 0;
}

__attribute__((weak, noinline)) void *memchr(const void *s, int c, size_t n) {
  __asm__ volatile("" ::"r"(s), "r"(c), "r"(n) : "memory");
  return (void *)0;
}

__attribute__((weak, noinline)) char *strcpy(char *dst, const char *src) {
  __asm__ volatile("" ::"r"(dst), "r"(src) : "memory");
  return dst;
}

__attribute__((weak, noinline)) char *strncpy(char *dst, const char *src, size_t n) {
  __asm__ volatile("" ::"r"(dst), "r"(src), "r"(n) : "memory");
  return dst;
}

__attribute__((weak, noinline)) char *strcat(char *dst, const char *src) {
  __asm__ volatile("" ::"r"(dst), "r"(src) : "memory");
  return dst;
}

__attribute__((weak, noinline)) char *strncat(char *dst, const char *src, size_t n) {
  __asm__ volatile("" ::"r"(dst), "r"(src), "r"(n) : "memory");
  return dst;
}

/* Unbound, 0 reads as a match: comparing "a" with "b" looks equal. */
__attribute__((weak, noinline)) int strcmp(const char *a, const char *b) {
  __asm__ volatile("" ::"r"(a), "r"(b) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int strncmp(const char *a, const char *b, size_t n) {
  __asm__ volatile("" ::"r"(a), "r"(b), "r"(n) : "memory");
  return 0;
}

__attribute__((weak, noinline)) size_t strlen(const char *s) {
  __asm__ volatile("" ::"r"(s) : "memory");
  return 0;
}

__attribute__((weak, noinline)) char *strrchr(const char *s, int c) {
  __asm__ volatile("" ::"r"(s), "r"(c) : "memory");
  return (char *)0;
}

__attribute__((weak, noinline)) char *strstr(const char *haystack, const char *needle) {
  __asm__ volatile("" ::"r"(haystack), "r"(needle) : "memory");
  return (char *)0;
}

__attribute__((weak, noinline)) int strcasecmp(const char *a, const char *b) {
  __asm__ volatile("" ::"r"(a), "r"(b) : "memory");
  return 0;
}
