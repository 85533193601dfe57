# Guest functions for the FPU and VU0 tests. Most hold one instruction and
# the return: the tests set the registers, enter the function (as generated
# code through the guest-PC table, and in the reference interpreter) and
# compare what it leaves. Operand roles: fd = 3, fs = 1, ft = 2 unless the
# name says otherwise; the vector forms come once per dest mask.
    .set noreorder
    .set noat
    .text

#include "kiln_asm.h"

    # The same instruction under each of the 15 dest masks.
    .macro MASKS name, mnemonic, operands:vararg
    .irp d, x,y,z,w,xy,xz,xw,yz,yw,zw,xyz,xyw,xzw,yzw,xyzw
    ONE \name\()_\d, \mnemonic\().\d \operands
    .endr
    .endm

FUNC main
    jr      $ra
    move    $v0, $zero
END main

# Where the reference interpreter stops: the tests enter functions with ra
# pointing here.
FUNC harness_stop
    jr      $ra
    nop
END harness_stop

# ---- FPU --------------------------------------------------------------------
ONE fpu_add_s,      add.s   $f3, $f1, $f2
ONE fpu_sub_s,      sub.s   $f3, $f1, $f2
ONE fpu_mul_s,      mul.s   $f3, $f1, $f2
ONE fpu_div_s,      div.s   $f3, $f1, $f2
ONE fpu_sqrt_s,     sqrt.s  $f3, $f2
# SQRT.S with its operand in ft (the R5900's own encoding) of f2 into f3.
ONE fpu_sqrt_s_ft,  .word 0x460200C4
ONE fpu_rsqrt_s,    rsqrt.s $f3, $f1, $f2
ONE fpu_adda_s,     adda.s  $f1, $f2
ONE fpu_suba_s,     suba.s  $f1, $f2
ONE fpu_mula_s,     mula.s  $f1, $f2
ONE fpu_madd_s,     madd.s  $f3, $f1, $f2
ONE fpu_msub_s,     msub.s  $f3, $f1, $f2
ONE fpu_madda_s,    madda.s $f1, $f2
ONE fpu_msuba_s,    msuba.s $f1, $f2
ONE fpu_abs_s,      abs.s   $f3, $f1
ONE fpu_mov_s,      mov.s   $f3, $f1
ONE fpu_neg_s,      neg.s   $f3, $f1
ONE fpu_max_s,      max.s   $f3, $f1, $f2
ONE fpu_min_s,      min.s   $f3, $f1, $f2
ONE fpu_cvt_w_s,    trunc.w.s $f3, $f1
ONE fpu_cvt_s_w,    cvt.s.w $f3, $f1
ONE fpu_c_f_s,      c.f.s   $f1, $f2
ONE fpu_c_eq_s,     c.eq.s  $f1, $f2
ONE fpu_c_lt_s,     c.lt.s  $f1, $f2
ONE fpu_c_le_s,     c.le.s  $f1, $f2
ONE fpu_mtc1,       mtc1    $a0, $f3
ONE fpu_mtc1_r0,    mtc1    $zero, $f3
ONE fpu_mfc1,       mfc1    $v0, $f1
ONE fpu_mfc1_r0,    mfc1    $zero, $f1
ONE fpu_cfc1_31,    cfc1    $v0, $31
ONE fpu_cfc1_0,     cfc1    $v0, $0
ONE fpu_ctc1_31,    ctc1    $a0, $31
ONE fpu_ctc1_0,     ctc1    $a0, $0
# Destinations that are also operands.
ONE fpu_add_s_same, add.s   $f1, $f1, $f1
ONE fpu_div_s_fd_ft, div.s  $f2, $f1, $f2
ONE fpu_madd_s_same, madd.s $f2, $f2, $f2
ONE fpu_neg_s_self, neg.s   $f1, $f1

# The C bit read back by branches: v0 counts delay slots run, v1 the
# not-taken paths; a taken branch skips the v1 increment.
    .macro CBRANCH name, branch
FUNC \name
    \branch 1f
    addiu   $v0, $v0, 1
    addiu   $v1, $v1, 1
1:  jr      $ra
    nop
END \name
    .endm
CBRANCH fpu_bc1t,  bc1t
CBRANCH fpu_bc1f,  bc1f
CBRANCH fpu_bc1tl, bc1tl
CBRANCH fpu_bc1fl, bc1fl

