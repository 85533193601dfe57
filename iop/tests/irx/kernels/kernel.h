/* The contract of a test kernel: the same object runs on our IOP interpreter
   (inside an IRX module) and as a Linux program under qemu-mipsel; both hand
   back the words the kernel wrote. No C library, no libgcc. */
#ifndef KILN_KERNEL_H
#define KILN_KERNEL_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned long long u64;
typedef long long s64;

#define KERNEL_MAX_WORDS 1024

/* Writes its results to out and answers how many words it wrote. */
u32 kernel_run(u32 *out);

void *memcpy(void *d, const void *s, unsigned n);
void *memmove(void *d, const void *s, unsigned n);
void *memset(void *d, int c, unsigned n);

/* A small generator so that kernels need no input. */
static inline u32 kernel_lcg(u32 *state) {
    *state = *state * 1103515245u + 12345u;
    return *state;
}

#endif
