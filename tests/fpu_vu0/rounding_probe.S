# The same sum before and after a loop whose back edge polls once.
    .set noreorder
    .text
    .globl main
    .ent main
main:
    jr      $ra
    move    $v0, $zero
    .end main

    .globl rounding_probe
    .type rounding_probe, @function
    .ent rounding_probe
rounding_probe:
    add.s   $f3, $f1, $f2
    addiu   $t0, $zero, 2
1:  addiu   $t0, $t0, -1
    bne     $t0, $zero, 1b
    nop
    add.s   $f4, $f1, $f2
    jr      $ra
    nop
    .end rounding_probe
    .size rounding_probe, . - rounding_probe
