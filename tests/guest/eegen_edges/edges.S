# One guest function per control-flow and entry rule of generated code. The
# tests enter these functions directly through the guest-PC table with the
# registers they need; ra = 0 (or t8 = 0) marks the end of a run.
    .set noreorder
    .set noat
    .text

#include "kiln_asm.h"

# int main(void): the program entry runs nothing of interest.
FUNC main
    jr      $ra
    move    $v0, $zero
END main

# A call the scheduler may stop at: s0 counts passes through the code before
# the call, s1 through the code after it.
FUNC edge_jal_yield
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    addiu   $s0, $s0, 1
    jal     edge_add100
    nop
    addiu   $s1, $s1, 1
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END edge_jal_yield

FUNC edge_add100
    addiu   $s2, $s2, 1
    jr      $ra
    addiu   $v0, $a0, 100
END edge_add100

# Entered at the first call's return address, the block there is exactly a
# JAL and its NOP.
FUNC edge_jal_block
    daddu   $t8, $ra, $zero
    jal     edge_add100
    nop
    jal     edge_add100
    nop
    daddu   $ra, $t8, $zero
    jr      $ra
    nop
END edge_jal_block

# BEQL not taken when a0 != a1: the slot (v0 += 1) does not run.
FUNC edge_beql
    beql    $a0, $a1, 1f
    addiu   $v0, $v0, 1
    addiu   $v1, $v1, 1
1:  jr      $ra
    nop
END edge_beql

# The endless loop.
FUNC edge_spin
1:  b       1b
    nop
END edge_spin

# Falls through into the next function.
FUNC edge_fall_a
    addiu   $v0, $zero, 7
END edge_fall_a

FUNC edge_fall_b
    addiu   $v0, $v0, 1
    jr      $ra
    nop
END edge_fall_b

# A register jump through a table without a bound check: words 0..2 are
# cases of this function, word 3 is another function's start, word 4 is no
# code address.
FUNC edge_table
    lui     $t0, %hi(edge_table_words)
    sll     $t1, $a0, 2
    addiu   $t0, $t0, %lo(edge_table_words)
    addu    $t0, $t0, $t1
    lw      $t0, 0($t0)
    jr      $t0
    nop
edge_case0:
    jr      $ra
    li      $v0, 10
edge_case1:
    jr      $ra
    li      $v0, 11
edge_case2:
    jr      $ra
    li      $v0, 12
END edge_table

# Reached only through edge_table's word 3.
FUNC edge_table_outside
    jr      $ra
    li      $v0, 99
END edge_table_outside

# A loop driven by a jump table: while a0 stays above 0 the table sends the
# code back to the loop head, a target before the JR; v0 counts the passes.
FUNC edge_switch_loop
    move    $v0, $zero
edge_switch_head:
    addiu   $v0, $v0, 1
    addiu   $a0, $a0, -1
    sltu    $t1, $zero, $a0
    sll     $t1, $t1, 2
    lui     $t0, %hi(edge_switch_words)
    addiu   $t0, $t0, %lo(edge_switch_words)
    addu    $t0, $t0, $t1
    lw      $t0, 0($t0)
    jr      $t0
    nop
edge_switch_done:
    jr      $ra
    nop
END edge_switch_loop

# A J back to the function's own start: a loop.
FUNC edge_j_loop
    addiu   $v0, $v0, 1
    j       edge_j_loop
    nop
END edge_j_loop

# Two functions that jump to each other for ever.
FUNC edge_ping
    addiu   $v0, $v0, 1
    j       edge_pong
    nop
END edge_ping

FUNC edge_pong
    addiu   $v1, $v1, 1
    j       edge_ping
    nop
END edge_pong

# A J whose slot adjusts the argument: a two-instruction stub.
FUNC edge_j_adjust
    j       edge_add100
    addiu   $a0, $a0, 5
END edge_j_adjust

# JR ra raising sp in its slot.
FUNC edge_ret_sp
    jr      $ra
    addiu   $sp, $sp, 16
END edge_ret_sp

# Registered at every word (see edges.cfg). Entered at the JALR's delay
# slot, only the slot runs and the code goes on after it without calling.
FUNC edge_jalr_every
    jalr    $t9
    sw      $zero, 1($s5)
    addiu   $v1, $v1, 1
    jr      $ra
    nop
END edge_jalr_every

# A store in the delay slot of a taken BNE that fails in its slow path.
FUNC edge_bne_store
    bne     $a0, $zero, 1f
    sw      $zero, 1($s5)
    nop
1:  jr      $ra
    nop
END edge_bne_store

# A SYSCALL in the middle of a function.
FUNC edge_syscall
    addiu   $v0, $v0, 1
    syscall
    addiu   $v1, $v1, 1
    jr      $ra
    nop
END edge_syscall

# A word that is no R5900 instruction, followed by ordinary code.
FUNC edge_untranslated
    .word   0xEC000000
    addiu   $v0, $v0, 1
    jr      $ra
    nop
END edge_untranslated

# Yields through the bound tp_yield from inside a call chain.
FUNC edge_yield_chain
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    addiu   $s0, $s0, 1
    jal     tp_yield
    nop
    addiu   $s1, $s1, 1
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END edge_yield_chain

# HI, LO, HI1 and LO1 across a call: written here, read and swapped by the
# callee, read back after it.
FUNC edge_hilo_call
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    mult    $a0, $a1
    mult1   $a2, $a3
    jal     edge_hilo_swap
    nop
    mfhi    $v0
    mflo    $v1
    mfhi1   $t4
    mflo1   $t5
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END edge_hilo_call

FUNC edge_hilo_swap
    mfhi    $t0
    mflo    $t1
    mfhi1   $t2
    mflo1   $t3
    mthi    $t1
    mtlo    $t0
    mthi1   $t3
    jr      $ra
    mtlo1   $t2
END edge_hilo_swap

# A function that only writes HI and LO (the product it takes is in v0):
# the callee reads them.
FUNC edge_hilo_write_only
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    mult    $v0, $a0, $a1
    mult1   $a2, $a3
    jal     edge_hilo_read
    nop
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END edge_hilo_write_only

FUNC edge_hilo_read
    mfhi    $t4
    mflo    $t5
    mfhi1   $t6
    jr      $ra
    mflo1   $t7
END edge_hilo_read

# HI and LO across a load from the scratchpad at a0 (the slow path).
FUNC edge_hilo_slow
    mult    $a1, $a2
    lw      $t0, 0($a0)
    mfhi    $v0
    jr      $ra
    mflo    $v1
END edge_hilo_slow

    .section .rodata
    .align  2
edge_table_words:
    .word   edge_case0, edge_case1, edge_case2, edge_table_outside, 0x12345678
edge_switch_words:
    .word   edge_switch_done, edge_switch_head, 0
