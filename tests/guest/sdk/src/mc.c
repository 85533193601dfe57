/* Weak guest bodies of the memory-card library entry points: the runtime
 * binds them to native handlers. Unbound, they fail. */
#include "kiln_mc.h"

/* Lets memory-card tests link and fail in a predictable way: whichever call is made, the unbound
   answer is -1 and no state is kept between calls. KEEP marks an argument as used and memory as
   possibly changed. */
#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")

/* There is no argument to hand to KEEP, so the barrier is written out. */
__attribute__((weak, noinline)) int sceMcInit(void) {
  __asm__ volatile("" ::: "memory");
  return -1;
}

__attribute__((weak, noinline)) int sceMcGetInfo(int port, int slot, int *type, int *free_clusters, int *format) {
  KEEP(port); KEEP(slot); KEEP(type); KEEP(free_clusters); KEEP(format);
  return -1;
}

__attribute__((weak, noinline)) int sceMcOpen(int port, int slot, const char *name, int mode) {
  KEEP(port); KEEP(slot); KEEP(name); KEEP(mode);
  return -1;
}

__attribute__((weak, noinline)) int sceMcClose(int fd) {
  KEEP(fd);
  return -1;
}

__attribute__((weak, noinline)) int sceMcRead(int fd, void *buffer, int size) {
  KEEP(fd); KEEP(buffer); KEEP(size);
  return -1;
}

__attribute__((weak, noinline)) int sceMcWrite(int fd, const void *buffer, int size) {
  KEEP(fd); KEEP(buffer); KEEP(size);
  return -1;
}

__attribute__((weak, noinline)) int sceMcMkdir(int port, int slot, const char *name) {
  KEEP(port); KEEP(slot); KEEP(name);
  return -1;
}

/* On -1 neither command nor result has been written, so check the return value before reading
   them. */
__attribute__((weak, noinline)) int sceMcSync(int mode, int *command, int *result) {
  KEEP(mode); KEEP(command); KEEP(result);
  return -1;
}
