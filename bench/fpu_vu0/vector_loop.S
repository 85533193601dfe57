# A VU0 and FPU loop of the kind games run per vertex: a matrix-vector
# product through the accumulator, a cross product, a divide by w and a
# scalar multiply-add chain. a0 iterations; the matrix in vf4..vf7 is a
# rotation, so the values neither grow nor vanish.
    .set noreorder
    .set noat
    .text
    .globl main
    .ent main
main:
    jr      $ra
    move    $v0, $zero
    .end main

    .globl vector_loop
    .type vector_loop, @function
    .ent vector_loop
vector_loop:
1:  vmulax.xyzw  $ACC, $vf4, $vf1x
    vmadday.xyzw $ACC, $vf5, $vf1y
    vmaddaz.xyzw $ACC, $vf6, $vf1z
    vmaddw.xyzw  $vf1, $vf7, $vf1w
    vopmula.xyz  $ACC, $vf1, $vf2
    vopmsub.xyz  $vf3, $vf2, $vf1
    vdiv         $Q, $vf0w, $vf1w
    vmulq.xyz    $vf3, $vf3, $Q
    vadd.xyz     $vf2, $vf2, $vf3
    vsub.xyz     $vf2, $vf2, $vf3
    mula.s       $f1, $f2
    madd.s       $f3, $f4, $f5
    add.s        $f6, $f6, $f3
    sub.s        $f6, $f6, $f3
    addiu        $a0, $a0, -1
    bne          $a0, $zero, 1b
    nop
    jr           $ra
    nop
    .end vector_loop
    .size vector_loop, . - vector_loop
