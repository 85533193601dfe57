/* Weak guest bodies of the file-I/O entry points: the runtime binds them to
 * native handlers. Unbound, they fail. */
#include "kiln_fio.h"

#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")

__attribute__((weak, noinline)) int sceOpen(const char *name, int flags) { KEEP(name); KEEP(flags); return -1; }
__attribute__((weak, noinline)) int sceClose(int fd) { KEEP(fd); return -1; }
__attribute__((weak, noinline)) int sceRead(int fd, void *buffer, int size) {
  KEEP(fd); KEEP(buffer); KEEP(size); return -1;
}
__attribute__((weak, noinline)) int sceWrite(int fd, const void *buffer, int size) {
  KEEP(fd); KEEP(buffer); KEEP(size); return -1;
}
__attribute__((weak, noinline)) int sceLseek(int fd, int offset, int whence) {
  KEEP(fd); KEEP(offset); KEEP(whence); return -1;
}
