# The two kernel calls of the discovery programs that hand the kernel a
# guest function, as the console's kernel library makes them. The programs
# call them only when kernel_present is set, which it never is under the
# test runners: the generator must still see what they hand over.
    .set noreorder
    .text

.macro KERNEL_CALL name, number
    .globl \name
    .type \name, @function
    .ent \name
\name:
    li      $3, \number
    syscall
    jr      $31
    nop
    .end \name
    .size \name, . - \name
.endm

KERNEL_CALL AddIntcHandler, 0x10
KERNEL_CALL CreateThread, 0x20

    .data
    .globl kernel_present
    .align 2
kernel_present:
    .word 0
