/* Weak guest bodies of the CD library entry points: the runtime binds them
 * to native handlers. Unbound, they fail. */
#include "kiln_cd.h"

__attribute__((weak, noinline)) int sceCdInit(int mode) {
  __asm__ volatile("" ::"r"(mode) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int sceCdMmode(int mode) {
  __asm__ volatile("" ::"r"(mode) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int sceCdSearchFile(sceCdlFILE *file, const char *path) {
  __asm__ volatile("" ::"r"(file), "r"(path) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int sceCdRead(u32 lsn, u32 sectors, void *buf, void *mode) {
  __asm__ volatile("" ::"r"(lsn), "r"(sectors), "r"(buf), "r"(mode) : "memory");
  return 0;
}

__attribute__((weak, noinline)) int sceCdGetError(void) {
  __asm__ volatile("" ::: "memory");
  return -1;
}
