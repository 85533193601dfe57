/* The game's C library functions as test guests see them: entry points with
 * weak bodies (src/libc_entry.c) that the runtime binds by symbol to its
 * native handlers, plus sprintf, a guest function over vsprintf
 * (src/sprintf.c).
 *
 * Argument slots. The game's compiler passes arguments in 32-bit slots: the
 * argument registers a0..t3 hold one 32-bit value each and a 64-bit value
 * (long long, double) takes two of them, low half first, starting at an even
 * slot; a va_list is the same 32-bit slots in memory, a 64-bit value at the
 * next multiple of 8. The handlers read arguments that way. Our guests are
 * built with 64-bit registers, where a long long or double is one register,
 * so a guest passes such a value to printf or sprintf as its two halves with
 * KILN_ARG64 / KILN_ARG_DOUBLE, and an explicit filler slot where the game's
 * compiler would have skipped an odd one. Only the register slots are used:
 * printf takes at most seven argument slots after the format, sprintf six. */
#ifndef KILN_LIBC_H
#define KILN_LIBC_H

#include "kiln_guest.h"

#define KILN_ARG64(v) (u32)(u64)(v), (u32)((u64)(v) >> 32)
#define KILN_ARG_DOUBLE(d) KILN_ARG64(kiln_double_bits(d))
/* The slot the game's compiler leaves empty to put a 64-bit value at an even
 * slot. */
#define KILN_ARG_FILLER 0u

static inline u64 kiln_double_bits(double d) {
  union {
    double d;
    u64 u;
  } v;
  v.d = d;
  return v.u;
}

/* The text is formatted and dropped; returns its length (at most 2048). */
int printf(const char *format, ...);
/* Formats the va_list (32-bit slots) into dst, at most 255 characters and a
 * NUL; returns the length. */
int vsprintf(char *dst, const char *format, const void *va_slots);
/* vsprintf over its own argument slots (at most six). */
int sprintf(char *dst, const char *format, ...);

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
size_t strlen(const char *s);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
int strcasecmp(const char *a, const char *b);

#endif
