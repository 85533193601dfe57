/* The picture of demo_picture.h through VIF1 DMA. Two transfers: the
 * texture upload (GIF packets in VIF1 DIRECT data: four A+D writes of the
 * transfer registers and one IMAGE tag with every texel), then the drawing:
 * the context's registers (DIRECT), the strip through VU1 (the microprogram
 * demo_strip.vsm by MPG, its matrix, GIF tag and vertices by UNPACK, MSCAL;
 * the program transforms the vertices and XGKICKs the packet), then, after
 * FLUSH, the sprite's two corners (DIRECT). */
#include "demo_gs.h"

#include "demo_picture.h"
#include "kiln_guest.h"

/* demo_strip.vsm, assembled (the demo_strip unit). */
const u32 *demo_strip_words(void);
u32 demo_strip_bytes(void);

/* VIF1's DMA channel, normal mode from memory. */
#define D1_CHCR ((volatile u32 *)0x10009000)
#define D1_MADR ((volatile u32 *)0x10009010)
#define D1_QWC ((volatile u32 *)0x10009020)
#define CHCR_FROM_MEMORY 0x1u
#define CHCR_STR 0x100u

#define VIF_NOP 0u
#define VIF_STCYCL(cl, wl) (0x01000000u | ((wl) << 8) | (cl))
#define VIF_FLUSH 0x11000000u
#define VIF_MSCAL(addr) (0x14000000u | (addr))
#define VIF_MPG(num, addr) (0x4A000000u | ((num) << 16) | (addr))
#define VIF_UNPACK_V4_32(num, addr) (0x6C000000u | ((num) << 16) | (addr))
#define VIF_DIRECT(qwords) (0x50000000u | (qwords))

/* GIF tag, low half: NLOOP, EOP (bit 15), PRE (46), PRIM (47-57), FLG
 * (58-59), NREG (60-63). */
#define GIF_PACKED 0ull
#define GIF_IMAGE 2ull
#define GIF_TAG(nloop, eop, flg, nreg) \
  ((u64)(nloop) | ((u64)(eop) << 15) | ((u64)(flg) << 58) | ((u64)(nreg) << 60))
#define GIF_PRE(prim) ((1ull << 46) | ((u64)(prim) << 47))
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

/* VU1 data memory as demo_strip.vsm reads it, in quadwords. */
#define VU_MATRIX 0
#define VU_COUNT 4
#define VU_TAG 5
#define VU_INPUT 16
_Static_assert(VU_COUNT == VU_MATRIX + 4 && VU_TAG == VU_COUNT + 1, "one UNPACK fills the matrix, count and tag");

/* The larger transfer: the VIF words, six qwords of tags and registers, the texels. */
static u64 transfer[2 * (1 + 6 + TEXTURE_QWORDS)] __attribute__((aligned(16)));

static u64 *qword(u64 *at, u64 lo, u64 hi) {
  at[0] = lo;
  at[1] = hi;
  return at + 2;
}

static u64 *ad(u64 *at, u32 reg, u64 value) { return qword(at, value, reg); }

/* A DIRECT whose GIF data starts at `*data`: NOPs from `at` up to the last
 * word of a qword, where the DIRECT word goes once the size is known
 * (directEnd). */
static u32 *directStart(u32 *at, u64 **data) {
  while (((u32)at & 15) != 12) *at++ = VIF_NOP;
  *data = (u64 *)(at + 1);
  return at;
}

/* Fills in the DIRECT word for the data up to `end`; the VIF words go on there. */
static u32 *directEnd(u32 *directWord, u64 *end) {
  *directWord = VIF_DIRECT((u32)(end - (u64 *)(directWord + 1)) / 2);
  return (u32 *)end;
}

/* Sends the VIF words of `transfer` up to `end`, NOPs to a whole qword,
 * through VIF1 and waits for the channel. */
