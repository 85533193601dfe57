/* The bundled demo: a guest program that runs on the EE kernel like a game's
 * first seconds, making its kernel calls through SYSCALL.
 *
 * Main turns on both display circuits over the background colour, draws its
 * picture (demo_picture.h) through VIF1 DMA, VU1 and the GIF (demo_gs.c), prints a
 * message it reads from its disc through the CD library, counts this run in
 * a save on the first memory card, and starts three threads. An interrupt
 * handler counts the vertical blanks and signals a semaphore for each
 * waiting thread (demo_vblank.c). The ticker waits for blanks and, every
 * second of guest time, reports and moves the background to the next
 * colour; at every blank it reads the pad, and while Cross is held (X or
 * Space on the keyboard) the background is white. The watcher counts three
 * seconds of blanks and returns, which leaves it dormant while the blanks go
 * on. The ticker also swaps the graphics library's double buffer at every
 * blank, which counts the game's frames. The movie thread plays the disc's movie through the movie-player
 * calls (demo_movie.c) and returns. Main sleeps until the ticker wakes it and
 * then ends the program through tp_exit, which stops the run. */
#include "kiln_kernel.h"
#include "demo_gs.h"
#include "demo_movie.h"
#include "demo_vblank.h"
#include "kiln_cd.h"
#include "kiln_gs.h"
#include "kiln_guest.h"
#include "kiln_print.h"
#include "kiln_mc.h"
#include "kiln_pad.h"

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
static u8 movieStack[STACK_BYTES] __attribute__((aligned(16)));

/* The message's disc path; the file fits in a sector. */
#define MESSAGE_PATH "\\MESSAGE.TXT;1"

static u8 messageSector[KILN_CD_SECTOR_SIZE + 1] __attribute__((aligned(64)));

/* The demo's save: a directory on the card and the run counter in it. */
#define SAVE_DIRECTORY "/BMQACDEMO"
#define SAVE_FILE "/BMQACDEMO/RUNS.BIN"

static u32 savedRuns __attribute__((aligned(16)));

/* The background while Cross is held. */
#define HELD_COLOUR 0xE0E0E0u

static u8 padDma[KILN_PAD_BLOCK_SIZE] __attribute__((aligned(64)));
static u8 padBlock[KILN_PAD_BLOCK_SIZE] __attribute__((aligned(16)));
static int padOpen, crossHeld, heldBlanks;
static u32 colour;

static int mainThread;
static int tickerBlanks, watcherBlanks, movieBlanks;

/* The graphics library's double buffer. Both halves show and draw the one
 * frame buffer at block 0 (the picture is drawn once and the movie is
 * uploaded there); the swap at every blank is the game's frame. */
static KilnGsDoubleBuffer frames;
static int shownHalf;

static const u32 colours[] = {0x804020u, 0x208040u, 0x204080u, 0x806020u, 0x602080u};

/* Both circuits 640 x 448 over the frame buffer at block 0, circuit 1 blended
 * over the background colour by its pixels' own alpha: the picture's pixels
 * (alpha 0xFF) cover it, the untouched ones (alpha 0) show it. */
static void showBackground(u32 rgb) {
  const u64 display = (3ull << 23) | (2559ull << 32) | (447ull << 44);
  const u64 dispfb = 10ull << 9;
  const u64 pmode = 0x1u | 0x2u | 0x80u; /* EN1, EN2, weight from circuit 1's alpha, background */
  /* Both halves keep it, so every swap shows it too. */
  for (int half = 0; half < 2; ++half) {
    frames.display[half].pmode = pmode;
    frames.display[half].dispfb = dispfb;
    frames.display[half].display = display;
    frames.display[half].bgcolor = rgb;
  }
  *GS_DISPFB1 = dispfb;
  *GS_DISPLAY1 = display;
  *GS_DISPFB2 = dispfb;
  *GS_DISPLAY2 = display;
  *GS_BGCOLOR = rgb;
  *GS_PMODE = pmode;
  demo_draw_picture(rgb);
}

