/* The runtime's run test: a worker thread returns after three vertical
 * blanks (and goes dormant); main goes on waiting for blanks until five more
 * have passed and then ends the program. */
#include "kiln_kernel.h"
#include "demo_vblank.h"
#include "kiln_guest.h"
#include "kiln_print.h"

#define STACK_BYTES 0x4000
static u8 workerStack[STACK_BYTES] __attribute__((aligned(16)));
static int workerBlanks, mainBlanks;

static void worker(void *arg) {
  const int blanks = (int)arg;
  for (int i = 0; i < blanks; ++i) vblank_wait(workerBlanks);
  tp_put("[guest] worker returns after ");
  tp_put_u32((u32)blanks);
  tp_put(" vertical blanks\n");
}

static int dormant(int id) {
  struct ThreadParam status = {0};
  return ReferThreadStatus(id, &status) >= 0 && status.status == THS_DORMANT;
}

int main(void) {
  workerBlanks = vblank_waiter();
  mainBlanks = vblank_waiter();
  vblank_install();
  struct ThreadParam param = {0};
  param.entry = worker;
  param.stack = workerStack;
  param.stackSize = STACK_BYTES;
  param.initPriority = 1;
  const int id = CreateThread(&param);
  if (id < 0 || StartThread(id, (void *)3) < 0) {
    tp_put("[guest] no worker\n");
    return 1;
  }
  tp_put("[guest] main started the worker\n");
  int atReturn = 0;
  while (!dormant(id)) atReturn = vblank_wait(mainBlanks);
  int now = atReturn;
  for (int i = 0; i < 5; ++i) now = vblank_wait(mainBlanks);
  tp_put("[guest] worker dormant; ");
  tp_put_u32((u32)(now - atReturn));
  tp_put(" more vertical blanks\n");
  return 0;
}
