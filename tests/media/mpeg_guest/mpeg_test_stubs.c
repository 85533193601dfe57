/* Weak bodies of the MPEG test natives: unbound, they do nothing. */
#include "mpeg_test_guest.h"

__attribute__((weak, noinline)) u32 mt_vblank(void) { return 0; }
__attribute__((weak, noinline)) void mt_wait_vblanks(int n) { __asm__ volatile("" ::"r"(n) : "memory"); }
__attribute__((weak, noinline)) void mt_queue_frame(KilnMpeg *mpeg, int pts, int tag) {
  __asm__ volatile("" ::"r"(mpeg), "r"(pts), "r"(tag) : "memory");
}
