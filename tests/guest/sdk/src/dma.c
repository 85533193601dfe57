/* Weak guest bodies of the EE DMA library's entry points: the runtime binds
 * them to native handlers. Unbound, they do nothing and report failure. */
#include "kiln_dma.h"

#define KILN_WEAK __attribute__((weak, noinline))

KILN_WEAK int sceDmaReset(int mode) {
  __asm__ volatile("" ::"r"(mode) : "memory");
  return -1;
}

KILN_WEAK sceDmaChan *sceDmaGetChan(int id) {
  __asm__ volatile("" ::"r"(id) : "memory");
  return 0;
}

KILN_WEAK int sceDmaSend(sceDmaChan *d, void *tag) {
  __asm__ volatile("" ::"r"(d), "r"(tag) : "memory");
  return -1;
}

KILN_WEAK int sceDmaSendN(sceDmaChan *d, void *addr, int size) {
  __asm__ volatile("" ::"r"(d), "r"(addr), "r"(size) : "memory");
  return -1;
}

KILN_WEAK int sceDmaSync(sceDmaChan *d, int mode, int timeout) {
  __asm__ volatile("" ::"r"(d), "r"(mode), "r"(timeout) : "memory");
  return -1;
}
