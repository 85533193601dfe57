/* The graphics library as a guest program calls it, one scenario per
 * kt_scenario() value. What it prints tells the test what came back; the
 * test reads the records it names in guest memory. */
#include "kernel_test_guest.h"
#include "kiln_gs.h"
#include "kiln_print.h"

#define GS_PMODE ((volatile u64 *)0x12000000)
#define GS_SMODE2 ((volatile u64 *)0x12000020)
#define GS_DISPFB1 ((volatile u64 *)0x12000070)
#define GS_DISPLAY1 ((volatile u64 *)0x12000080)
#define GS_DISPFB2 ((volatile u64 *)0x12000090)
#define GS_DISPLAY2 ((volatile u64 *)0x120000A0)
#define MODE_MIRROR ((volatile u32 *)0x70000100)

/* The second half's frame and display buffer: after the first's 140 pages,
 * below the Z buffer at 280. */
#define HALF1_FBP 0x8Cu

static KilnGsDoubleBuffer shown;
static KilnGsDoubleBuffer plain;
static KilnGsDisplayEnv display __attribute__((aligned(16)));
static KilnGsDrawEnv draw __attribute__((aligned(16)));
static u64 packet[16] __attribute__((aligned(16)));
static KilnGsPacket record;

static void put_s32(const char *label, int v) {
  tp_put(label);
  if (v < 0) {
    tp_put("-");
    tp_put_u32((u32)-v);
  } else {
    tp_put_u32((u32)v);
  }
}

static void put_x32(const char *label, u32 v) {
  tp_put(label);
  tp_put_hex(v);
}

static void put_x64(const char *label, u64 v) {
  tp_put(label);
  if ((u32)(v >> 32) != 0) {
    tp_put_hex((u32)(v >> 32));
    for (int shift = 28; shift >= 0; shift -= 4) tp_write(&"0123456789abcdef"[((u32)v >> shift) & 15u], 1);
  } else {
    tp_put_hex((u32)v);
  }
}

/* 1: reset, a double buffer with clears whose halves show and draw into two
 * buffers, two swaps, the wait for the paths; the vertical-blank wait after
 * an interlaced and a progressive reset. */
static int double_buffered(void) {
  put_s32("reset ", gsResetGraphics(0, 1, 2, 1));
  put_s32(" init ", gsInitDoubleBuffer(&shown, 0, 640, 448, 2, 0, 1));
  put_s32(" plain ", gsInitDoubleBuffer(&plain, 0, 0, 0, 0, 0, 0));
  put_x32(" shown ", (u32)&shown);
  put_x32(" plainbuf ", (u32)&plain);
  tp_put("\n");
  /* As the game does: the second half shows and draws at HALF1_FBP. */
  shown.display[1].dispfb |= HALF1_FBP;
  shown.draw1.pairs[KILN_GS_DRAW_FRAME].value |= HALF1_FBP;
  shown.clear0.pairs[KILN_GS_CLEAR_RGBAQ].value = 0x80302010u;
  shown.clear1.pairs[KILN_GS_CLEAR_RGBAQ].value = 0x80605040u;
  const int next = gsSwapDoubleBuffer(&shown, 0);
  put_s32("swap ", next);
  put_s32(" ", gsSwapDoubleBuffer(&shown, next));
  put_s32(" sync ", gsSyncPath(0, 0));
  put_x64(" pmode ", *GS_PMODE);
  put_x64(" smode2 ", *GS_SMODE2);
  put_x64(" dispfb ", *GS_DISPFB1);
  put_x64(" ", *GS_DISPFB2);
  put_x64(" display ", *GS_DISPLAY1);
  put_x64(" ", *GS_DISPLAY2);
  tp_put("\n");
  put_s32("vblank ", gsWaitVblank());
  put_s32(" ", gsWaitVblank());
  gsResetGraphics(0, 0, 2, 0);
  put_s32(" progressive ", gsWaitVblank());
  put_s32(" ", gsWaitVblank());
  tp_put("\n");
  return 0;
}

/* 2: a reset in mode 1, the display environment with its defaults, a draw
 * environment, the page rule, the packet helpers, idle paths, and records
 * that lie nowhere. */
static int edges(void) {
  *MODE_MIRROR = 0x11223344u;
  put_s32("mode1 ", gsResetGraphics(1, 0, 0, 0));
  put_x32(" mirror ", *MODE_MIRROR);
  tp_put("\n");

  display.pmode = 0x77;
  put_s32("display ", gsInitDisplayEnv(&display, 2, 0, 0, 12, 34));
  put_x64(" pmode ", display.pmode);
  put_x64(" dispfb ", display.dispfb);
  put_x64(" display ", display.display);
  tp_put("\n");

  /* Progressive NTSC-style mirror: one buffer per frame. */
  gsResetGraphics(0, 1, 0, 0);
  put_x32("mirror ", *MODE_MIRROR);
  put_s32(" pages ", gsBufferPages(2, 99, 640, 448));
  put_s32(" draw ", gsInitDrawEnv(&draw, 0x2, 320, 0, 3, 1));
  put_x32(" drawenv ", (u32)&draw);
  tp_put("\n");

  /* A DMA tag, an open PACKED tag of two registers, one register written:
   * the tag closes at one loop and the DMA tag counts two qwords. */
  packet[0] = 0x70000000u;
  packet[2] = 0x2000000000000000ull;
  packet[3] = 0xEEull;
  record.cursor = (u32)&packet[4];
  record.dmaTag = (u32)&packet[0];
  record.gifTag = (u32)&packet[2];
  packetAddGsRegister(&record, 0x4C, 0x123456789Aull);
  packetCloseGifTag(&record);
  put_x32("packet ", (u32)packet);
  put_x32(" cursor ", record.cursor);
  put_x32(" open ", record.gifTag);
  tp_put("\n");

  /* Nothing in flight: the paths are idle at once. */
  put_s32("idle ", gsSyncPath(1, 0));
  put_s32(" wait ", gsSyncPath(0, 0));
  tp_put("\n");

  put_s32("nowhere ", gsApplyDisplayEnv((const KilnGsDisplayEnv *)0x1F000000));
  put_s32(" ", gsApplyDrawEnv((const KilnGsDrawEnv *)0x1F000000));
  put_s32(" ", gsInitDoubleBuffer((KilnGsDoubleBuffer *)0x1F000000, 0, 0, 0, 0, 0, 0));
  put_s32(" ", gsSwapDoubleBuffer((KilnGsDoubleBuffer *)0x1F000000, 0));
  tp_put("\n");
  return 0;
}

int main(void) {
  switch (kt_scenario()) {
    case 1: return double_buffered();
    case 2: return edges();
    default: return 2;
  }
}
