/* Language features the generated code must get right: recursion, function
 * pointers and tables of them, sparse and dense switches, 64-bit
 * arithmetic with signed and unsigned division and shifts, struct copies,
 * unaligned (packed) fields and variadic-free callbacks. */
#include "common.h"

/* The inner call's result becomes an argument of the outer one, so n must survive nested calls.
   ackermann(2, 3) is 9. */
static KILN_NOINLINE u32 ackermann(u32 m, u32 n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static KILN_NOINLINE u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Mutual recursion. */
static KILN_NOINLINE int is_odd(u32 n);
/* Each step lowers n by one and switches function, so 301 ends in is_odd(0) and gives 0. */
static KILN_NOINLINE int is_even(u32 n) { return n == 0 ? 1 : is_odd(n - 1); }
static KILN_NOINLINE int is_odd(u32 n) { return n == 0 ? 0 : is_even(n - 1); }

typedef s64 (*binop)(s64, s64);
/* Wrapping arithmetic, written so that no build has signed overflow. */
static s64 op_add(s64 x, s64 y) { return (s64)((u64)x + (u64)y); }
static s64 op_sub(s64 x, s64 y) { return (s64)((u64)x - (u64)y); }
static s64 op_mul(s64 x, s64 y) { return (s64)((u64)x * (u64)y); }
/* A zero divisor yields 0, but the most negative value divided by -1 is left for the caller to
   exclude, here and in op_mod. */
static s64 op_div(s64 x, s64 y) { return y ? x / y : 0; }
static s64 op_mod(s64 x, s64 y) { return y ? x % y : 0; }
/* The mask keeps the count within 0 to 63, so y = -1 shifts by 63. A negative x relies on the
   compiler shifting in sign bits. */
static s64 op_shr(s64 x, s64 y) { return x >> (y & 63); }
static s64 op_shl(s64 x, s64 y) { return (s64)((u64)x << (y & 63)); }
static s64 op_udiv(s64 x, s64 y) { return y ? (s64)((u64)x / (u64)y) : 0; }
/* main selects entries by index and treats 3 and 4 (op_div and op_mod) specially, so reordering
   this table means changing that check too. */
static const binop ops[] = {op_add, op_sub, op_mul, op_div, op_mod, op_shr, op_shl, op_udiv};

/* A sparse switch (compare chain) and a dense one (jump table). */
static KILN_NOINLINE int sparse(int x) {
  switch (x) {
    case -1000: return 1;
    case 7: return 2;
    case 1 << 20: return 3;
    case 123456: return 4;
    default: return 0;
  }
}

static KILN_NOINLINE u32 dense(u32 x, u32 y) {
  switch (x % 12u) {
    case 0: return y + 1;
    case 1: return y * 3;
    case 2: return y ^ 0x5A5A5A5Au;
    case 3: return y >> 3;
    case 4: return y << 5;
    case 5: return ~y;
    case 6: return y - 77;
    case 7: return y * y;
    case 8: return (y & 0xFFFFu) | 0x10000u;
    case 9: return y / 3u;
    case 10: return y % 1000u;
    default: return 42;
  }
}

typedef struct {
  u32 id;
  s16 delta;
  u8 tag[10];
  u64 wide;
  s32 values[9];
} Record;

/* Without padding, word sits at offset 1, half at 5 and dword at 7. The size is 15 bytes, so the
   alignment of each field also shifts from one array element to the next. */
struct __attribute__((packed)) Packed {
  u8 pad;
  u32 word;
  u16 half;
  u64 dword;
};

static Record records[16];
static struct Packed packed[8];

/* The record is passed and returned by value, so the caller's copy stays unchanged until it stores
   the result. */
static KILN_NOINLINE Record transform(Record r) {
  r.id ^= 0xA5A5u;
  r.delta = (s16)(r.delta * -3);
  for (int i = 0; i < 10; ++i) r.tag[i] = (u8)(r.tag[i] + i);
  r.wide = r.wide * 3 + 1;
  for (int i = 0; i < 9; ++i) r.values[i] -= i * 1000;
  return r;
}

/* Hashes field by field rather than over raw bytes, so struct padding never reaches the result. */
static u32 record_hash(const Record *r) {
  /* Going through s32 sign-extends a negative delta before it becomes unsigned. */
  u32 h = r->id * 31u + (u32)(s32)r->delta;
  for (int i = 0; i < 10; ++i) h = h * 131u + r->tag[i];
  h ^= (u32)r->wide ^ (u32)(r->wide >> 32);
  for (int i = 0; i < 9; ++i) h = h * 7u + (u32)r->values[i];
  return h;
}

static KILN_NOINLINE int pick(int a, int b, int c) {
  /* Conditional selects: the R5900 build uses MOVZ/MOVN. */
  int m = a < b ? a : b;
  m = m < c ? m : c;
  return m;
}

int main(void) {
  put_line("ackermann(2,3)", ackermann(2, 3));
  put_line("fib(20)", fib(20));
  put_line("even(301)", (u64)is_even(301));

  s64 vals[] = {0, 1, -1, 7, -7, 1000000007, -1000000007, (s64)0x7FFFFFFFFFFFFFFFll,
                (s64)0x8000000000000000ull, 123456789012345ll, -98765432109876ll, 65536};
  const int nv = (int)(sizeof vals / sizeof vals[0]);
  u64 acc = 0;
  for (int rep = 0; rep < KILN_SCALE; ++rep) {
    for (int i = 0; i < nv; ++i)
      for (int j = 0; j < nv; ++j)
        for (int k = 0; k < 8; ++k) {
          s64 x = vals[i], y = vals[j];
          if (k == 3 || k == 4) {
            /* The quotient of the most negative value by -1 overflows. */
            if (x == (s64)0x8000000000000000ull && y == -1) continue;
          }
          /* Multiplying before adding makes the digest depend on the order of results, not just on
             their sum. */
          acc = acc * 1000003u + (u64)ops[k](x, y);
        }
  }
  put_line("binops", acc);
  s32 small[] = {0, 1, -1, 5, -5, 2147483647, -2147483647 - 1, 100, -100};
  u32 d32 = 0;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) {
      const s32 x = small[i], y = small[j];
      /* Skips division by zero and the one signed quotient that does not fit in 32 bits; the
         unsigned division below relies on the zero check as well. */
      if (y == 0 || (x == -2147483647 - 1 && y == -1)) continue;
      d32 = d32 * 33u + (u32)(x / y) + (u32)(x % y) * 7u + ((u32)x / (u32)y) * 3u;
    }
  put_line_hex("div32", d32);

  int sp = 0;
  u32 dn = 1;
  const int probes[] = {-1000, 7, 1 << 20, 123456, 0, 8, -7};
  /* The first four probes hit cases 1 to 4 and the rest fall to the default, so sp goes 1, 7, 38,
     194, 970, 4850, 24250. */
  for (int i = 0; i < 7; ++i) sp = sp * 5 + sparse(probes[i]);
  /* Each result feeds the next call, so one wrong case changes the final value. */
  for (u32 i = 0; i < 500; ++i) dn = dense(i, dn) + i;
  put_line("sparse", (u64)sp);
  put_line_hex("dense", dn);

  u32 rh = 0;
  for (int i = 0; i < 16; ++i) {
    records[i].id = (u32)i * 77u;
    records[i].delta = (s16)(i - 8);
    for (int t = 0; t < 10; ++t) records[i].tag[t] = (u8)(i * 10 + t);
    records[i].wide = 0x0123456789ABCDEFull ^ (u64)i;
    for (int v = 0; v < 9; ++v) records[i].values[v] = i * v - 40;
  }
  for (int i = 0; i < 16; ++i) {
    Record r = transform(records[i]);
    /* Slots 5 to 15 are overwritten before the loop reads them, so those records are transformed
       again; the last five iterations write slots 0 to 4, which were already read. */
    records[(i + 5) & 15] = r;
    rh = rh * 17u + record_hash(&r);
  }
  put_line_hex("records", rh);

  u32 ph = 0;
  for (int i = 0; i < 8; ++i) {
    packed[i].pad = (u8)i;
    packed[i].word = 0xDEAD0000u + (u32)i * 0x1111u;
    packed[i].half = (u16)(0xBEEF - i);
    packed[i].dword = 0x1122334455667788ull + (u64)i * 0x0101010101010101ull;
  }
  for (int i = 0; i < 8; ++i) {
    ph = ph * 31u + packed[i].word + packed[i].half + (u32)(packed[i].dword >> 8) + (u32)(packed[i].dword >> 40);
    /* The first four iterations change elements 7 to 4 before they are hashed. The last four
       change elements 3 to 0 after hashing, which only the XOR loop below picks up. */
    packed[7 - i].word ^= (u32)packed[i].dword;
  }
  for (int i = 0; i < 8; ++i) ph ^= packed[i].word;
  put_line_hex("packed", ph);

  s32 mins = 0;
  for (int i = -20; i < 20; ++i) mins += pick(i, 3 - i, i * i - 50);
  /* The sum is negative; the cast through u32 prints its 32-bit pattern instead of a sign-extended
     64-bit value. */
  put_line("mins", (u64)(u32)mins);
  return 0;
}
