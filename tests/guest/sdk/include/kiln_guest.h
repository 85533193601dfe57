/* Guest-side SDK of our test and demo programs.
 *
 * The functions declared here are real guest functions with weak bodies; the
 * runtime binds them by symbol to native handlers, so calls reach the host. */
#ifndef KILN_GUEST_H
#define KILN_GUEST_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;
typedef unsigned int size_t;

#define KILN_NOINLINE __attribute__((noinline))

/* The bits of a float, as a VU or the FPU holds it. */
static inline u32 kiln_float_bits(float f) {
  union {
    float f;
    u32 u;
  } bits;
  bits.f = f;
  return bits.u;
}

/* Writes n bytes of s to the test output. Returns n. */
int tp_write(const char *s, int n);
/* Ends the test program with the given code. Does not return when bound. */
void tp_exit(int code);
/* Gives the thread up for a moment, as a blocking kernel call would; the
 * program goes on after the call. */
void tp_yield(void);

#endif
