/* The test-output functions of the MIPS III reference build: Linux system
 * calls of the n32 ABI, under which qemu-mipsn32el runs the program. */
#include "kiln_guest.h"

enum { kSysWrite = 6001, kSysExitGroup = 6205 };

static long sys3(long n, long a, long b, long c) {
  register long v0 __asm__("$2") = n;
  register long a0 __asm__("$4") = a;
  register long a1 __asm__("$5") = b;
  register long a2 __asm__("$6") = c;
  register long a3 __asm__("$7");
  __asm__ volatile("syscall"
                   : "+r"(v0), "=r"(a3)
                   : "r"(a0), "r"(a1), "r"(a2)
                   : "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo", "memory");
  return a3 ? -v0 : v0;
}

int tp_write(const char *s, int n) {
  int done = 0;
  while (done < n) {
    long w = sys3(kSysWrite, 1, (long)(s + done), n - done);
    if (w <= 0) break;
    done += (int)w;
  }
  return n;
}

void tp_exit(int code) {
  for (;;) sys3(kSysExitGroup, code, 0, 0);
}

void tp_yield(void) {}
