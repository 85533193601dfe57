# Start-up of the MIPS III reference build under qemu: Linux has set sp and
# zero-filled .bss.
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .ent _start
_start:
    move    $a0, $zero
    jal     main
    move    $a1, $zero
    jal     tp_exit
    move    $a0, $v0
1:  b       1b
    nop
    .end _start
