/* VPU-STAT as EE code reads it after VU1 ran: a VIF1 chain carrying the
 * d_stop microprogram (MPG) and MSCAL, sent with the DMA library, a poll of
 * the channel and a look at the words the program stored (a read of VU1
 * memory waits for the VIF1 work in flight), then the wait for VU1 that
 * games write, CFC2 of VPU-STAT until bit 8 (busy) is clear, and the word
 * it left. Whether D bits stop VU1 is the host's choice (FBRST).
 *
 * Output lines are "name word" in hexadecimal. */
#include "kiln_dma.h"

const u32 *d_stop_words(void);
u32 d_stop_bytes(void);

#define VIF_NOP 0u
#define VIF_MSCAL(dw) (0x14000000u | (dw))
#define VIF_MPG(num, dw) (0x4A000000u | ((num) << 16) | (dw))
#define TAG_CNT 1u
#define TAG_END 7u
#define VU1_DATA ((volatile u32 *)0x1100C000u)

static u32 chain[128] __attribute__((aligned(16)));

static void say(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  tp_write(s, n);
}

static void line(const char *name, u32 v) {
  static const char digits[] = "0123456789abcdef";
  char text[10];
  say(name);
  say(" ");
  for (int i = 0; i < 8; ++i) text[i] = digits[(v >> (28 - 4 * i)) & 0xF];
  text[8] = '\n';
  text[9] = 0;
  say(text);
}

static u32 vpuStat(void) {
  u32 v;
  __asm__ volatile("cfc2 %0, $vi29" : "=r"(v));
  return v;
}

int main(void) {
  const u32 bytes = d_stop_bytes();
  const u32 qwords = (bytes + 15) / 16;
  const u32 *program = d_stop_words();
  if (sceDmaReset(1) != 0 || 2 + qwords + 1 > 32) return 1;
  sceDmaChan *vif1 = sceDmaGetChan(1);
  u32 *p = chain;
  *p++ = (1 + qwords) | (TAG_CNT << 28);
  *p++ = 0;
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_MPG(qwords * 2, 0);
  for (u32 i = 0; i < qwords * 4; ++i) *p++ = i < bytes / 4 ? program[i] : 0;
  *p++ = 1 | (TAG_END << 28);
  *p++ = 0;
  *p++ = 0;
  *p++ = 0;
  *p++ = VIF_MSCAL(0);
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  *p++ = VIF_NOP;
  line("before", vpuStat());
  sceDmaSend(vif1, chain);
  while (vif1->chcr & KILN_DMA_CHCR_STR) tp_yield();
  line("stored", VU1_DATA[0x200 * 4]);
  line("second", VU1_DATA[0x200 * 4 + 1]);
  u32 busyReads = 0;
  while ((vpuStat() & 0x100u) && busyReads < 1000) ++busyReads;
  line("busyreads", busyReads);
  line("vpustat", vpuStat());
  return 0;
}
