# VU0 and FPU forms that generated code does not translate: what they read
# or write has no place in the context (the I, R and integer registers, the
# clip flags, micro mode, FBRST's unit resets, the VU0 condition, FPU
# control registers other than FCR0 and FCR31).
    .set noreorder
    .set noat
    .text

#include "kiln_asm.h"

FUNC main
    jr      $ra
    move    $v0, $zero
END main

FUNC harness_stop
    jr      $ra
    nop
END harness_stop

ONE unsup_vaddi,    vaddi.xyzw $vf3, $vf1, $I
ONE unsup_vmaxi,    vmaxi.x $vf3, $vf1, $I
ONE unsup_vmsubai,  vmsubai.yzw $ACC, $vf1, $I
ONE unsup_viadd,    viadd   $vi1, $vi2, $vi3
ONE unsup_viaddi,   viaddi  $vi1, $vi2, 3
ONE unsup_vclipw,   vclipw.xyz $vf1, $vf2
ONE unsup_vlqi,     vlqi.xyzw $vf1, ($vi2++)
ONE unsup_vsqd,     vsqd.xyzw $vf1, (--$vi2)
ONE unsup_vmtir,    vmtir   $vi1, $vf2z
ONE unsup_vmfir,    vmfir.xyzw $vf1, $vi2
ONE unsup_vilwr,    vilwr.x $vi1, ($vi2)
ONE unsup_vrnext,   vrnext.x $vf1, $R
ONE unsup_vrinit,   vrinit  $R, $vf1x
ONE unsup_vcallms,  vcallms 0
ONE unsup_vcallmsr, vcallmsr $vi27
ONE unsup_ctc2_fbrst, ctc2  $a0, $vi28
ONE unsup_ctc2_vi1, ctc2    $a0, $vi1
ONE unsup_cfc2_vi1, cfc2    $v0, $vi1
ONE unsup_cfc1_5,   cfc1    $v0, $5
ONE unsup_ctc1_5,   ctc1    $a0, $5
FUNC unsup_bc2t
    bc2t    1f
    nop
1:  jr      $ra
    nop
END unsup_bc2t
