/* The game's graphics library as guest programs call it: entry points with
 * weak bodies (src/gs.c) that the runtime binds by symbol to its native
 * graphics-library handlers. The records are kept in guest memory in the
 * layout the library's own code reads (64-bit little-endian words). */
#ifndef KILN_GS_H
#define KILN_GS_H

#include "kiln_guest.h"

/* What the display circuits show. */
typedef struct {
  u64 pmode, smode2, dispfb, display, bgcolor;
} KilnGsDisplayEnv;

/* A register write in A+D form: value, then the register number. */
typedef struct {
  u64 value, reg;
} KilnGsAdPair;

/* FRAME_1, ZBUF_1, XYOFFSET_1, SCISSOR_1, PRMODECONT, COLCLAMP, DTHE, TEST_1. */
typedef struct {
  KilnGsAdPair pairs[8];
} KilnGsDrawEnv;

/* TEST, PRIM, RGBAQ, XYZ2, XYZ2, TEST: the sprite that clears a frame. */
typedef struct {
  KilnGsAdPair pairs[6];
} KilnGsClear;

/* The double buffer (560 bytes): both display environments, then per half a
 * GIF tag, the draw environment and the clear. */
typedef struct {
  KilnGsDisplayEnv display[2];
  u64 gifTag0[2];
  KilnGsDrawEnv draw0;
  KilnGsClear clear0;
  u64 gifTag1[2];
  KilnGsDrawEnv draw1;
  KilnGsClear clear1;
} __attribute__((aligned(16))) KilnGsDoubleBuffer;

/* Where the packet helpers write: +0 the next free byte, +8 the packet's DMA
 * tag (0: none), +12 the open GIF tag (0: none). */
typedef struct {
  u32 cursor, pad, dmaTag, gifTag;
} KilnGsPacket;

/* Indices into a draw environment's and a clear's pairs. */
#define KILN_GS_DRAW_FRAME 0
#define KILN_GS_CLEAR_RGBAQ 2

/* mode 0 resets the GS: the display mode (interlace, video mode, field
 * mode) and the display circuits at 640 x 448. 0, or -1. */
int gsResetGraphics(int mode, int interlace, int videoMode, int fieldMode);
int gsInitDisplayEnv(KilnGsDisplayEnv *env, int psm, int width, int height, int dx, int dy);
int gsApplyDisplayEnv(const KilnGsDisplayEnv *env);
/* 8 KiB pages of one frame buffer (the second argument is not read). */
int gsBufferPages(int psm, int unused, int width, int height);
int gsInitDrawEnv(KilnGsDrawEnv *env, int psm, int width, int height, int ztest, int zpsm);
int gsApplyDrawEnv(const KilnGsDrawEnv *env);
int gsInitDoubleBuffer(KilnGsDoubleBuffer *buffer, int psm, int width, int height, int ztest, int zpsm,
                       int clear);
/* Shows `half`, draws into the other: returns the half to pass next time. */
int gsSwapDoubleBuffer(KilnGsDoubleBuffer *buffer, int half);
/* Waits for the next vertical blank. */
int gsWaitVblank(void);
/* mode 0 waits for the GIF paths to drain (0, or -1 when they do not);
 * anything else answers which are busy. */
int gsSyncPath(int mode, int timeout);
void packetCloseGifTag(KilnGsPacket *packet);
void packetAddGsRegister(KilnGsPacket *packet, int reg, u64 value);

#endif
