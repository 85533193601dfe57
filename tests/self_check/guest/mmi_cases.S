# The MMI self-check's cases: one instruction word each, rs in t0, rt in t1
# and rd in t2, never run as code (the config lists them as cases).
    .set noreorder
    .set noat
    .data
    .globl mmi_cases
mmi_cases:
    paddw   $10, $8, $9
    psubh   $10, $8, $9
    pcgtb   $10, $8, $9
    pmaxh   $10, $8, $9
    paddsh  $10, $8, $9
    psubuw  $10, $8, $9
    padsbh  $10, $8, $9
    pabsw   $10, $9
    pabsh   $10, $9
    pextlb  $10, $8, $9
    ppach   $10, $8, $9
    pext5   $10, $9
    ppac5   $10, $9
    psravw  $10, $9, $8
    psllh   $10, $9, 17
    psraw   $10, $9, 31
    pmfhi   $10
    pmtlo   $8
    pinteh  $10, $8, $9
    pmultw  $10, $8, $9
    pmulth  $10, $8, $9
    pcpyud  $10, $8, $9
    pcpyh   $10, $9
    pnor    $10, $8, $9
    pexcw   $10, $9
    prot3w  $10, $9
    plzcw   $10, $8
    psubw   $10, $8, $9
    pcgtw   $10, $8, $9
    pmaxw   $10, $8, $9
    paddh   $10, $8, $9
    pcgth   $10, $8, $9
    paddb   $10, $8, $9
    psubb   $10, $8, $9
    pceqw   $10, $8, $9
    pceqh   $10, $8, $9
    pceqb   $10, $8, $9
    pminw   $10, $8, $9
    pminh   $10, $8, $9
    paddsw  $10, $8, $9
    psubsw  $10, $8, $9
    psubsh  $10, $8, $9
    paddsb  $10, $8, $9
    psubsb  $10, $8, $9
    padduw  $10, $8, $9
    padduh  $10, $8, $9
    psubuh  $10, $8, $9
    paddub  $10, $8, $9
    psubub  $10, $8, $9
    pextlw  $10, $8, $9
    pextlh  $10, $8, $9
    pextuw  $10, $8, $9
    pextuh  $10, $8, $9
    pextub  $10, $8, $9
    ppacw   $10, $8, $9
    ppacb   $10, $8, $9
    psllvw  $10, $9, $8
    psrlvw  $10, $9, $8
    psrlh   $10, $9, 5
    psrah   $10, $9, 15
    psllw   $10, $9, 7
    psrlw   $10, $9, 31
    pmflo   $10
    pmthi   $8
    pinth   $10, $8, $9
    pmultuw $10, $8, $9
    pcpyld  $10, $8, $9
    pand    $10, $8, $9
    por     $10, $8, $9
    pxor    $10, $8, $9
    pexeh   $10, $9
    pexch   $10, $9
    prevh   $10, $9
    pexew   $10, $9
    # Not among the checked instructions: listed, not run.
    pmaddw  $10, $8, $9
    .globl mmi_cases_end
mmi_cases_end:

# Words the generator must refuse as cases (tests/self_check/check_case_tables_test.cpp).
    .globl mmi_wrong_registers
mmi_wrong_registers:
    paddw   $2, $8, $9
    .globl mmi_not_multimedia
mmi_not_multimedia:
    addu    $10, $8, $9
