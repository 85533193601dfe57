/* Weak guest bodies of the IPU and MPEG library calls: the runtime binds
 * them to native handlers. Unbound, they do nothing and report failure. */
#include "kiln_mpeg.h"

#define KILN_WEAK __attribute__((weak, noinline))
#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")

KILN_WEAK int sceIpuInit(void) { return -1; }
KILN_WEAK int mpegInit(void) { return -1; }
KILN_WEAK u32 mpegCreate(KilnMpeg *mpeg, void *work, int size) {
  KEEP(mpeg); KEEP(work); KEEP(size);
  return 0;
}
KILN_WEAK void mpegReset(KilnMpeg *mpeg) { KEEP(mpeg); }
KILN_WEAK int mpegResetStreamObjects(void) { return -1; }
KILN_WEAK int mpegAddCallback(KilnMpeg *mpeg, int type, KilnMpegCallback callback, void *data) {
  KEEP(mpeg); KEEP(type); KEEP(callback); KEEP(data);
  return -1;
}
KILN_WEAK int mpegEndOfInput(KilnMpeg *mpeg) {
  KEEP(mpeg);
  return -1;
}
KILN_WEAK int sceMpegGetPicture(KilnMpeg *mpeg, void *image, int count) {
  KEEP(mpeg); KEEP(image); KEEP(count);
  return -1;
}
