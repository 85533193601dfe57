/* The picture of demo_picture.h as GIF packets in VIF1 DIRECT data. Two DMA
 * transfers: the texture upload (four A+D writes of the transfer registers
 * and one IMAGE tag with every texel), then the drawing (the context's
 * registers, the strip's four vertices, the sprite's two corners). */
#include "demo_gs.h"

#include "demo_picture.h"
#include "kiln_guest.h"

/* VIF1's DMA channel, normal mode from memory. */
#define D1_CHCR ((volatile u32 *)0x10009000)
#define D1_MADR ((volatile u32 *)0x10009010)
#define D1_QWC ((volatile u32 *)0x10009020)
#define CHCR_FROM_MEMORY 0x1u
#define CHCR_STR 0x100u

#define VIF_NOP 0u
#define VIF_DIRECT(qwords) (0x50000000u | (qwords))

/* GIF tag, low half: NLOOP, EOP (bit 15), FLG (58-59), NREG (60-63). */
#define GIF_PACKED 0ull
#define GIF_IMAGE 2ull
#define GIF_TAG(nloop, eop, flg, nreg) \
  ((u64)(nloop) | ((u64)(eop) << 15) | ((u64)(flg) << 58) | ((u64)(nreg) << 60))
#define GIF_AD 0xEull
#define GIF_RGBAQ 0x1ull
#define GIF_UV 0x3ull
#define GIF_XYZ2 0x5ull

/* GS registers. */
#define GS_PRIM 0x00
#define GS_TEX0_1 0x06
#define GS_CLAMP_1 0x08
#define GS_TEX1_1 0x14
#define GS_XYOFFSET_1 0x18
#define GS_SCISSOR_1 0x40
#define GS_TEST_1 0x47
#define GS_FRAME_1 0x4C
#define GS_ZBUF_1 0x4E
#define GS_BITBLTBUF 0x50
#define GS_TRXPOS 0x51
#define GS_TRXREG 0x52
#define GS_TRXDIR 0x53

#define PRIM_TRIANGLE_STRIP 4ull
#define PRIM_SPRITE 6ull
#define PRIM_IIP (1ull << 3)
#define PRIM_TME (1ull << 4)
#define PRIM_FST (1ull << 8)

#define TEXTURE_QWORDS (DEMO_TEXTURE_SIZE * DEMO_TEXTURE_SIZE / 4)

/* The larger transfer: the VIF words, six qwords of tags and registers, the texels. */
static u64 transfer[2 * (1 + 6 + TEXTURE_QWORDS)] __attribute__((aligned(16)));

static u64 *qword(u64 *at, u64 lo, u64 hi) {
  at[0] = lo;
  at[1] = hi;
  return at + 2;
}

static u64 *ad(u64 *at, u32 reg, u64 value) { return qword(at, value, reg); }

/* The VIF words before a DIRECT of `qwords`: three NOPs, then DIRECT, so
 * the GIF data starts on a qword. */
static u64 *direct(u64 *at, u32 qwords) {
  return qword(at, (u64)VIF_NOP | ((u64)VIF_NOP << 32), (u64)VIF_NOP | ((u64)VIF_DIRECT(qwords) << 32));
}

/* Sends `end - transfer` bytes of `transfer` through VIF1 and waits for the
 * channel. */
static void sendThroughVif1(const u64 *end) {
  /* The channel reads the buffer behind the compiler's back: every store
   * into it is made before the start. */
  __asm__ volatile("" ::: "memory");
  *D1_MADR = (u32)transfer;
  *D1_QWC = (u32)(end - transfer) / 2;
  *D1_CHCR = CHCR_FROM_MEMORY | CHCR_STR;
  while (*D1_CHCR & CHCR_STR) {
  }
}

static u64 xyz(int x, int y) {
  return (u64)((x + DEMO_OFFSET) * 16) | ((u64)((y + DEMO_OFFSET) * 16) << 32);
}

/* PACKED RGBAQ: R and G in the low half, B and A in the high half. */
static u64 rgbaLow(unsigned r, unsigned g) { return r | ((u64)g << 32); }
static u64 rgbaHigh(unsigned b, unsigned a) { return b | ((u64)a << 32); }

