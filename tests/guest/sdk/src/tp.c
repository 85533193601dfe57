/* Weak guest bodies of the test-output functions: the runtime binds them to
 * native handlers. Unbound, they do nothing and return. */
#include "kiln_guest.h"

__attribute__((weak, noinline)) int tp_write(const char *s, int n) {
  __asm__ volatile("" ::"r"(s) : "memory");
  return n;
}

__attribute__((weak, noinline)) void tp_exit(int code) {
  __asm__ volatile("" ::"r"(code) : "memory");
}

__attribute__((weak, noinline)) void tp_yield(void) { __asm__ volatile("" ::: "memory"); }
