/* A small stack machine: a dense switch (a jump table of absolute addresses),
   handlers reached through a table of function pointers, a table of string
   pointers, and native recursion. */
#include "kernel.h"

/* Interprets a flat array of words in which opcodes are followed by their inline operands. run
   fetches a word, mixes its name into the trace hash, then dispatches on it until OP_HALT. The
   enumerators double as indices into names, so both lists must keep the same order. stack and
   memoryCells are static and outlive a run: kernel_run reads results from them, and its second run
   uses the sum the first one left in cell 1. */
enum {
    OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_SWAP, OP_DROP, OP_JZ, OP_JMP, OP_LOAD,
    OP_STORE, OP_LT, OP_CALLN, OP_HALT, OP_NEG, OP_SHL, OP_AND, OP_OVER
};

static s32 stack[64];
static s32 memoryCells[16];

typedef s32 (*Native)(s32);
static s32 square(s32 x) { return x * x; }
/* Values below 2, negatives included, return unchanged. The double recursion is the workload:
   fib(20) is 6765 and takes 21891 calls, at most 20 deep. */
static s32 fib(s32 x) { return x < 2 ? x : fib(x - 1) + fib(x - 2); }
static s32 digits(s32 x) {
    s32 count = 1;
    /* Testing both signs avoids negating x, which would overflow for the smallest s32. 12223
       shrinks to 1222, 122, 12 and 1, giving 5; zero also counts as one digit. */
    while (x >= 10 || x <= -10) {
        x /= 10;
        ++count;
    }
    return count;
}
/* The operand of OP_CALLN is an index here, so reordering the entries changes what program
   computes. */
static const Native natives[] = {square, fib, digits};

static const char *const names[] = {"push", "add", "sub", "mul", "dup", "swap", "drop", "jz", "jmp",
                                    "load", "store", "lt", "calln", "halt", "neg", "shl", "and", "over"};

/* Sum of fib(i) * i for i below 15, then a few natives. */
static const s32 program[] = {
    OP_PUSH, 0, OP_STORE, 0,                       /* i = 0 */
    OP_PUSH, 0, OP_STORE, 1,                       /* sum = 0 */
    OP_LOAD, 0, OP_PUSH, 15, OP_LT, OP_JZ, 38,     /* 8: while i < 15 */
    OP_LOAD, 0, OP_CALLN, 1, OP_LOAD, 0, OP_MUL,   /* fib(i) * i */
    OP_LOAD, 1, OP_ADD, OP_STORE, 1,
    OP_LOAD, 0, OP_PUSH, 1, OP_ADD, OP_STORE, 0,
    OP_JMP, 8, OP_HALT, OP_HALT,
    OP_LOAD, 1, OP_DUP, OP_CALLN, 2, OP_SWAP, OP_PUSH, 3, OP_SHL, OP_NEG, OP_OVER, OP_CALLN, 0,
    OP_PUSH, 0xFF, OP_AND, OP_HALT,
};

/* Jump targets are word indices from code, not from the start of program. sp is the next free
   slot, so the top of the stack is stack[sp - 1]. */
static u32 run(const s32 *code, u32 *trace) {
    int sp = 0, pc = 0;
    u32 steps = 0;
    for (;;) {
        s32 op = code[pc++];
        ++steps;
        *trace = *trace * 33u + (u32)names[op][0] + (u32)names[op][1];
        switch (op) {
        case OP_PUSH: stack[sp++] = code[pc++]; break;
        /* Adding as unsigned makes overflow wrap instead of being undefined; SUB and MUL do the
           same. */
        case OP_ADD: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] + (u32)stack[sp]); break;
        /* The value pushed first is the left operand: pushing 7 then 3 leaves 4. */
        case OP_SUB: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] - (u32)stack[sp]); break;
        case OP_MUL: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] * (u32)stack[sp]); break;
        case OP_DUP: stack[sp] = stack[sp - 1]; ++sp; break;
        case OP_SWAP: { s32 t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
        case OP_DROP: --sp; break;
        /* The target is read before the test, so pc already stands past the operand when the jump
           is not taken. */
        case OP_JZ: { s32 target = code[pc++]; if (stack[--sp] == 0) pc = target; break; }
        case OP_JMP: pc = code[pc]; break;
        case OP_LOAD: stack[sp++] = memoryCells[code[pc++]]; break;
        case OP_STORE: memoryCells[code[pc++]] = stack[--sp]; break;
        case OP_LT: --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
        case OP_CALLN: stack[sp - 1] = natives[code[pc++]](stack[sp - 1]); break;
        /* The stack is left as it stands, which lets kernel_run read its slots afterwards. */
        case OP_HALT: return steps;
        case OP_NEG: stack[sp - 1] = -stack[sp - 1]; break;
        case OP_SHL: --sp; stack[sp - 1] = (s32)((u32)stack[sp - 1] << stack[sp]); break;
        case OP_AND: --sp; stack[sp - 1] &= stack[sp]; break;
        case OP_OVER: stack[sp] = stack[sp - 2]; ++sp; break;
        default: return 0xDEAD;
        }
    }
}

u32 kernel_run(u32 *out) {
    u32 n = 0;
    u32 trace = 0;
    out[n++] = run(program, &trace);
    out[n++] = (u32)memoryCells[1];
    out[n++] = trace;
    trace = 0;
    /* Word 38 is the OP_LOAD after the loop, also the exit target of OP_JZ. This tail has no
       jumps, so it can run from a shifted base. With the sum 12223 it leaves 5, -97784 and 25 in
       the first three slots and takes 12 steps. */
    out[n++] = run(program + 38, &trace);
    out[n++] = (u32)stack[0];
    out[n++] = (u32)stack[1];
    out[n++] = (u32)stack[2];
    out[n++] = trace;
    out[n++] = (u32)fib(20);
    return n;
}
