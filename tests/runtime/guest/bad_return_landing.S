# The stray returns of bad_return.c and the code they land in. The landings
# start at 0x110000, above the return range of bad_return_bindings.txt
# (0x100000-0x10FFFF): this file is the guest's last, and its landing
# section, aligned to 64 KiB, follows the rest of the program's code.
#include "kiln_asm.h"
    .set noreorder
    .text

FUNC call_that_strays
    la      $ra, main_landing
    jr      $ra
    nop
END call_that_strays

FUNC thread_that_strays
    la      $ra, thread_landing
    jr      $ra
    nop
END thread_that_strays

    .section .text.landing, "ax", @progbits
    .balign 0x10000
FUNC main_landing
    jal     main_landed
    nop
1:  b       1b
    nop
END main_landing

    .balign 0x100
FUNC thread_landing
    jal     thread_landed
    nop
1:  b       1b
    nop
END thread_landing