/* The pad's button word is 0 for a pressed button. */
static int crossPressed(void) {
  if (!padOpen || scePadRead(0, 0, padBlock) != 1) return 0;
  const u32 buttons = (u32)padBlock[2] | (u32)padBlock[3] << 8;
  return (buttons & KILN_PAD_CROSS) == 0;
}

/* One blank's look at the pad: a press and a release are reported once. */
static void watchPad(void) {
  const int pressed = crossPressed();
  if (pressed && !crossHeld) tp_put("[demo] Cross held (X or Space on the keyboard): the background is white\n");
  if (!pressed && crossHeld) {
    tp_put("[demo] Cross released after ");
    tp_put_u32((u32)heldBlanks);
    tp_put(" vertical blanks\n");
    heldBlanks = 0;
  }
  if (pressed) ++heldBlanks;
  if (pressed != crossHeld) showBackground(pressed ? HELD_COLOUR : colour);
  crossHeld = pressed;
}

/* Reports each second of guest time and moves to the next colour; at the
 * end it wakes main and exits. */
static void ticker(void *arg) {
  const int seconds = (int)arg;
  int blanks = 0;
  for (int s = 1; s <= seconds; ++s) {
    for (int i = 0; i < BLANKS_PER_SECOND; ++i) {
      blanks = vblank_wait(tickerBlanks);
      shownHalf = gsSwapDoubleBuffer(&frames, shownHalf);
      watchPad();
    }
    colour = colours[s % (int)(sizeof colours / sizeof colours[0])];
    showBackground(crossHeld ? HELD_COLOUR : colour);
    tp_put("[demo] ");
    tp_put_u32((u32)s);
    tp_put(" s: ");
    tp_put_u32((u32)blanks);
    tp_put(" vertical blanks\n");
  }
  WakeupThread(mainThread);
  ExitThread();
}

/* Watches the blanks for a while and returns: the thread goes dormant. */
static void watcher(void *arg) {
  const int blanks = (int)arg;
  int seen = 0;
  for (int i = 0; i < blanks; ++i) {
    vblank_wait(watcherBlanks);
    ++seen;
  }
  tp_put("[demo] watcher thread saw ");
  tp_put_u32((u32)seen);
  tp_put(" vertical blanks and returns\n");
}

/* Plays the movie and returns: the thread goes dormant. */
static void movie(void *arg) {
  (void)arg;
  demo_play_movie(movieBlanks);
}

/* Finds the message on the disc, reads its sector and prints it. */
static void showDiscMessage(void) {
  sceCdInit(0);
  sceCdMmode(2);
  sceCdlFILE file;
  if (!sceCdSearchFile(&file, MESSAGE_PATH)) {
    tp_put("[demo] no MESSAGE.TXT on the disc (is the demo's disc image the second argument?)\n");
    return;
  }
  if (!sceCdRead(file.lsn, 1, messageSector, 0)) {
    tp_put("[demo] reading MESSAGE.TXT from the disc failed\n");
    return;
  }
  u32 size = file.size < KILN_CD_SECTOR_SIZE ? file.size : KILN_CD_SECTOR_SIZE;
  while (size > 0 && messageSector[size - 1] == '\n') messageSector[--size] = 0;
  messageSector[size] = 0;
  tp_put("[demo] disc file ");
  tp_put(file.name);
  tp_put(", ");
  tp_put_u32(file.size);
  tp_put(" bytes: ");
  tp_put((const char *)messageSector);
  tp_put("\n");
}

/* A card command's result, collected with sceMcSync; -1000 when the call
 * was refused or left no result. */
static int cardResult(int issued) {
  int command = 0, result = 0;
  if (issued != 0 || sceMcSync(0, &command, &result) != 1) return -1000;
  return result;
}

/* Reads the run counter from the card (none yet: 0), adds this run and
 * writes it back; the new count, or 0 when the card could not take it. */
