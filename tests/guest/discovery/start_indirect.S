# Start-up code of another shape than the SDK's: it runs the constructors
# listed in a table of the program's data, then calls main through a
# register, so main and everything it reaches are found only through code
# addresses. The program defines init_table (words, ended by 0).
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .ent _start
_start:
    addiu   $sp, $sp, -16
    lui     $s0, %hi(init_table)
    addiu   $s0, $s0, %lo(init_table)
1:  lw      $t9, 0($s0)
    beq     $t9, $zero, 2f
    nop
    jalr    $t9
    addiu   $s0, $s0, 4
    b       1b
    nop
2:  lui     $t9, %hi(main)
    addiu   $t9, $t9, %lo(main)
    jalr    $t9
    move    $a0, $zero
    jal     tp_exit
    move    $a0, $v0
3:  b       3b
    nop
    .end _start
