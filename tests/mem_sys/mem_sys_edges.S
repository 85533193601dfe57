# Guest functions for the load/store and system-instruction cases. Each
# takes its inputs in a0-a3 (and the registers the test sets), leaves its
# results in v0/v1 or memory and returns through ra; the tests call them with
# ra = 0 on generated code and on the reference interpreter.
    .set noreorder
    .set noat
    .text

#include "kiln_asm.h"

FUNC main
    jr      $ra
    move    $v0, $zero
END main

# ---- loads and stores ----------------------------------------------------------------------

FUNC mem_lw_offsets            # v0 = word at a0 - 4, v1 = word at a1 + 8
    lw      $v0, -4($a0)
    jr      $ra
    lw      $v1, 8($a1)
END mem_lw_offsets

FUNC mem_lb                    # v0 = LB, v1 = LBU of the byte at a0
    lb      $v0, 0($a0)
    jr      $ra
    lbu     $v1, 0($a0)
END mem_lb

FUNC mem_lw_any                # v0 = LW at a0
    jr      $ra
    lw      $v0, 0($a0)
END mem_lw_any

FUNC mem_sw_any                # SW a1 at a0
    jr      $ra
    sw      $a1, 0($a0)
END mem_sw_any

FUNC mem_lq                    # v0 (128 bits) = LQ at a0
    jr      $ra
    lq      $v0, 0($a0)
END mem_lq

FUNC mem_sq                    # SQ of a1 (128 bits) at a0
    jr      $ra
    sq      $a1, 0($a0)
END mem_sq

FUNC mem_lwl                   # v0 = LWL at a0 into the v0 the test set
    jr      $ra
    lwl     $v0, 0($a0)
END mem_lwl

FUNC mem_lwr
    jr      $ra
    lwr     $v0, 0($a0)
END mem_lwr

FUNC mem_swl                   # SWL of a1 at a0
    jr      $ra
    swl     $a1, 0($a0)
END mem_swl

FUNC mem_swr
    jr      $ra
    swr     $a1, 0($a0)
END mem_swr

FUNC mem_ulw                   # v0 = the unaligned word at a0 (LWL/LWR pair)
    lwl     $v0, 3($a0)
    jr      $ra
    lwr     $v0, 0($a0)
END mem_ulw

FUNC mem_uld                   # v0 = the unaligned doubleword at a0 (LDL/LDR pair)
    ldl     $v0, 7($a0)
    jr      $ra
    ldr     $v0, 0($a0)
END mem_uld

FUNC mem_usw                   # the word a1 stored unaligned at a0 (SWL/SWR pair)
    swl     $a1, 3($a0)
    jr      $ra
    swr     $a1, 0($a0)
END mem_usw

FUNC mem_usd                   # the doubleword a1 stored unaligned at a0 (SDL/SDR pair)
    sdl     $a1, 7($a0)
    jr      $ra
    sdr     $a1, 0($a0)
END mem_usd

# Addresses built from constants: the routes are decided at translation time.
FUNC mem_const_io_store        # SW a0 at 0x10003000
    lui     $t0, 0x1000
    ori     $t0, $t0, 0x3000
    jr      $ra
    sw      $a0, 0($t0)
END mem_const_io_store

FUNC mem_const_rdram_load      # v0 = LW at 0x004BF030
    lui     $t0, 0x004C
    jr      $ra
    lw      $v0, -0x0FD0($t0)
END mem_const_rdram_load

FUNC mem_const_io_swr          # SWR a0 at 0x10003011, through the slow path twice
    lui     $t0, 0x1000
    jr      $ra
    swr     $a0, 0x3011($t0)
END mem_const_io_swr

FUNC mem_coprocessor           # f5 <- word at a0, stored again at a0 + 4;
    lwc1    $f5, 0($a0)        # vf3 <- quadword at a0 + 4 (low bits ignored),
    swc1    $f5, 4($a0)        # stored at a0 + 0x24 (also aligned down);
    lqc2    $vf3, 4($a0)       # vf0 loaded from a0 and stored at a0 + 0x40
    sqc2    $vf3, 0x24($a0)
    lqc2    $vf0, 0($a0)
    jr      $ra
    sqc2    $vf0, 0x40($a0)
END mem_coprocessor

# The store in the delay slot of a BNE that is taken when a0 != 0; v1 counts
# the fall-through path.
FUNC mem_bne_sd
    bne     $a0, $zero, 1f
    sd      $a1, 0($a2)
    addiu   $v1, $v1, 1
1:  jr      $ra
    nop
END mem_bne_sd

FUNC mem_bne_lq                # the same with an LQ into v0
    bne     $a0, $zero, 1f
    lq      $v0, 0($a2)
    addiu   $v1, $v1, 1
1:  jr      $ra
    nop
END mem_bne_lq

# ---- COP0 ---------------------------------------------------------------------------------

FUNC sys_mfc0_status
    jr      $ra
    mfc0    $v0, $12
END sys_mfc0_status

# For every COP0 register n: MTC0 a0 to it, then MFC0 it into the word at
# a1 + 4n.
    .macro ROUNDTRIP n
    mtc0    $a0, $\n
    mfc0    $t0, $\n
    sw      $t0, (4 * \n)($a1)
    .endm
