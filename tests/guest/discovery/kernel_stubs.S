# The two kernel calls of the discovery programs that hand the kernel a
# guest function, as the console's kernel library makes them. The programs
# call them only when kernel_present is set, which it never is under the
# test runners: the generator must still see what they hand over.
    .set noreorder
    .text

#include "kiln_asm.h"

KERNEL_CALL AddIntcHandler, 0x10
KERNEL_CALL CreateThread, 0x20

    .data
    .globl kernel_present
    .align 2
kernel_present:
    .word 0
