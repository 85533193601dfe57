/* The runtime's run test: a worker thread returns after three vertical
 * blanks (and goes dormant); main goes on waiting for blanks until five more
 * have passed and then ends the program. */
#include "kiln_kernel.h"
#include "demo_vblank.h"
#include "kiln_guest.h"

#define STACK_BYTES 0x4000
static u8 workerStack[STACK_BYTES] __attribute__((aligned(16)));
static int workerBlanks, mainBlanks;

static int str_len(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}
static void put(const char *s) { tp_write(s, str_len(s)); }
static void put_u32(u32 v) {
  char buf[12];
  int i = 11;
  buf[i] = 0;
  do {
    buf[--i] = (char)('0' + (int)(v % 10u));
    v /= 10u;
  } while (v);
  put(&buf[i]);
}

static void worker(void *arg) {
  const int blanks = (int)arg;
  for (int i = 0; i < blanks; ++i) vblank_wait(workerBlanks);
  put("[guest] worker returns after ");
  put_u32((u32)blanks);
  put(" vertical blanks\n");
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
    put("[guest] no worker\n");
    return 1;
  }
  put("[guest] main started the worker\n");
  int atReturn = 0;
  while (!dormant(id)) atReturn = vblank_wait(mainBlanks);
  int now = atReturn;
  for (int i = 0; i < 5; ++i) now = vblank_wait(mainBlanks);
  put("[guest] worker dormant; ");
  put_u32((u32)(now - atReturn));
  put(" more vertical blanks\n");
  return 0;
}
