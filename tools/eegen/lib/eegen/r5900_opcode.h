// Every instruction of the EE core (R5900): the MIPS III integer set it keeps,
// its 128-bit loads and stores, the second multiply/divide pipeline, the
// multimedia (MMI) set, the SA register, COP0 and system instructions, the
// single-precision FPU with the EE's own forms, and the VU0 macro
// instructions reached through COP2.
//
// One enumerator per architectural instruction. Variants that differ only in
// a field the instruction reads (the broadcast lane of VADDbc, the interlock
// bit of QMFC2, the stype of SYNC) share one enumerator; the field is in the
// decoded instruction.
#pragma once

#include <cstdint>
#include <string_view>

namespace eegen {

#define EEGEN_R5900_OPCODES(X)                                                                      \
  X(Invalid)                                                                                        \
  /* primary opcodes */                                                                             \
  X(J) X(JAL) X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(ADDI) X(ADDIU) X(SLTI) X(SLTIU) X(ANDI) X(ORI)        \
  X(XORI) X(LUI) X(BEQL) X(BNEL) X(BLEZL) X(BGTZL) X(DADDI) X(DADDIU) X(LDL) X(LDR) X(LQ) X(SQ)     \
  X(LB) X(LH) X(LWL) X(LW) X(LBU) X(LHU) X(LWR) X(LWU) X(SB) X(SH) X(SWL) X(SW) X(SDL) X(SDR)       \
  X(SWR) X(CACHE) X(LWC1) X(PREF) X(LQC2) X(LD) X(SWC1) X(SQC2) X(SD)                               \
  /* SPECIAL */                                                                                     \
  X(SLL) X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(JR) X(JALR) X(MOVZ) X(MOVN) X(SYSCALL) X(BREAK)    \
  X(SYNC) X(MFHI) X(MTHI) X(MFLO) X(MTLO) X(DSLLV) X(DSRLV) X(DSRAV) X(MULT) X(MULTU) X(DIV)        \
  X(DIVU) X(ADD) X(ADDU) X(SUB) X(SUBU) X(AND) X(OR) X(XOR) X(NOR) X(MFSA) X(MTSA) X(SLT) X(SLTU)   \
  X(DADD) X(DADDU) X(DSUB) X(DSUBU) X(TGE) X(TGEU) X(TLT) X(TLTU) X(TEQ) X(TNE) X(DSLL) X(DSRL)     \
  X(DSRA) X(DSLL32) X(DSRL32) X(DSRA32)                                                             \
  /* REGIMM */                                                                                      \
  X(BLTZ) X(BGEZ) X(BLTZL) X(BGEZL) X(TGEI) X(TGEIU) X(TLTI) X(TLTIU) X(TEQI) X(TNEI) X(BLTZAL)     \
  X(BGEZAL) X(BLTZALL) X(BGEZALL) X(MTSAB) X(MTSAH)                                                 \
  /* MMI: pipeline 1, multiply-add, shifts */                                                       \
  X(MADD) X(MADDU) X(PLZCW) X(MFHI1) X(MTHI1) X(MFLO1) X(MTLO1) X(MULT1) X(MULTU1) X(DIV1)          \
  X(DIVU1) X(MADD1) X(MADDU1) X(PMFHL_LW) X(PMFHL_UW) X(PMFHL_SLW) X(PMFHL_LH) X(PMFHL_SH)          \
  X(PMTHL_LW) X(PSLLH) X(PSRLH) X(PSRAH) X(PSLLW) X(PSRLW) X(PSRAW)                                 \
  /* MMI0 */                                                                                        \
  X(PADDW) X(PSUBW) X(PCGTW) X(PMAXW) X(PADDH) X(PSUBH) X(PCGTH) X(PMAXH) X(PADDB) X(PSUBB)         \
  X(PCGTB) X(PADDSW) X(PSUBSW) X(PEXTLW) X(PPACW) X(PADDSH) X(PSUBSH) X(PEXTLH) X(PPACH)            \
  X(PADDSB) X(PSUBSB) X(PEXTLB) X(PPACB) X(PEXT5) X(PPAC5)                                          \
  /* MMI1 */                                                                                        \
  X(PABSW) X(PCEQW) X(PMINW) X(PADSBH) X(PABSH) X(PCEQH) X(PMINH) X(PCEQB) X(PADDUW) X(PSUBUW)      \
  X(PEXTUW) X(PADDUH) X(PSUBUH) X(PEXTUH) X(PADDUB) X(PSUBUB) X(PEXTUB) X(QFSRV)                    \
  /* MMI2 */                                                                                        \
  X(PMADDW) X(PSLLVW) X(PSRLVW) X(PMSUBW) X(PMFHI) X(PMFLO) X(PINTH) X(PMULTW) X(PDIVW) X(PCPYLD)   \
  X(PMADDH) X(PHMADH) X(PAND) X(PXOR) X(PMSUBH) X(PHMSBH) X(PEXEH) X(PREVH) X(PMULTH) X(PDIVBW)     \
  X(PEXEW) X(PROT3W)                                                                                \
  /* MMI3 */                                                                                        \
  X(PMADDUW) X(PSRAVW) X(PMTHI) X(PMTLO) X(PINTEH) X(PMULTUW) X(PDIVUW) X(PCPYUD) X(POR) X(PNOR)    \
  X(PEXCH) X(PCPYH) X(PEXCW)                                                                        \
  /* COP0 */                                                                                        \
  X(MFC0) X(MTC0) X(MFBPC) X(MFIAB) X(MFIABM) X(MFDAB) X(MFDABM) X(MFDVB) X(MFDVBM) X(MTBPC)        \
  X(MTIAB) X(MTIABM) X(MTDAB) X(MTDABM) X(MTDVB) X(MTDVBM) X(MFPS) X(MFPC) X(MTPS) X(MTPC)          \
  X(BC0F) X(BC0T) X(BC0FL) X(BC0TL) X(TLBR) X(TLBWI) X(TLBWR) X(TLBP) X(ERET) X(EI) X(DI)           \
  /* COP1 */                                                                                        \
  X(MFC1) X(CFC1) X(MTC1) X(CTC1) X(BC1F) X(BC1T) X(BC1FL) X(BC1TL) X(ADD_S) X(SUB_S) X(MUL_S)      \
  X(DIV_S) X(SQRT_S) X(ABS_S) X(MOV_S) X(NEG_S) X(RSQRT_S) X(ADDA_S) X(SUBA_S) X(MULA_S) X(MADD_S)  \
  X(MSUB_S) X(MADDA_S) X(MSUBA_S) X(CVT_W_S) X(MAX_S) X(MIN_S) X(C_F_S) X(C_EQ_S) X(C_LT_S)         \
  X(C_LE_S) X(CVT_S_W)                                                                              \
  /* COP2 moves and branches */                                                                     \
  X(QMFC2) X(CFC2) X(QMTC2) X(CTC2) X(BC2F) X(BC2T) X(BC2FL) X(BC2TL)                               \
  /* VU0 macro, upper-style arithmetic */                                                           \
  X(VADDbc) X(VSUBbc) X(VMADDbc) X(VMSUBbc) X(VMAXbc) X(VMINIbc) X(VMULbc) X(VMULq) X(VMAXi)        \
  X(VMULi) X(VMINIi) X(VADDq) X(VMADDq) X(VADDi) X(VMADDi) X(VSUBq) X(VMSUBq) X(VSUBi) X(VMSUBi)    \
  X(VADD) X(VMADD) X(VMUL) X(VMAX) X(VSUB) X(VMSUB) X(VOPMSUB) X(VMINI) X(VIADD) X(VISUB)           \
  X(VIADDI) X(VIAND) X(VIOR) X(VCALLMS) X(VCALLMSR)                                                 \
  /* VU0 macro, special2 group */                                                                   \
  X(VADDAbc) X(VSUBAbc) X(VMADDAbc) X(VMSUBAbc) X(VITOF0) X(VITOF4) X(VITOF12) X(VITOF15)           \
  X(VFTOI0) X(VFTOI4) X(VFTOI12) X(VFTOI15) X(VMULAbc) X(VMULAq) X(VABS) X(VMULAi) X(VCLIPw)        \
  X(VADDAq) X(VMADDAq) X(VADDAi) X(VMADDAi) X(VSUBAq) X(VMSUBAq) X(VSUBAi) X(VMSUBAi) X(VADDA)      \
  X(VMADDA) X(VMULA) X(VSUBA) X(VMSUBA) X(VOPMULA) X(VNOP) X(VMOVE) X(VMR32) X(VLQI) X(VSQI)        \
  X(VLQD) X(VSQD) X(VDIV) X(VSQRT) X(VRSQRT) X(VWAITQ) X(VMTIR) X(VMFIR) X(VILWR) X(VISWR)          \
  X(VRNEXT) X(VRGET) X(VRINIT) X(VRXOR)

enum class Opcode : uint16_t {
#define EEGEN_OPCODE_ENUMERATOR(name) name,
  EEGEN_R5900_OPCODES(EEGEN_OPCODE_ENUMERATOR)
#undef EEGEN_OPCODE_ENUMERATOR
      Count
};

inline constexpr int kOpcodeCount = static_cast<int>(Opcode::Count);

// The enumerator's own name ("ADD_S", "VADDbc"), for diagnostics and manifests.
std::string_view opcodeName(Opcode op);

}  // namespace eegen
