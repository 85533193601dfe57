/* The body of the ELF-part fixtures: an entry, two data words and a bss
 * of 0x40 bytes, and a scratchpad part of SPR_BYTES bytes. */
    .set noreorder
    .text
    .globl part_entry
part_entry:
    jr      $ra
    nop

    .data
    .word   0x11223344, 0x55667788

    .bss
    .space  0x40

    .section .spr, "aw"
    .word   0xCAFEF00D
    .space  SPR_BYTES - 4