# A comparison whose result the next instruction's branch reads.
FUNC fpu_compare_then_branch
    c.lt.s  $f1, $f2
    bc1t    1f
    nop
    addiu   $v1, $v1, 1
1:  jr      $ra
    nop
END fpu_compare_then_branch

# The branch reads C before its delay slot compares again.
FUNC fpu_bc1t_slot_compare
    bc1t    1f
    c.lt.s  $f1, $f2
    addiu   $v1, $v1, 1
1:  jr      $ra
    nop
END fpu_bc1t_slot_compare

# ---- VU0 --------------------------------------------------------------------
    .irp op, vadd, vsub, vmul, vmadd, vmsub, vmax, vmini
    MASKS vu_\op, \op, $vf3, $vf1, $vf2
    .irp bc, x, y, z, w
    MASKS vu_\op\()\bc, \op\()\bc, $vf3, $vf1, $vf2
    .endr
    .endr
    .irp op, vadd, vsub, vmul, vmadd, vmsub
    MASKS vu_\op\()q, \op\()q, $vf3, $vf1, $Q
    .endr
    .irp op, vadda, vsuba, vmula, vmadda, vmsuba
    MASKS vu_\op, \op, $ACC, $vf1, $vf2
    .irp bc, x, y, z, w
    MASKS vu_\op\()\bc, \op\()\bc, $ACC, $vf1, $vf2
    .endr
    MASKS vu_\op\()q, \op\()q, $ACC, $vf1, $Q
    .endr
    .irp op, vmove, vmr32, vabs, vftoi0, vftoi4, vftoi12, vftoi15, vitof0, vitof4, vitof12, vitof15
    MASKS vu_\op, \op, $vf3, $vf1
    .endr
ONE vu_vopmula,     vopmula.xyz $ACC, $vf1, $vf2
ONE vu_vopmsub,     vopmsub.xyz $vf3, $vf1, $vf2
    .irp a, x, y, z, w
    .irp b, x, y, z, w
    ONE vu_vdiv_\a\b, vdiv $Q, $vf1\a, $vf2\b
    ONE vu_vrsqrt_\a\b, vrsqrt $Q, $vf1\a, $vf2\b
    .endr
    ONE vu_vsqrt_\a, vsqrt $Q, $vf2\a
    .endr
ONE vu_vwaitq,      vwaitq
ONE vu_vnop,        vnop
# Roles that share a register, VF0 as operand and as (ignored) destination.
ONE vu_vadd_fd_fs,  vadd.xyzw $vf1, $vf1, $vf2
ONE vu_vmul_same,   vmul.xz $vf1, $vf1, $vf1
ONE vu_vmaddw_fd_ft, vmaddw.xyzw $vf2, $vf1, $vf2
ONE vu_vadd_vf0_src, vadd.xyzw $vf3, $vf0, $vf2
ONE vu_vadd_vf0_dst, vadd.xyzw $vf0, $vf1, $vf2
ONE vu_vmr32_self_w, vmr32.w $vf1, $vf1
ONE vu_vopmsub_self, vopmsub.xyz $vf1, $vf1, $vf2
# Moves and control registers.
ONE vu_qmfc2,       qmfc2   $v0, $vf1
ONE vu_qmfc2_i,     qmfc2.i $v0, $vf1
ONE vu_qmfc2_ni,    qmfc2.ni $v0, $vf1
ONE vu_qmfc2_vf0,   qmfc2   $v0, $vf0
ONE vu_qmtc2,       qmtc2   $a0, $vf3
ONE vu_qmtc2_i,     qmtc2.i $a0, $vf3
ONE vu_qmtc2_r0,    qmtc2   $zero, $vf3
ONE vu_qmtc2_vf0,   qmtc2   $a0, $vf0
ONE vu_cfc2_vpustat, cfc2   $v0, $vi29
ONE vu_cfc2_i_vpustat, cfc2.i $v0, $vi29
ONE vu_cfc2_fbrst,  cfc2    $v0, $vi28
ONE vu_cfc2_q,      cfc2    $v0, $vi22
ONE vu_ctc2_q,      ctc2    $a0, $vi22
ONE vu_ctc2_i_vpustat, ctc2.i $a0, $vi29

# The cross product of vf1 and vf2 into vf3.xyz, vf3.w kept.
FUNC vu_cross_product
    vopmula.xyz $ACC, $vf1, $vf2
    vopmsub.xyz $vf3, $vf2, $vf1
    jr      $ra
    nop
END vu_cross_product
