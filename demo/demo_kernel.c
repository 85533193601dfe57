/* Weak bodies of the demo's kernel services: unbound, they do nothing. */
#include "demo_kernel.h"

/* Weak and noinline keep each service a real call to its own symbol, so callers cannot fold in the
   fallback -1. */
__attribute__((weak, noinline)) int dk_start_thread(void (*entry)(int), int priority, int argument, void *stack,
                                                    int stack_size) {
  /* Emits no instruction, but counts as using all five arguments and touching memory, so the
     compiler must still set them up. */
  __asm__ volatile("" ::"r"(entry), "r"(priority), "r"(argument), "r"(stack), "r"(stack_size) : "memory");
  return -1;
}
__attribute__((weak, noinline)) int dk_wait_vblank(void) { return -1; }
__attribute__((weak, noinline)) int dk_thread_dormant(int id) {
  __asm__ volatile("" ::"r"(id) : "memory");
  return -1;
}
/* Unbound, this returns at once, so code after the call does run. */
__attribute__((weak, noinline)) void dk_sleep(void) { __asm__ volatile("" ::: "memory"); }
