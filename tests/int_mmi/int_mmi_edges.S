# Edge cases of the integer, multiply/divide, SA and multimedia rules, one
# guest function per group of cases. The tests enter each function with
# the inputs they describe in a0-a3 (128 bits) and ra = 0, and read the
# results from the registers named here.
    .set noreorder
    .set noat
    .text

#include "kiln_asm.h"

FUNC main
    jr      $ra
    move    $v0, $zero
END main

# v0 := 0x7FFFFFFF + 1 (its upper half as the test left it); v1 := LUI
# 0x8000; a0 := ORI 0x8000 into zero; a1 := SRL of 0x80000000 by 0; a2 := by 1.
FUNC edge_words
    lui     $t0, 0x7FFF
    ori     $t0, $t0, 0xFFFF
    addiu   $t1, $zero, 1
    addu    $v0, $t0, $t1
    lui     $v1, 0x8000
    ori     $a0, $zero, 0x8000
    lui     $t2, 0x8000
    srl     $a1, $t2, 0
    jr      $ra
    srl     $a2, $t2, 1
END edge_words

# MULT 0x7FFFFFFF * 2: v0 := LO, v1 := HI; the three-operand form into a0.
# MADD with HI = 0, LO = 0xFFFFFFFF and the product 1: a1 := LO, a2 := HI.
FUNC edge_multiply
    lui     $t0, 0x7FFF
    ori     $t0, $t0, 0xFFFF
    addiu   $t1, $zero, 2
    mult    $t0, $t1
    mflo    $v0
    mfhi    $v1
    mult    $a0, $t0, $t1
    mthi    $zero
    addiu   $t2, $zero, -1
    mtlo    $t2
    addiu   $t3, $zero, 1
    madd    $t3, $t3
    mflo    $a1
    jr      $ra
    mfhi    $a2
END edge_multiply

# Quotients and remainders: 7 / -2 (v0 LO, v1 HI), -7 / 2 (a0, a1),
# 5 / 0 (a2, a3), -5 / 0 (t4, t5), DIVU 5 / 0 (t6, t7), 0x80000000 / -1
# (s0, s1).
FUNC edge_divide
    addiu   $t0, $zero, 7
    addiu   $t1, $zero, -2
    div     $zero, $t0, $t1
    mflo    $v0
    mfhi    $v1
    addiu   $t0, $zero, -7
    addiu   $t1, $zero, 2
    div     $zero, $t0, $t1
    mflo    $a0
    mfhi    $a1
    addiu   $t0, $zero, 5
    div     $zero, $t0, $zero
    mflo    $a2
    mfhi    $a3
    addiu   $t0, $zero, -5
    div     $zero, $t0, $zero
    mflo    $t4
    mfhi    $t5
    addiu   $t0, $zero, 5
    divu    $zero, $t0, $zero
    mflo    $t6
    mfhi    $t7
    lui     $t0, 0x8000
    addiu   $t1, $zero, -1
    div     $zero, $t0, $t1
    mflo    $s0
    jr      $ra
    mfhi    $s1
END edge_divide

# Pipeline 1 beside pipeline 0: MULT1 3 * 4 (rd a0), then DIV1 5 / 0,
# DIVU1 5 / 0 and DIV1 0x80000000 / -1, each read back through MFHI1/MFLO1;
# HI and LO are whatever the test put there.
FUNC edge_pipeline1
    addiu   $t0, $zero, 3
    addiu   $t1, $zero, 4
    mult1   $a0, $t0, $t1
    mflo1   $v0
    mfhi1   $v1
    addiu   $t0, $zero, 5
    div1    $zero, $t0, $zero
    mflo1   $a1
    mfhi1   $a2
    divu1   $zero, $t0, $zero
    mflo1   $a3
    mfhi1   $t4
    lui     $t0, 0x8000
    addiu   $t1, $zero, -1
    div1    $zero, $t0, $t1
    mflo1   $t5
    jr      $ra
    mfhi1   $t6
END edge_pipeline1

# MTSAB with rs = 0x1235: v0 := SA. QFSRV with SA = 0 (v1) and SA = 8 (t4)
# of rs = a0, rt = a1; the rotation QFSRV a2, a2, a2 by SA = 8 into t5.
FUNC edge_qfsrv
    addiu   $t0, $zero, 0x1235
    mtsab   $t0, 0
    mfsa    $v0
    mtsa    $zero
    qfsrv   $v1, $a0, $a1
    mtsab   $zero, 1
    qfsrv   $t4, $a0, $a1
    jr      $ra
    qfsrv   $t5, $a2, $a2
END edge_qfsrv

# Lanes: v0 := PADDSH a0, a1; v1 := PADDH a0, a1; t4 := PMAXH a2, zero;
# t5 := PEXTLB zero, a3; t6 := PLZCW a3; t7 := PABSW a2; r0 as the
# destination of a lane operation, a multiply and a move from HI.
FUNC edge_lanes
    paddsh  $v0, $a0, $a1
    paddh   $v1, $a0, $a1
    pmaxh   $t4, $a2, $zero
    pextlb  $t5, $zero, $a3
    plzcw   $t6, $a3
    pabsw   $t7, $a2
    paddw   $zero, $a0, $a1
    pmulth  $zero, $a0, $a1
    pmfhi   $zero
    addu    $zero, $a0, $a1
    jr      $ra
    mult1   $zero, $a0, $a1
END edge_lanes

# The parallel divides with zero divisors and 0x80000000 / -1: PDIVW a0 / a1
# (v0 := LO, v1 := HI), PDIVBW a2 / a3 (t4, t5), PDIVUW a0 / a1 (t6, t7).
FUNC edge_parallel_divide
    pdivw   $a0, $a1
    pmflo   $v0
    pmfhi   $v1
    pdivbw  $a2, $a3
    pmflo   $t4
    pmfhi   $t5
    pdivuw  $a0, $a1
    pmflo   $t6
    jr      $ra
    pmfhi   $t7
END edge_parallel_divide

# The 128-bit HI/LO: PMTHI a0, PMTLO a1, then PHMADH v0, a2, a3 (every
# word of HI and LO written), v1 := PMFHI, t4 := PMFLO; t5 := PMFHL.SLW of
# what the test's HI/LO give after PMTHI a0 / PMTLO a1.
FUNC edge_hilo
    pmthi   $a0
    pmtlo   $a1
    pmfhl.slw $t5
    phmadh  $v0, $a2, $a3
    pmfhi   $v1
    jr      $ra
    pmflo   $t4
END edge_hilo

# The horizontal forms from seeded HI/LO: HI := a0, LO := a1, PHMADH v0, a2,
# a3, v1 := HI, t4 := LO; seeded again, PHMSBH t5, a2, a3, t6 := HI,
# t7 := LO.
FUNC edge_horizontal
    pmthi   $a0
    pmtlo   $a1
    phmadh  $v0, $a2, $a3
    pmfhi   $v1
    pmflo   $t4
    pmthi   $a0
    pmtlo   $a1
    phmsbh  $t5, $a2, $a3
    pmfhi   $t6
    jr      $ra
    pmflo   $t7
END edge_horizontal
