/* A guest program for the disassembler's tests: ordinary compiled code with
 * calls, a loop and 64-bit arithmetic, plus a routine of EE-only instructions
 * (MMI, SA, pipeline 1, VU0 macro, COP0) the compiler never emits. */
#include "kiln_guest.h"

void ee_only_forms(void);

KILN_NOINLINE static u64 mix(u64 a, u64 b) { return (a * 0x9E3779B97F4A7C15ull) ^ (b >> 7); }

int main(void) {
  u64 h = 1;
  for (int i = 0; i < 10; ++i) h = mix(h, (u64)i);
  ee_only_forms();
  return (int)(h & 0x7F);
}

__asm__(
    "  .text\n"
    "  .globl ee_only_forms\n"
    "  .ent ee_only_forms\n"
    "ee_only_forms:\n"
    "  .set push\n"
    "  .set noreorder\n"
    "  paddw $8, $9, $10\n"
    "  pextlb $11, $0, $12\n"
    "  mtsab $4, 3\n"
    "  qfsrv $13, $14, $15\n"
    "  mult1 $2, $3, $4\n"
    "  pmfhl.lw $5\n"
    "  lq $6, 16($29)\n"
    "  sq $6, 32($29)\n"
    "  qmfc2 $7, $vf1\n"
    "  vmulax.xyzw $ACC, $vf2, $vf3\n"
    "  vmadd.xyz $vf4, $vf5, $vf6\n"
    "  vdiv $Q, $vf1x, $vf2y\n"
    "  mfc0 $8, $12\n"
    "  sync.p\n"
    "  jr $31\n"
    "  nop\n"
    "  .set pop\n"
    "  .end ee_only_forms\n");
