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
