/* The bundled demo: a guest program that runs on the EE kernel like a game's
 * first seconds. It turns on both display circuits over the background
 * colour; a ticker thread waits for vertical blanks and, every second of
 * guest time, reports and moves the background to the next colour; a
 * watcher thread counts three seconds of blanks and returns, which leaves it
 * dormant while the blanks go on. The main thread waits for the ticker and
 * then ends the program through tp_exit, which stops the run. */
#include "demo_kernel.h"
#include "kiln_guest.h"

#define SECONDS 10
#define BLANKS_PER_SECOND 60
#define STACK_BYTES 0x4000

/* GS privileged registers. */
#define GS_PMODE ((volatile u64 *)0x12000000)
#define GS_DISPFB1 ((volatile u64 *)0x12000070)
#define GS_DISPLAY1 ((volatile u64 *)0x12000080)
#define GS_DISPFB2 ((volatile u64 *)0x12000090)
#define GS_DISPLAY2 ((volatile u64 *)0x120000A0)
#define GS_BGCOLOR ((volatile u64 *)0x120000E0)

static u8 tickerStack[STACK_BYTES] __attribute__((aligned(16)));
static u8 watcherStack[STACK_BYTES] __attribute__((aligned(16)));

static const u32 colours[] = {0x804020u, 0x208040u, 0x204080u, 0x806020u, 0x602080u};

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

/* Both circuits 640 x 448 over an empty frame buffer, blended at weight 0
 * over the background colour: the screen shows the background. */
static void showBackground(u32 rgb) {
  const u64 display = (3ull << 23) | (2559ull << 32) | (447ull << 44);
  const u64 dispfb = 10ull << 9;
  *GS_DISPFB1 = dispfb;
  *GS_DISPLAY1 = display;
  *GS_DISPFB2 = dispfb;
  *GS_DISPLAY2 = display;
  *GS_BGCOLOR = rgb;
  *GS_PMODE = 0x1u | 0x2u | 0x20u | 0x80u; /* EN1, EN2, fixed weight 0, background */
}

/* Reports each second of guest time and moves to the next colour. */
static void ticker(int seconds) {
  int blanks = 0;
  for (int s = 1; s <= seconds; ++s) {
    for (int i = 0; i < BLANKS_PER_SECOND; ++i) blanks = dk_wait_vblank();
    showBackground(colours[s % (int)(sizeof colours / sizeof colours[0])]);
    put("[demo] ");
    put_u32((u32)s);
    put(" s: ");
    put_u32((u32)blanks);
    put(" vertical blanks\n");
  }
}

/* Watches the blanks for a while and returns: the thread goes dormant. */
static void watcher(int blanks) {
  int seen = 0;
  for (int i = 0; i < blanks; ++i) {
    dk_wait_vblank();
    ++seen;
  }
  put("[demo] watcher thread saw ");
  put_u32((u32)seen);
  put(" vertical blanks and returns\n");
}

int main(void) {
  put("[demo] starting: two threads, vertical blanks for ");
  put_u32(SECONDS);
  put(" seconds\n");
  showBackground(colours[0]);
  const int tickerId = dk_start_thread(ticker, 1, SECONDS, tickerStack, STACK_BYTES);
  const int watcherId = dk_start_thread(watcher, 2, 3 * BLANKS_PER_SECOND, watcherStack, STACK_BYTES);
  if (tickerId < 0 || watcherId < 0) {
    put("[demo] the kernel refused a thread\n");
    return 1;
  }
  int blanks = 0;
  while (dk_thread_dormant(tickerId) == 0) blanks = dk_wait_vblank();
  put("[demo] done after ");
  put_u32((u32)blanks);
  put(" vertical blanks; the watcher thread is ");
  put(dk_thread_dormant(watcherId) == 1 ? "dormant\n" : "still running\n");
  return 0;
}