static u32 countRunOnCard(void) {
  if (sceMcInit() != 0) return 0;
  int type = 0, freeClusters = 0, format = 0;
  if (cardResult(sceMcGetInfo(0, 0, &type, &freeClusters, &format)) != 0) return 0;
  if (cardResult(sceMcMkdir(0, 0, SAVE_DIRECTORY)) != 0) return 0;
  u32 runs = 0;
  int fd = cardResult(sceMcOpen(0, 0, SAVE_FILE, KILN_MC_READ));
  if (fd >= 0) {
    if (cardResult(sceMcRead(fd, &savedRuns, sizeof savedRuns)) == (int)sizeof savedRuns) runs = savedRuns;
    cardResult(sceMcClose(fd));
  }
  savedRuns = runs + 1;
  fd = cardResult(sceMcOpen(0, 0, SAVE_FILE, KILN_MC_WRITE | KILN_MC_CREATE | KILN_MC_TRUNCATE));
  if (fd < 0) return 0;
  const int written = cardResult(sceMcWrite(fd, &savedRuns, sizeof savedRuns));
  if (cardResult(sceMcClose(fd)) != 0 || written != (int)sizeof savedRuns) return 0;
  return savedRuns;
}

static void showRunCount(void) {
  const u32 runs = countRunOnCard();
  if (runs == 0) {
    tp_put("[demo] memory card: the run counter could not be saved\n");
    return;
  }
  tp_put("[demo] memory card: run ");
  tp_put_u32(runs);
  tp_put(" of the demo, saved in mc0:" SAVE_FILE "\n");
}

static int startThread(void (*entry)(void *), int priority, void *arg, u8 *stack) {
  struct ThreadParam param = {0};
  param.entry = entry;
  param.stack = stack;
  param.stackSize = STACK_BYTES;
  param.initPriority = priority;
  const int id = CreateThread(&param);
  if (id < 0 || StartThread(id, arg) < 0) return -1;
  return id;
}

static int dormant(int id) {
  struct ThreadParam status = {0};
  return ReferThreadStatus(id, &status) >= 0 && status.status == THS_DORMANT;
}

int main(void) {
  tp_put("[demo] starting: three threads, vertical blanks for ");
  tp_put_u32(SECONDS);
  tp_put(" seconds\n");
  /* Progressive, as the picture was made: the field mode and SMODE2 stay 0. */
  if (gsResetGraphics(0, 0, 2, 0) != 0 || gsInitDoubleBuffer(&frames, 0, 640, 448, 0, 0, 0) != 0) {
    tp_put("[demo] the graphics library could not reset the GS\n");
    return 1;
  }
  colour = colours[0];
  showBackground(colour);
  tp_put("[demo] picture: a Gouraud strip (transformed and kicked by VU1) and a textured sprite, "
         "sent through VIF1 DMA to the GS\n");
  showDiscMessage();
  showRunCount();
  scePadInit(0);
  padOpen = scePadPortOpen(0, 0, padDma) == 1;
  mainThread = GetThreadId();
  tickerBlanks = vblank_waiter();
  watcherBlanks = vblank_waiter();
  movieBlanks = vblank_waiter();
  if (tickerBlanks < 0 || watcherBlanks < 0 || movieBlanks < 0 || vblank_install() < 0) {
    tp_put("[demo] the kernel refused the vertical-blank handler\n");
    return 1;
  }
  const int tickerId = startThread(ticker, 1, (void *)SECONDS, tickerStack);
  const int watcherId = startThread(watcher, 2, (void *)(3 * BLANKS_PER_SECOND), watcherStack);
  const int movieId = startThread(movie, 2, 0, movieStack);
  if (tickerId < 0 || watcherId < 0 || movieId < 0) {
    tp_put("[demo] the kernel refused a thread\n");
    return 1;
  }
  SleepThread();
  tp_put("[demo] done after ");
  tp_put_u32((u32)vblank_count());
  tp_put(" vertical blanks; the watcher thread is ");
  tp_put(dormant(watcherId) ? "dormant\n" : "still running\n");
  return 0;
}
