/* Every guest thread blocks for good: two workers and main sleep. Only a stop
 * request from the host ends the run. */
#include "demo_kernel.h"
#include "kiln_guest.h"

#define STACK_BYTES 0x4000
static u8 stacks[2][STACK_BYTES] __attribute__((aligned(16)));

static void sleeper(int n) {
  dk_sleep();
  tp_write("[guest] a sleeper woke\n", 23);
}

int main(void) {
  for (int i = 0; i < 2; ++i) dk_start_thread(sleeper, 1 + i, i, stacks[i], STACK_BYTES);
  tp_write("[guest] all threads block\n", 26);
  dk_sleep();
  tp_write("[guest] main woke\n", 18);
  return 0;
}
