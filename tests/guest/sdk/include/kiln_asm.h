/* Assembler macros of the hand-written guest listings: FUNC and END bracket a
 * global function with its type and size, so eegen finds it as one; ONE is
 * a function of one instruction and the return; KERNEL_CALL is a kernel
 * call as the console's kernel library makes it, the call's number in v1,
 * then SYSCALL. */
#ifndef KILN_ASM_H
#define KILN_ASM_H

    .macro FUNC name
    .globl \name
    .type \name, @function
    .ent \name
\name:
    .endm
    .macro END name
    .end \name
    .size \name, . - \name
    .endm
    .macro ONE name, insn:vararg
FUNC \name
    \insn
    jr      $ra
    nop
END \name
    .endm
    .macro KERNEL_CALL name, number
FUNC \name
    li      $3, \number
    syscall
    jr      $31
    nop
END \name
    .endm

#endif
