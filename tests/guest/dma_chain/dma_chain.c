/* One frame's VIF1 road from guest code: a cnt/ref/end chain carrying the
 * microprogram (MPG), an UNPACK kept elsewhere (ref), MSCAL and a DIRECT
 * packet, sent with the DMA library's chain send on VIF1 with the tags'
 * upper halves transferred (STCYCL and BASE ride in the cnt tag). The
 * program waits for the channel the way the game does, by polling its CHCR,
 * and then reports what it sees: the channel's registers, D_STAT, VIF1's
 * TOP and TOPS and the VU1 data memory the job left behind.
 *
 * The chain is built in RDRAM, or in the scratchpad when the test sets
 * chainInScratchpad before the run (the ref data stays in RDRAM).
 *
 * Output lines are "name word word ..." in hexadecimal. */
#include "kiln_dma.h"

const u32 *double_and_kick_words(void);
u32 double_and_kick_bytes(void);

#define VIF_NOP 0u
#define VIF_STCYCL(cl, wl) (0x01000000u | ((wl) << 8) | (cl))
#define VIF_OFFSET(v) (0x02000000u | (v))
#define VIF_BASE(v) (0x03000000u | (v))
#define VIF_MSCAL(dw) (0x14000000u | (dw))
#define VIF_MPG(num, dw) (0x4A000000u | ((num) << 16) | (dw))
#define VIF_DIRECT(qwords) (0x50000000u | (qwords))
/* UNPACK V4-32 with FLG set: addresses are relative to TOPS. */
#define VIF_UNPACK_V4_32_FLG(num, addr) (0x6C000000u | ((num) << 16) | 0x8000u | (addr))

#define TAG_CNT 1u
#define TAG_REF 3u
#define TAG_END 7u

/* GIF tag, low 64 bits: NLOOP 1, EOP, PACKED, one register; the register
 * word names A+D. */
#define GIF_TAG_LO 0x00008001u
#define GIF_TAG_HI 0x10000000u
#define GIF_REG_AD 0xEu

#define D_STAT ((volatile u32 *)0x1000E010u)
#define VIF1_TOPS ((volatile u32 *)0x10003CC0u)
#define VIF1_TOP ((volatile u32 *)0x10003CE0u)
#define VU1_DATA ((volatile u32 *)0x1100C000u)

#define CHAIN_WORDS 256
#define SCRATCHPAD ((u32 *)0x70000000u)

volatile u32 chainInScratchpad = 0;
static u32 rdramChain[CHAIN_WORDS] __attribute__((aligned(16)));
static u32 unpackData[32] __attribute__((aligned(16)));

/* ---- output ---------------------------------------------------------------- */

static int textLength(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

static void say(const char *s) { tp_write(s, textLength(s)); }

static void sayHex(u32 v) {
  static const char digits[] = "0123456789abcdef";
  char text[9];
  for (int i = 0; i < 8; ++i) text[i] = digits[(v >> (28 - 4 * i)) & 0xF];
  text[8] = ' ';
  tp_write(text, 9);
}

static void line(const char *name, const u32 *words, int n) {
  say(name);
  say(" ");
  for (int i = 0; i < n; ++i) sayHex(words[i]);
  say("\n");
}

static void line1(const char *name, u32 word) { line(name, &word, 1); }

/* ---- the chain -------------------------------------------------------------- */

static u32 *putTag(u32 *at, u32 id, u32 qwc, const void *addr, u32 w2, u32 w3) {
  at[0] = (qwc & 0xFFFFu) | (id << 28);
  at[1] = (u32)addr;
  at[2] = w2;
  at[3] = w3;
  return at + 4;
}

/* The UNPACK the ref tag points at: the vertex (1, 2, 3, 4), a spare qword
 * for the program's result, and the packet the program kicks. */
static u32 buildUnpack(void) {
  u32 *p = unpackData;
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_UNPACK_V4_32_FLG(4, 0);
  *p++ = kiln_float_bits(1.0f);
  *p++ = kiln_float_bits(2.0f);
  *p++ = kiln_float_bits(3.0f);
  *p++ = kiln_float_bits(4.0f);
  for (int i = 0; i < 4; ++i) *p++ = 0;
  *p++ = GIF_TAG_LO;
  *p++ = GIF_TAG_HI;
  *p++ = GIF_REG_AD;
  *p++ = 0;
  *p++ = 6; /* PRIM */
  *p++ = 0;
  *p++ = 0;
  *p++ = 0;
  return (u32)(p - unpackData) / 4;
}

/* Returns the address of the end tag, 0 when the program does not fit. */
static u32 *buildChain(u32 *chain) {
  const u32 programBytes = double_and_kick_bytes();
  const u32 programQwords = (programBytes + 15) / 16;
  const u32 *program = double_and_kick_words();
  const u32 cntQwords = 1 + programQwords;
  if ((1 + cntQwords + 1 + 1 + 3) * 4 > CHAIN_WORDS) return 0;

  /* cnt: OFFSET and the MPG of the program. */
  u32 *p = putTag(chain, TAG_CNT, cntQwords, 0, VIF_STCYCL(4, 4), VIF_BASE(0x100));
  *p++ = VIF_OFFSET(0x80);
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_MPG(programQwords * 2, 0);
  for (u32 i = 0; i < programQwords * 4; ++i) *p++ = i < programBytes / 4 ? program[i] : 0;

  /* ref: the UNPACK kept elsewhere. */
  p = putTag(p, TAG_REF, buildUnpack(), unpackData, 0, 0);

  /* end: MSCAL, then a DIRECT packet of its own. */
  u32 *end = p;
  p = putTag(p, TAG_END, 3, 0, 0, 0);
  *p++ = VIF_MSCAL(0);
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_DIRECT(2);
  *p++ = GIF_TAG_LO;
  *p++ = GIF_TAG_HI;
  *p++ = GIF_REG_AD;
  *p++ = 0;
  for (int i = 0; i < 4; ++i) *p++ = 0x2D2D2D2Du;
  return end;
}

int main(void) {
  if (sceDmaReset(1) != 0) {
    say("error reset\n");
    return 1;
  }
  sceDmaChan *vif1 = sceDmaGetChan(1);
  if (!vif1) {
    say("error no channel\n");
    return 1;
  }
  u32 *chain = chainInScratchpad ? SCRATCHPAD : rdramChain;
  u32 *end = buildChain(chain);
  if (!end) {
    say("error program too large\n");
    return 1;
  }
  line1("chain", (u32)chain);
  line1("endtag", (u32)end);
  line1("unpack", (u32)unpackData);

  vif1->chcr = KILN_DMA_CHCR_TTE;
  line1("send", (u32)sceDmaSend(vif1, chain));
  /* The library reports a send as outstanding once; the game then watches
   * the channel itself. */
  line1("poll", (u32)sceDmaSync(vif1, 1, 0));
  while (vif1->chcr & KILN_DMA_CHCR_STR) tp_yield();
  line1("sync", (u32)sceDmaSync(vif1, 0, 0));

  line1("chcr", vif1->chcr);
  line1("qwc", vif1->qwc);
  line1("tadr", vif1->tadr);
  line1("dstat", *D_STAT);
  line1("top", *VIF1_TOP);
  line1("tops", *VIF1_TOPS);

  u32 data[16];
  for (int i = 0; i < 16; ++i) data[i] = VU1_DATA[0x100 * 4 + i];
  line("vu1", data, 16);
  return 0;
}
