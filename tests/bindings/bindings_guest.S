# Guest functions for the binding tests: functions bound to native handlers
# (their bodies never run), their callers, three identical routines, and one
# function of 30,000 instructions that the generator emits in the compact
# form. The tests enter functions through the guest-PC table; ra = 0 marks
# the end of a run.
    .set noreorder
    .set noat
    .text

#include "kiln_asm.h"

FUNC main
    jr      $ra
    move    $v0, $zero
END main

# ---- bound functions: the guest bodies would set v0 to 0xBAD ----------------
    .macro BOUND name
FUNC \name
    jr      $ra
    ori     $v0, $zero, 0xBAD
END \name
    .endm

    BOUND probe_handler
    BOUND answer_one
    BOUND answer_zero_a
    BOUND answer_zero_b
    BOUND answer_zero_c
    BOUND ignored_call
    BOUND rpc_get_fpacket
    BOUND reported_by_name

# JAL to a bound function: the caller goes on after the delay slot.
FUNC jal_to_probe
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    jal     probe_handler
    ori     $s0, $zero, 7
    ori     $s1, $zero, 0x55
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END jal_to_probe

# J to a bound function: a tail call, the handler returns to our caller.
FUNC tail_call_probe
    j       probe_handler
    ori     $s0, $zero, 9
END tail_call_probe

# Calls tail_call_probe and goes on when the handler returns here.
FUNC jal_to_tail_caller
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    jal     tail_call_probe
    nop
    ori     $s1, $zero, 0x66
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END jal_to_tail_caller

FUNC call_rpc_get_fpacket
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    jal     rpc_get_fpacket
    ori     $a0, $zero, 0x1234
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END call_rpc_get_fpacket

# ---- three identical routines: v0 := 1, then on to a common address -----------
    .macro TWIN name
FUNC \name
    ori     $v0, $zero, 1
    b       twins_common
    nop
END \name
    .endm

    TWIN twin_a
    TWIN twin_b
    TWIN twin_c

FUNC twins_common
    jr      $ra
    addiu   $v1, $v1, 1
END twins_common

# ---- one function of 6,000 x 5 + 4 instructions ------------------------------
# t0 steps by 7, t1 folds t0 in by XOR and goes to memory at a0, v0 sums t1,
# a1 counts the steps; at the end v0 adds the word read back from a0.
FUNC long_function
    .rept 6000
    addiu   $t0, $t0, 7
    xor     $t1, $t1, $t0
    sw      $t1, 0($a0)
    addu    $v0, $v0, $t1
    addiu   $a1, $a1, 1
    .endr
    lw      $t2, 0($a0)
    addu    $v0, $v0, $t2
    jr      $ra
    nop
END long_function
