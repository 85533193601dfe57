/* Weak guest bodies of the pad library entry points: the runtime binds them
 * to native handlers. Unbound, they fail. */
#include "kiln_pad.h"

/* Supplies link targets for the pad calls, all answering 0 until bound. Failure is 0 here rather
   than -1 because the header uses 1 for success in calls such as this one, and the asm statements
   keep the arguments in use. */
__attribute__((weak, noinline)) int scePadInit(int mode) {
  __asm__ volatile("" ::"r"(mode) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int scePadPortOpen(int port, int slot, void *dma_buffer) {
  __asm__ volatile("" ::"r"(port), "r"(slot), "r"(dma_buffer) : "memory");
  return 0;
}

/* The block is left unwritten, so its old bytes must not be taken for button data. */
__attribute__((weak, noinline)) int scePadRead(int port, int slot, u8 *block) {
  __asm__ volatile("" ::"r"(port), "r"(slot), "r"(block) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int scePadSetMainMode(int port, int slot, int offs, int lock) {
  __asm__ volatile("" ::"r"(port), "r"(slot), "r"(offs), "r"(lock) : "memory");
  return 0;
}

/* 0 matches the header's answer for a closed port; a loop waiting only for 6 would not end. */
__attribute__((weak, noinline)) int scePadGetReqState(int port, int slot) {
  __asm__ volatile("" ::"r"(port), "r"(slot) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int scePadEnterPressMode(int port, int slot) {
  __asm__ volatile("" ::"r"(port), "r"(slot) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int scePadSetButtonInfo(int port, int slot, int mask) {
  __asm__ volatile("" ::"r"(port), "r"(slot), "r"(mask) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int scePadGetButtonMask(int port, int slot) {
  __asm__ volatile("" ::"r"(port), "r"(slot) : "memory");
  return 0;
}
