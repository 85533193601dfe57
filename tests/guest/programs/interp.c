/* A small stack-machine interpreter: a dense switch over opcodes (a jump
 * table whose cases loop back to the dispatch), running programs that count
 * primes, sum a series and compute Fibonacci numbers. */
#include "common.h"

enum {
  OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_MUL, OP_MOD, OP_LT, OP_JZ, OP_JMP, OP_DUP, OP_DROP,
  OP_INC, OP_SWAP, OP_HALT, OP_EQ, OP_NOT, OP_SHL
};

typedef struct {
  s32 op;
  s32 arg;
} Insn;

static KILN_NOINLINE s32 run(const Insn *code, s32 *vars) {
  s32 stack[64];
  int sp = 0;
  int pc = 0;
  for (;;) {
    const Insn in = code[pc++];
    switch (in.op) {
      case OP_PUSH: stack[sp++] = in.arg; break;
      case OP_LOAD: stack[sp++] = vars[in.arg]; break;
      case OP_STORE: vars[in.arg] = stack[--sp]; break;
      case OP_ADD: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] + (u32)stack[sp]); break;
      case OP_SUB: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] - (u32)stack[sp]); break;
      case OP_MUL: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] * (u32)stack[sp]); break;
      case OP_MOD: --sp; stack[sp - 1] %= stack[sp]; break;
      case OP_LT: --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
      case OP_EQ: --sp; stack[sp - 1] = stack[sp - 1] == stack[sp]; break;
      case OP_NOT: stack[sp - 1] = !stack[sp - 1]; break;
      case OP_SHL: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] << (stack[sp] & 31)); break;
      case OP_JZ: if (stack[--sp] == 0) pc = in.arg; break;
      case OP_JMP: pc = in.arg; break;
      case OP_DUP: stack[sp] = stack[sp - 1]; ++sp; break;
      case OP_DROP: --sp; break;
      case OP_INC: vars[in.arg] += 1; break;
      case OP_SWAP: { s32 t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
      case OP_HALT: return sp > 0 ? stack[sp - 1] : 0;
      default: return -1;
    }
  }
}

/* The number of primes below vars[0], by trial division:
 * n = vars[1], d = vars[2], count = vars[3]. */
static const Insn primes[] = {
    {OP_PUSH, 2}, {OP_STORE, 1}, {OP_PUSH, 0}, {OP_STORE, 3},
    /* 4: while n < limit */ {OP_LOAD, 1}, {OP_LOAD, 0}, {OP_LT, 0}, {OP_JZ, 26},
    {OP_PUSH, 2}, {OP_STORE, 2},
    /* 10: n < d*d: prime */ {OP_LOAD, 1}, {OP_LOAD, 2}, {OP_LOAD, 2}, {OP_MUL, 0}, {OP_LT, 0}, {OP_JZ, 18},
    {OP_INC, 3}, {OP_JMP, 24},
    /* 18: d divides n: composite */ {OP_LOAD, 1}, {OP_LOAD, 2}, {OP_MOD, 0}, {OP_JZ, 24},
    {OP_INC, 2}, {OP_JMP, 10},
    /* 24: next n */ {OP_INC, 1}, {OP_JMP, 4},
    /* 26: */ {OP_LOAD, 3}, {OP_HALT, 0},
};

/* sum of i*i mod 1000 for i below vars[0]. */
static const Insn series[] = {
    {OP_PUSH, 0}, {OP_STORE, 1}, {OP_PUSH, 0}, {OP_STORE, 2},
    /* 4: */ {OP_LOAD, 1}, {OP_LOAD, 0}, {OP_LT, 0}, {OP_JZ, 18},
    {OP_LOAD, 1}, {OP_DUP, 0}, {OP_MUL, 0}, {OP_PUSH, 1000}, {OP_MOD, 0}, {OP_LOAD, 2}, {OP_ADD, 0}, {OP_STORE, 2},
    {OP_INC, 1}, {OP_JMP, 4},
    /* 18: */ {OP_LOAD, 2}, {OP_HALT, 0},
};

/* Fibonacci vars[0] iteratively, modulo 2^31 by wrapping. */
static const Insn fib[] = {
    {OP_PUSH, 0}, {OP_STORE, 1}, {OP_PUSH, 1}, {OP_STORE, 2}, {OP_PUSH, 0}, {OP_STORE, 3},
    /* 6: */ {OP_LOAD, 3}, {OP_LOAD, 0}, {OP_LT, 0}, {OP_JZ, 20},
    {OP_LOAD, 1}, {OP_LOAD, 2}, {OP_ADD, 0}, {OP_LOAD, 2}, {OP_STORE, 1}, {OP_STORE, 2}, {OP_INC, 3},
    {OP_PUSH, 1}, {OP_NOT, 0}, {OP_JZ, 6},
    /* 20: */ {OP_LOAD, 1}, {OP_HALT, 0},
};

int main(void) {
  s32 vars[8];
  u32 acc = 0;
  for (int rep = 0; rep < KILN_SCALE; ++rep) {
    vars[0] = 1500 + rep;
    s32 p = run(primes, vars);
    vars[0] = 3000;
    s32 s = run(series, vars);
    vars[0] = 40 + (rep & 7);
    s32 f = run(fib, vars);
    acc = acc * 31u + (u32)p + (u32)s * 7u + (u32)f;
    if (rep == 0) {
      put_line("primes", (u64)p);
      put_line("series", (u64)s);
      put_line("fib", (u64)(u32)f);
    }
  }
  put_line_hex("interp digest", acc);
  return 0;
}