static void uploadTexture(void) {
  u64 *p = direct(transfer, 6 + TEXTURE_QWORDS);
  p = qword(p, GIF_TAG(4, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_BITBLTBUF, ((u64)DEMO_TEXTURE_TBP << 32) | ((u64)(DEMO_TEXTURE_SIZE / 64) << 48));
  p = ad(p, GS_TRXPOS, 0);
  p = ad(p, GS_TRXREG, (u64)DEMO_TEXTURE_SIZE | ((u64)DEMO_TEXTURE_SIZE << 32));
  p = ad(p, GS_TRXDIR, 0);
  p = qword(p, GIF_TAG(TEXTURE_QWORDS, 1, GIF_IMAGE, 0), 0);
  u32 *texels = (u32 *)p;
  for (u32 y = 0; y < DEMO_TEXTURE_SIZE; ++y)
    for (u32 x = 0; x < DEMO_TEXTURE_SIZE; ++x) *texels++ = demoTexel(x, y);
  sendThroughVif1(p + 2 * TEXTURE_QWORDS);
}

/* The background in the frame buffer itself, around the movie's corner, at
 * alpha 0: the display circuit's blend shows the background colour there
 * (the software readout), and a renderer that shows the frame buffer as it
 * is (the OpenGL one) shows the same colour. */
#define BACKGROUND_RECTS 3
static const short backgroundRects[BACKGROUND_RECTS][4] = {
    {0, 0, 640, DEMO_MOVIE_Y},
    {0, DEMO_MOVIE_Y, DEMO_MOVIE_X, 448},
    {DEMO_MOVIE_X, DEMO_MOVIE_Y + DEMO_MOVIE_HEIGHT, 640, 448},
};

static void drawStripAndSprite(u32 background) {
  u64 *p = transfer + 2;  /* the DIRECT word goes in once the size is known */
  const u64 tex0 = (u64)DEMO_TEXTURE_TBP | ((u64)(DEMO_TEXTURE_SIZE / 64) << 14) |
                   ((u64)DEMO_TEXTURE_LOG2 << 26) | ((u64)DEMO_TEXTURE_LOG2 << 30) | (1ull << 35); /* TFX decal */
  p = qword(p, GIF_TAG(9, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_FRAME_1, 10ull << 16);                  /* FBP 0, 640 wide, PSMCT32 */
  p = ad(p, GS_ZBUF_1, 0x100ull | (1ull << 32));       /* no Z writes */
  p = ad(p, GS_TEST_1, (1ull << 16) | (1ull << 17));   /* Z test on, always passes */
  p = ad(p, GS_XYOFFSET_1, ((u64)DEMO_OFFSET << 4) | ((u64)(DEMO_OFFSET << 4) << 32));
  p = ad(p, GS_SCISSOR_1, (639ull << 16) | (447ull << 48));
  p = ad(p, GS_TEX0_1, tex0);
  p = ad(p, GS_TEX1_1, 0);                             /* nearest texels */
  p = ad(p, GS_CLAMP_1, 0);
  p = ad(p, GS_PRIM, PRIM_SPRITE);
  p = qword(p, GIF_TAG(2 * BACKGROUND_RECTS, 0, GIF_PACKED, 2), GIF_RGBAQ | (GIF_XYZ2 << 4));
  for (int i = 0; i < BACKGROUND_RECTS; ++i) {
    for (int corner = 0; corner < 2; ++corner) {
      p = qword(p, rgbaLow(background & 0xFFu, (background >> 8) & 0xFFu), rgbaHigh((background >> 16) & 0xFFu, 0));
      p = qword(p, xyz(backgroundRects[i][2 * corner], backgroundRects[i][2 * corner + 1]), 0);
    }
  }
  p = qword(p, GIF_TAG(1, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_PRIM, PRIM_TRIANGLE_STRIP | PRIM_IIP);
  p = qword(p, GIF_TAG(DEMO_STRIP_VERTICES, 0, GIF_PACKED, 2), GIF_RGBAQ | (GIF_XYZ2 << 4));
  for (int i = 0; i < DEMO_STRIP_VERTICES; ++i) {
    const struct DemoVertex *v = &demoStrip[i];
    p = qword(p, rgbaLow(v->r, v->g), rgbaHigh(v->b, v->a));
    p = qword(p, xyz(v->x, v->y), 0);
  }
  p = qword(p, GIF_TAG(1, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_PRIM, PRIM_SPRITE | PRIM_TME | PRIM_FST);
  p = qword(p, GIF_TAG(2, 1, GIF_PACKED, 3), GIF_RGBAQ | (GIF_UV << 4) | (GIF_XYZ2 << 8));
  for (int i = 0; i < 2; ++i) {
    const struct DemoSpriteCorner *c = &demoSprite[i];
    p = qword(p, rgbaLow(0x80, 0x80), rgbaHigh(0x80, DEMO_SPRITE_ALPHA));
    p = qword(p, (u64)(c->u << 4) | ((u64)(c->v << 4) << 32), 0);
    p = qword(p, xyz(c->x, c->y), 0);
  }
  direct(transfer, (u32)(p - transfer) / 2 - 1);
  sendThroughVif1(p);
}

void demo_draw_picture(u32 background) {
  static int uploaded;
  if (!uploaded) uploadTexture();
  uploaded = 1;
  drawStripAndSprite(background);
}
