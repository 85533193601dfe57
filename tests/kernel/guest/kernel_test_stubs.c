/* Weak bodies of the kernel test natives: unbound, they do nothing. */
#include "kernel_test_guest.h"

/* Gives the test natives guest bodies to link against, each kept out of line, with empty asm
   statements that make the compiler treat the arguments as used. */
__attribute__((weak, noinline)) int kt_scenario(void) { return 0; }
__attribute__((weak, noinline)) void kt_mark(int value) { __asm__ volatile("" ::"r"(value) : "memory"); }
__attribute__((weak, noinline)) int kt_start_thread(void (*entry)(int), int priority, int arg, void *stack,
                                                    int stack_size) {
  __asm__ volatile("" ::"r"(entry), "r"(priority), "r"(arg), "r"(stack), "r"(stack_size) : "memory");
  return -1;
}
__attribute__((weak, noinline)) int kt_wait(int key) {
  __asm__ volatile("" ::"r"(key) : "memory");
  return -1;
}
__attribute__((weak, noinline)) int kt_wake(int thread, int result) {
  __asm__ volatile("" ::"r"(thread), "r"(result) : "memory");
  return -1;
}
/* Unbound, this still makes an ordinary call on the caller's own stack and passes fn's result
   back. */
__attribute__((weak, noinline)) int kt_call(int (*fn)(int), int arg) { return fn(arg); }
