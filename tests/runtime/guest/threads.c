/* The runtime's run test: a worker thread returns after three vertical
 * blanks (and goes dormant); main goes on waiting for blanks until five more
 * have passed and then ends the program. */
#include "demo_kernel.h"
#include "kiln_guest.h"

#define STACK_BYTES 0x4000
static u8 workerStack[STACK_BYTES] __attribute__((aligned(16)));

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

static void worker(int blanks) {
  for (int i = 0; i < blanks; ++i) dk_wait_vblank();
  put("[guest] worker returns after ");
  put_u32((u32)blanks);
  put(" vertical blanks\n");
}

int main(void) {
  const int id = dk_start_thread(worker, 1, 3, workerStack, STACK_BYTES);
  if (id < 0) {
    put("[guest] no worker\n");
    return 1;
  }
  put("[guest] main started the worker\n");
  int atReturn = 0;
  while (dk_thread_dormant(id) == 0) atReturn = dk_wait_vblank();
  int now = atReturn;
  for (int i = 0; i < 5; ++i) now = dk_wait_vblank();
  put("[guest] worker dormant; ");
  put_u32((u32)(now - atReturn));
  put(" more vertical blanks\n");
  return 0;
}
