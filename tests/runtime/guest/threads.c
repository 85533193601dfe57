/* The runtime's run test: a VBLANK-start handler wakes two threads; the
 * worker returns after three blanks (and goes dormant), main goes on waiting
 * for blanks until five more have passed and then ends the program. */
#include "kernel_calls.h"
#include "kiln_guest.h"

#define STACK_BYTES 0x4000
static u8 workerStack[STACK_BYTES] __attribute__((aligned(16)));
static volatile u32 vblanks;
static s32 mainSema, workerSema;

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

static s32 onVblankStart(s32 cause, void *argument) {
  ++vblanks;
  iSignalSema(mainSema);
  iSignalSema(workerSema);
  return 0;
}

static void worker(int blanks) {
  for (int i = 0; i < blanks; ++i) WaitSema(workerSema);
  put("[guest] worker returns after ");
  put_u32((u32)blanks);
  put(" vertical blanks\n");
}

int main(void) {
  kc_sema_params sema = {0, 1000, 0, 0, 0, 0};
  mainSema = CreateSema(&sema);
  workerSema = CreateSema(&sema);
  AddIntcHandler(KC_INTC_VBLANK_START, onVblankStart, 0, 0);
  EnableIntc(KC_INTC_VBLANK_START);
  kc_thread_params params = {0, worker, workerStack, STACK_BYTES, 0, 1, 0, 0, 0};
  const s32 id = CreateThread(&params);
  StartThread(id, 3);
  put("[guest] main started the worker\n");

  kc_thread_status status;
  do {
    WaitSema(mainSema);
    ReferThreadStatus(id, &status);
  } while (status.status != KC_THREAD_DORMANT);
  const u32 atReturn = vblanks;
  for (int i = 0; i < 5; ++i) WaitSema(mainSema);
  put("[guest] worker dormant; ");
  put_u32(vblanks - atReturn);
  put(" more vertical blanks\n");
  return 0;
}