static void sendThroughVif1(u32 *end) {
  while ((u32)end & 15) *end++ = VIF_NOP;
  /* The channel reads the buffer behind the compiler's back: every store
   * into it is made before the start. */
  __asm__ volatile("" ::: "memory");
  *D1_MADR = (u32)transfer;
  *D1_QWC = ((u32)end - (u32)transfer) / 16;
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

static u32 *words4(u32 *at, u32 x, u32 y, u32 z, u32 w) {
  at[0] = x;
  at[1] = y;
  at[2] = z;
  at[3] = w;
  return at + 4;
}

static void uploadTexture(void) {
  u64 *p;
  u32 *directWord = directStart((u32 *)transfer, &p);
  p = qword(p, GIF_TAG(4, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_BITBLTBUF, ((u64)DEMO_TEXTURE_TBP << 32) | ((u64)(DEMO_TEXTURE_SIZE / 64) << 48));
  p = ad(p, GS_TRXPOS, 0);
  p = ad(p, GS_TRXREG, (u64)DEMO_TEXTURE_SIZE | ((u64)DEMO_TEXTURE_SIZE << 32));
  p = ad(p, GS_TRXDIR, 0);
  p = qword(p, GIF_TAG(TEXTURE_QWORDS, 1, GIF_IMAGE, 0), 0);
  u32 *texels = (u32 *)p;
  for (u32 y = 0; y < DEMO_TEXTURE_SIZE; ++y)
    for (u32 x = 0; x < DEMO_TEXTURE_SIZE; ++x) *texels++ = demoTexel(x, y);
  sendThroughVif1(directEnd(directWord, p + 2 * TEXTURE_QWORDS));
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

static u32 *setContext(u32 *at) {
  u64 *p;
  u32 *directWord = directStart(at, &p);
  const u64 tex0 = (u64)DEMO_TEXTURE_TBP | ((u64)(DEMO_TEXTURE_SIZE / 64) << 14) |
                   ((u64)DEMO_TEXTURE_LOG2 << 26) | ((u64)DEMO_TEXTURE_LOG2 << 30) | (1ull << 35); /* TFX decal */
  p = qword(p, GIF_TAG(8, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_FRAME_1, 10ull << 16);                  /* FBP 0, 640 wide, PSMCT32 */
  p = ad(p, GS_ZBUF_1, 0x100ull | (1ull << 32));       /* no Z writes */
  p = ad(p, GS_TEST_1, (1ull << 16) | (1ull << 17));   /* Z test on, always passes */
  p = ad(p, GS_XYOFFSET_1, ((u64)DEMO_OFFSET << 4) | ((u64)(DEMO_OFFSET << 4) << 32));
  p = ad(p, GS_SCISSOR_1, (639ull << 16) | (447ull << 48));
  p = ad(p, GS_TEX0_1, tex0);
  p = ad(p, GS_TEX1_1, 0);                             /* nearest texels */
  p = ad(p, GS_CLAMP_1, 0);
  return directEnd(directWord, p);
}

/* The microprogram, then its data: the matrix takes screen pixels to
 * vertex positions (the drawing offset), the count, the strip's tag, each
 * vertex's position and colour. */
static u32 *drawStripOnVu1(u32 *at) {
  const u32 programBytes = demo_strip_bytes();
  const u32 *program = demo_strip_words();
  while (((u32)at & 15) != 12) *at++ = VIF_NOP; /* the instructions start on a qword */
  *at++ = VIF_MPG(programBytes / 8, 0);
  for (u32 i = 0; i < programBytes / 4; ++i) *at++ = program[i];
  *at++ = VIF_STCYCL(1, 1);
  *at++ = VIF_UNPACK_V4_32(VU_TAG + 1 - VU_MATRIX, VU_MATRIX);
  const u32 one = kiln_float_bits(1.0f);
  at = words4(at, one, 0, 0, 0);
  at = words4(at, 0, one, 0, 0);
  at = words4(at, 0, 0, one, 0);
  at = words4(at, kiln_float_bits((float)DEMO_OFFSET), kiln_float_bits((float)DEMO_OFFSET), 0, 0);
  at = words4(at, DEMO_STRIP_VERTICES, 0, 0, 0);
  const u64 tag = GIF_TAG(DEMO_STRIP_VERTICES, 1, GIF_PACKED, 2) | GIF_PRE(PRIM_TRIANGLE_STRIP | PRIM_IIP);
  at = words4(at, (u32)tag, (u32)(tag >> 32), GIF_RGBAQ | (GIF_XYZ2 << 4), 0);
  *at++ = VIF_UNPACK_V4_32(2 * DEMO_STRIP_VERTICES, VU_INPUT);
  for (int i = 0; i < DEMO_STRIP_VERTICES; ++i) {
    const struct DemoVertex *v = &demoStrip[i];
    at = words4(at, kiln_float_bits((float)v->x), kiln_float_bits((float)v->y), 0, one);
    at = words4(at, v->r, v->g, v->b, v->a);
  }
  *at++ = VIF_MSCAL(0);
  return at;
}

/* After FLUSH (the strip's packet has gone to the GS), the sprite. */
static u32 *drawSprite(u32 *at) {
  *at++ = VIF_FLUSH;
  u64 *p;
  u32 *directWord = directStart(at, &p);
  p = qword(p, GIF_TAG(1, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_PRIM, PRIM_SPRITE | PRIM_TME | PRIM_FST);
  p = qword(p, GIF_TAG(2, 1, GIF_PACKED, 3), GIF_RGBAQ | (GIF_UV << 4) | (GIF_XYZ2 << 8));
  for (int i = 0; i < 2; ++i) {
    const struct DemoSpriteCorner *c = &demoSprite[i];
    p = qword(p, rgbaLow(0x80, 0x80), rgbaHigh(0x80, DEMO_SPRITE_ALPHA));
    p = qword(p, (u64)(c->u << 4) | ((u64)(c->v << 4) << 32), 0);
    p = qword(p, xyz(c->x, c->y), 0);
  }
  return directEnd(directWord, p);
}

/* The background's sprites (0xBBGGRR at alpha 0); the packet ends here. */
static u32 *drawBackground(u32 *at, u32 background) {
  u64 *p;
  u32 *directWord = directStart(at, &p);
  p = qword(p, GIF_TAG(1, 0, GIF_PACKED, 1), GIF_AD);
  p = ad(p, GS_PRIM, PRIM_SPRITE);
  p = qword(p, GIF_TAG(2 * BACKGROUND_RECTS, 1, GIF_PACKED, 2), GIF_RGBAQ | (GIF_XYZ2 << 4));
  for (int i = 0; i < BACKGROUND_RECTS; ++i) {
    for (int corner = 0; corner < 2; ++corner) {
      p = qword(p, rgbaLow(background & 0xFFu, (background >> 8) & 0xFFu), rgbaHigh((background >> 16) & 0xFFu, 0));
      p = qword(p, xyz(backgroundRects[i][2 * corner], backgroundRects[i][2 * corner + 1]), 0);
    }
  }
  return directEnd(directWord, p);
}

void demo_draw_picture(u32 background) {
  static int uploaded;
  if (!uploaded) uploadTexture();
  uploaded = 1;
  sendThroughVif1(drawSprite(drawStripOnVu1(drawBackground(setContext((u32 *)transfer), background))));
}
