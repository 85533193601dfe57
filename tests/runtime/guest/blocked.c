/* Every guest thread blocks for good: two workers and main sleep. Only a stop
 * request from the host ends the run. */
#include "kiln_kernel.h"
#include "kiln_guest.h"

#define STACK_BYTES 0x4000
static u8 stacks[2][STACK_BYTES] __attribute__((aligned(16)));

static void sleeper(void *arg) {
  SleepThread();
  tp_write("[guest] a sleeper woke\n", 23);
}

int main(void) {
  for (int i = 0; i < 2; ++i) {
    struct ThreadParam param = {0};
    param.entry = sleeper;
    param.stack = stacks[i];
    param.stackSize = STACK_BYTES;
    param.initPriority = 1 + i;
    StartThread(CreateThread(&param), (void *)i);
  }
  tp_write("[guest] all threads block\n", 26);
  SleepThread();
  tp_write("[guest] main woke\n", 18);
  return 0;
}
