#include "demo_vblank.h"

#include "kiln_kernel.h"

#define MAX_WAITERS 4

static volatile int blanks;
static int waiterSemas[MAX_WAITERS];
static volatile int waiters;

/* Runs in interrupt context: only the kernel's i-forms are allowed here. A
 * semaphore holds at most one blank, so a thread that falls behind sees the
 * next blank, not a backlog. */
static int onVblankStart(int cause, void *arg) {
  ++blanks;
  for (int i = 0; i < waiters; ++i) iSignalSema(waiterSemas[i]);
  return 0;
}

int vblank_install(void) {
  blanks = 0;
  if (AddIntcHandler(INTC_VBLANK_S, onVblankStart, 0, 0) < 0) return -1;
  EnableIntc(INTC_VBLANK_S);
  return 0;
}

int vblank_waiter(void) {
  if (waiters >= MAX_WAITERS) return -1;
  struct SemaParam param = {0};
  param.initCount = 0;
  param.maxCount = 1;
  const int sema = CreateSema(&param);
  if (sema < 0) return -1;
  waiterSemas[waiters] = sema;
  return waiters++;
}

int vblank_wait(int waiter) {
  if (waiter < 0 || waiter >= waiters) return -1;
  WaitSema(waiterSemas[waiter]);
  return blanks;
}

int vblank_count(void) { return blanks; }