FUNC sys_cop0_roundtrip
    ROUNDTRIP 0
    ROUNDTRIP 1
    ROUNDTRIP 2
    ROUNDTRIP 3
    ROUNDTRIP 4
    ROUNDTRIP 5
    ROUNDTRIP 6
    ROUNDTRIP 7
    ROUNDTRIP 8
    ROUNDTRIP 9
    ROUNDTRIP 10
    ROUNDTRIP 11
    ROUNDTRIP 12
    ROUNDTRIP 13
    ROUNDTRIP 14
    ROUNDTRIP 15
    ROUNDTRIP 16
    ROUNDTRIP 17
    ROUNDTRIP 18
    ROUNDTRIP 19
    ROUNDTRIP 20
    ROUNDTRIP 21
    ROUNDTRIP 22
    ROUNDTRIP 23
    ROUNDTRIP 24
    ROUNDTRIP 25
    ROUNDTRIP 26
    ROUNDTRIP 27
    ROUNDTRIP 28
    ROUNDTRIP 29
    ROUNDTRIP 30
    ROUNDTRIP 31
    jr      $ra
    nop
END sys_cop0_roundtrip

FUNC sys_mtc0_wired           # Wired := a0, v0 = Random afterwards
    mtc0    $a0, $6
    jr      $ra
    mfc0    $v0, $1
END sys_mtc0_wired

FUNC sys_mtc0_epc_zero        # EPC := r0
    jr      $ra
    mtc0    $zero, $14
END sys_mtc0_epc_zero

FUNC sys_di_ei                # v0 = Status after DI, v1 after EI
    di
    mfc0    $v0, $12
    ei
    jr      $ra
    mfc0    $v1, $12
END sys_di_ei

FUNC sys_eret
    eret
    addiu   $v1, $v1, 1       # not reached
    jr      $ra
    nop
END sys_eret

FUNC sys_after_error_eret     # where ERET goes at error level
    jr      $ra
    ori     $v0, $zero, 0xE0
END sys_after_error_eret

FUNC sys_after_eret           # where ERET goes otherwise
    jr      $ra
    ori     $v0, $zero, 0xEE
END sys_after_eret

# Index := a0, EntryHi := a1, EntryLo0 := a2, PageMask := a3, then TLBWI.
FUNC sys_tlbwi
    mtc0    $a0, $0
    mtc0    $a1, $10
    mtc0    $a2, $2
    mtc0    $a3, $5
    tlbwi
    jr      $ra
    nop
END sys_tlbwi

# The same with TLBWR; v0 = Random afterwards.
FUNC sys_tlbwr
    mtc0    $a1, $10
    mtc0    $a2, $2
    mtc0    $a3, $5
    tlbwr
    jr      $ra
    mfc0    $v0, $1
END sys_tlbwr

# ---- traps --------------------------------------------------------------------------------

    .macro TRAP3 name, op            # v0 := a0 op a1 (op traps on overflow)
FUNC \name
    jr      $ra
    \op     $v0, $a0, $a1
END \name
    .endm
    TRAP3 sys_add, add
    TRAP3 sys_sub, sub
    TRAP3 sys_dadd, dadd
    TRAP3 sys_dsub, dsub

FUNC sys_addi_m39
    jr      $ra
    addi    $v0, $a0, -39
END sys_addi_m39

FUNC sys_daddi_m39
    jr      $ra
    daddi   $v0, $a0, -39
END sys_daddi_m39

    .macro TRAPREG name, op          # traps when a0 op a1; v0 += 1 afterwards
FUNC \name
    \op     $a0, $a1
    jr      $ra
    addiu   $v0, $v0, 1
END \name
    .endm
    TRAPREG sys_tge, tge
    TRAPREG sys_tgeu, tgeu
    TRAPREG sys_tlt, tlt
    TRAPREG sys_tltu, tltu
    TRAPREG sys_teq, teq
    TRAPREG sys_tne, tne

    .macro TRAPIMM name, op          # traps when a0 op -5
FUNC \name
    \op     $a0, -5
    jr      $ra
    addiu   $v0, $v0, 1
END \name
    .endm
    TRAPIMM sys_tgei, tgei
    TRAPIMM sys_tgeiu, tgeiu
    TRAPIMM sys_tlti, tlti
    TRAPIMM sys_tltiu, tltiu
    TRAPIMM sys_teqi, teqi
    TRAPIMM sys_tnei, tnei

# ---- SYSCALL and BREAK ---------------------------------------------------------------------

FUNC sys_syscall               # the number comes from v1
    syscall
    jr      $ra
    addiu   $v0, $v0, 1
END sys_syscall

FUNC sys_syscall_code          # the number is in the instruction
    syscall 0x3c
    jr      $ra
    nop
END sys_syscall_code

FUNC sys_syscall_in_slot
    beq     $zero, $zero, 1f
    syscall
1:  jr      $ra
    nop
END sys_syscall_in_slot

FUNC sys_syscall_last          # SYSCALL ends the function's code
    addiu   $v0, $v0, 1
    syscall
END sys_syscall_last

FUNC sys_after_syscall
    jr      $ra
    addiu   $v1, $v1, 1
END sys_after_syscall

FUNC sys_break_in_slot         # BREAK in the slot of a taken branch
    beq     $zero, $zero, 1f
    break
    addiu   $v1, $v1, 1
1:  jr      $ra
    addiu   $v0, $v0, 1
END sys_break_in_slot

FUNC sys_sync_cache_pref       # no effect: v0 = a0 + 1
    sync
    sync.p
    cache   0x18, 0($a0)
    pref    0, 0($a0)
    jr      $ra
    addiu   $v0, $a0, 1
END sys_sync_cache_pref
