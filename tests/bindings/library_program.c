/* A program whose C library calls and output all go through bindings: the
 * guest build's string and memory functions are bound to the runtime's
 * handlers, its output function to the test's. The host build calls the
 * host's C library and prints the same. */
#include "kiln_guest.h"

void *memcpy(void *dst, const void *src, __SIZE_TYPE__ n);
void *memset(void *dst, int c, __SIZE_TYPE__ n);
__SIZE_TYPE__ strlen(const char *s);
int strcmp(const char *a, const char *b);
char *strcpy(char *dst, const char *src);
char *strcat(char *dst, const char *src);

static void put(const char *s) { tp_write(s, (int)strlen(s)); }

static void put_int(int v) {
  char buf[16];
  int i = 15;
  unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
  buf[i] = 0;
  do {
    buf[--i] = (char)('0' + (int)(u % 10u));
    u /= 10u;
  } while (u);
  if (v < 0) buf[--i] = '-';
  put(&buf[i]);
}

static int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

/* Dense cases that compute different things: GCC makes a jump table. */
static KILN_NOINLINE int apply(int op, int a, int b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    case 3: return a ^ b;
    case 4: return a << (b & 7);
    case 5: return a >> (b & 7);
    case 6: return a | (b * 3);
    case 7: return a & ~b;
    case 8: return a * 3 + b;
    case 9: return a - b * 5;
    default: return -1;
  }
}

static volatile int ops[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, -3, 9, 4, 0};

int main(void) {
  char text[64];
  strcpy(text, "bound ");
  strcat(text, "library ");
  strcat(text, "calls");
  put(text);
  put(" (");
  put_int((int)strlen(text));
  put(")\n");

  char block[24];
  memset(block, 'x', 12);
  block[12] = 0;
  put(block);
  put("\n");
  memcpy(block + 4, "0123456789", 11);
  put(block);
  put("\n");

  put("compare:");
  const char *words[] = {"apple", "apples", "banana", "apple", ""};
  for (int i = 0; i + 1 < 5; ++i) {
    put(" ");
    put_int(sign(strcmp(words[i], words[i + 1])));
  }
  put("\n");

  put("apply:");
  for (int i = 0; i < (int)(sizeof ops / sizeof ops[0]); ++i) {
    put(" ");
    put_int(apply(ops[i], i * 7 + 3, i + 2));
  }
  put("\n");
  return 0;
}
