/* The check guest's own C library: plain C bodies of the functions the
 * runtime replaces, which the library self-check compares with the
 * handlers. The entry never runs the game, so main does nothing. */
#include "kiln_libc.h"

int main(void) { return 0; }

void *memcpy(void *dst, const void *src, size_t n) {
  unsigned char *d = dst;
  const unsigned char *s = src;
  while (n--) *d++ = *s++;
  return dst;
}

/* Regions may overlap, so the copy direction depends on which pointer is lower. With dst below src
   the bytes go upwards, otherwise downwards from d[n - 1], so every source byte is read before the
   copy overwrites it. */
void *memmove(void *dst, const void *src, size_t n) {
  unsigned char *d = dst;
  const unsigned char *s = src;
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  unsigned char *d = dst;
  while (n--) *d++ = (unsigned char)c;
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  const unsigned char *x = a, *y = b;
  for (; n; --n, ++x, ++y) {
    /* The bytes are unsigned, so 0x80 against 0x01 gives 127, a positive result that a signed char
       would turn negative. */
    if (*x != *y) return *x - *y;
  }
  return 0;
}

void *memchr(const void *s, int c, size_t n) {
  const unsigned char *p = s;
  for (; n; --n, ++p) {
    /* The searched value is cut to a byte first: 0x141 finds 0x41. */
    if (*p == (unsigned char)c) return (void *)p;
  }
  return (void *)0;
}

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

char *strcpy(char *dst, const char *src) {
  char *d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

char *strncpy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  /* A source of n or more characters fills dst with no terminator. A shorter one leaves the second
     loop to pad with zeros up to n. */
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char *strcat(char *dst, const char *src) {
  strcpy(dst + strlen(dst), src);
  return dst;
}

char *strncat(char *dst, const char *src, size_t n) {
  /* dst needs room for its old text, up to n more characters and the terminator, which is written
     in addition to n. */
  char *d = dst + strlen(dst);
  while (n-- && *src) *d++ = *src++;
  *d = 0;
  return dst;
}

int strcmp(const char *a, const char *b) {
  const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
  while (*x && *x == *y) ++x, ++y;
  return *x - *y;
}

int strncmp(const char *a, const char *b, size_t n) {
  const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
  for (; n; --n, ++x, ++y) {
    /* Stopping at a shared terminator keeps bytes behind the end of both strings from being
       compared. */
    if (*x != *y || !*x) return *x - *y;
  }
  return 0;
}

char *strrchr(const char *s, int c) {
  const char *hit = 0;
  for (;; ++s) {
    /* The match is tested before the end, so searching for 0 returns the terminator's address. */
    if (*s == (char)c) hit = s;
    if (!*s) return (char *)hit;
  }
}

char *strstr(const char *haystack, const char *needle) {
  const size_t n = strlen(needle);
  for (; *haystack; ++haystack) {
    if (strncmp(haystack, needle, n) == 0) return (char *)haystack;
  }
  /* Reached with an empty haystack, where the loop finds nothing; only an empty needle matches
     there. */
  return n == 0 ? (char *)haystack : (char *)0;
}

/* 64-bit signed division as the game's helper does it (a zero divisor
 * gives 0). */
long long div64(long long a, long long b) { return b == 0 ? 0 : a / b; }
