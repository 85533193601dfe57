/* The runtime's bad-return test: a function, and the entry of a thread, that
 * return to code above the range of plausible return addresses that the
 * guest's binding list carries (bad_return_bindings.txt). Both land in
 * bad_return_landing.S, which lies above the range, and the program goes on
 * from there: main's work continues in main_landed, the thread's ends in
 * thread_landed, and main waits for the thread before it ends the run. */
#include "demo_vblank.h"
#include "kiln_guest.h"
#include "kiln_kernel.h"
#include "kiln_print.h"

#define STACK_BYTES 0x4000
static u8 threadStack[STACK_BYTES] __attribute__((aligned(16)));
static volatile int threadLanded;

/* bad_return_landing.S: each sets ra to its landing and returns there. */
void call_that_strays(void);
void thread_that_strays(void *arg);

void thread_landed(void) {
  tp_put("[guest] the thread's entry came back above the range\n");
  threadLanded = 1;
  ExitThread();
}

void main_landed(void) {
  tp_put("[guest] the call came back above the range\n");
  struct ThreadParam param = {0};
  param.entry = thread_that_strays;
  param.stack = threadStack;
  param.stackSize = STACK_BYTES;
  param.initPriority = 1;
  const int waiter = vblank_waiter();
  vblank_install();
  const int id = CreateThread(&param);
  if (id < 0 || StartThread(id, 0) < 0) {
    tp_put("[guest] no thread\n");
    tp_exit(1);
  }
  /* main blocks on each blank, so the thread gets its turn. */
  for (int i = 0; i < 60 && !threadLanded; ++i) vblank_wait(waiter);
  tp_put(threadLanded ? "[guest] the thread has run; done\n" : "[guest] the thread did not run\n");
  tp_exit(threadLanded ? 0 : 1);
}

int main(void) {
  tp_put("[guest] calling a function that returns above the range\n");
  call_that_strays();
  tp_put("[guest] the call came back where it was made\n");
  return 1;
}
