/* Every unaligned-access half (LWL, LWR, LDL, LDR, SWL, SWR, SDL, SDR) at
 * every byte offset of an aligned doubleword, for two register values, and
 * the sign- and zero-extending loads at their aligned offsets. One line per
 * case:
 *
 *   <op> <offset> <register before> <memory> <result>
 *
 * For loads the memory is the aligned word (doubleword for LDL/LDR) the
 * instruction reads and the result the destination's 64 bits; for stores
 * the memory is the aligned doubleword before the store and the result the
 * same doubleword after it. The same C builds for the R5900 and, as the
 * MIPS III reference, for qemu. */
#include "kiln_guest.h"

static u8 area[16] __attribute__((aligned(16)));

static const u8 kPattern[16] = {0x11, 0x92, 0x23, 0xB4, 0x45, 0xD6, 0x67, 0xF8,
                                0x89, 0x1A, 0xAB, 0x3C, 0xCD, 0x5E, 0xEF, 0x70};
static const u64 kRegisters[2] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};

static void put(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  tp_write(s, n);
}

static void put_hex64(u64 v) {
  char buf[18];
  const char *digits = "0123456789abcdef";
  buf[0] = ' ';
  for (int i = 0; i < 16; ++i) buf[1 + i] = digits[(v >> (60 - 4 * i)) & 15u];
  buf[17] = 0;
  put(buf);
}

static void reset_area(void) {
  for (int i = 0; i < 16; ++i) area[i] = kPattern[i];
}

static u64 doubleword_at(int offset) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | area[offset + i];
  return v;
}

static u64 word_at(int offset) {
  u64 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | area[offset + i];
  return v;
}

static void row(const char *op, int offset, u64 before, u64 memory, u64 result) {
  char head[8];
  put(op);
  head[0] = ' ';
  head[1] = (char)('0' + offset);
  head[2] = 0;
  put(head);
  put_hex64(before);
  put_hex64(memory);
  put_hex64(result);
  put("\n");
}

/* One instruction on the address p with the 64-bit register r. */
#define MERGE_LOAD(op, p, r) __asm__ volatile(op " %0, 0(%1)" : "+r"(r) : "r"(p) : "memory")
#define MERGE_STORE(op, p, r) __asm__ volatile(op " %0, 0(%1)" : : "r"(r), "r"(p) : "memory")

static KILN_NOINLINE void partial_loads(void) {
  for (int ri = 0; ri < 2; ++ri) {
    for (int b = 0; b < 8; ++b) {
      const u8 *p = area + b;
      u64 r;
      reset_area();
      r = kRegisters[ri];
      MERGE_LOAD("lwl", p, r);
      row("lwl", b, kRegisters[ri], word_at(b & 4), r);
      r = kRegisters[ri];
      MERGE_LOAD("lwr", p, r);
      row("lwr", b, kRegisters[ri], word_at(b & 4), r);
      r = kRegisters[ri];
      MERGE_LOAD("ldl", p, r);
      row("ldl", b, kRegisters[ri], doubleword_at(0), r);
      r = kRegisters[ri];
      MERGE_LOAD("ldr", p, r);
      row("ldr", b, kRegisters[ri], doubleword_at(0), r);
    }
  }
}

static KILN_NOINLINE void partial_stores(void) {
  static const char *const ops[4] = {"swl", "swr", "sdl", "sdr"};
  for (int ri = 0; ri < 2; ++ri) {
    for (int b = 0; b < 8; ++b) {
      for (int op = 0; op < 4; ++op) {
        u8 *p = area + b;
        const u64 r = kRegisters[ri];
        reset_area();
        const u64 before = doubleword_at(0);
        switch (op) {
          case 0: MERGE_STORE("swl", p, r); break;
          case 1: MERGE_STORE("swr", p, r); break;
          case 2: MERGE_STORE("sdl", p, r); break;
          default: MERGE_STORE("sdr", p, r); break;
        }
        row(ops[op], b, r, before, doubleword_at(0));
      }
    }
  }
}

/* The plain loads at every aligned offset of the doubleword. */
static KILN_NOINLINE void extending_loads(void) {
  reset_area();
  for (int b = 0; b < 8; ++b) {
    const u8 *p = area + b;
    u64 r;
    __asm__ volatile("lb %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    row("lb", b, 0, area[b], r);
    __asm__ volatile("lbu %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    row("lbu", b, 0, area[b], r);
    if (b & 1) continue;
    __asm__ volatile("lh %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    row("lh", b, 0, word_at(b & 4), r);
    __asm__ volatile("lhu %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    row("lhu", b, 0, word_at(b & 4), r);
    if (b & 3) continue;
    __asm__ volatile("lw %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    row("lw", b, 0, word_at(b), r);
    __asm__ volatile("lwu %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    row("lwu", b, 0, word_at(b), r);
    if (b & 7) continue;
    __asm__ volatile("ld %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    row("ld", b, 0, doubleword_at(0), r);
  }
}

int main(void) {
  partial_loads();
  partial_stores();
  extending_loads();
  return 0;
}
