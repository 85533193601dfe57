/* Every guest thread blocks for good: two workers wait on a semaphore that
 * nobody signals and main sleeps. Only a stop request from the host ends the
 * run. */
#include "kernel_calls.h"
#include "kiln_guest.h"

#define STACK_BYTES 0x4000
static u8 stacks[2][STACK_BYTES] __attribute__((aligned(16)));
static s32 never;

static void waiter(int n) {
  WaitSema(never);
  tp_write("[guest] a waiter woke\n", 22);
}

int main(void) {
  kc_sema_params sema = {0, 1, 0, 0, 0, 0};
  never = CreateSema(&sema);
  for (int i = 0; i < 2; ++i) {
    kc_thread_params params = {0, waiter, stacks[i], STACK_BYTES, 0, 1 + i, 0, 0, 0};
    StartThread(CreateThread(&params), i);
  }
  tp_write("[guest] all threads block\n", 26);
  SleepThread();
  tp_write("[guest] main woke\n", 18);
  return 0;
}
