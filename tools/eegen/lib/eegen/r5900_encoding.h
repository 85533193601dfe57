// The encoding table behind the decoder and the disassembler: one row per
// accepted encoding, as a fixed-bit pattern (match under mask) with the
// operand syntax of the instruction. Shared by r5900_decoder.cpp and
// r5900_disasm.cpp; tests read it to check that every row is reachable.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "eegen/r5900_opcode.h"

namespace eegen {

// How the operands of an encoding are written. The register fields come from
// the word; the names of the formats list the fields in printing order.
enum class OperandFormat : uint8_t {
  None,
  RdRsRt,
  RdRtRs,
  RdRtSa,
  RdRs,
  RdRt,
  RsRt,
  Rd,
  Rs,
  MulDiv,   // [rd,]rs,rt: rd left out when it is r0
  DivZero,  // $0,rs,rt
  Jr,
  Jalr,     // [rd,]rs: rd left out when it is ra
  Syscall,  // [code]
  Break,    // [code[,code2]]
  TrapReg,  // rs,rt[,code]
  RtRsSimm,
  RtRsUimm,
  RtUimm,   // LUI
  Branch2,  // rs,rt,target
  Branch1,  // rs,target
  Target,   // target
  RsSimm,   // REGIMM traps, MTSAB, MTSAH
  Mem,      // rt,offset(base)
  MemFpr,   // ft,offset(base)
  MemVf,    // vft,offset(base)
  CacheOp,  // op,offset(base)
  Sync,
  Cop0Reg,    // rt,cop0 register
  Cop0Perf,   // rt,counter register
  Cop0Debug,  // rt
  Cop1Move,   // rt,fs
  Cop1Ctrl,   // rt,control register
  FdFsFt,
  FdFs,
  FdFt,
  FsFt,
  Cop2Move,   // rt,vfd (QMFC2/QMTC2)
  Cop2Ctrl,   // rt,vid (CFC2/CTC2)
  VuFdFsFt,
  VuFdFsFtBc,
  VuFdFsQ,
  VuFdFsI,
  VuAccFsFt,
  VuAccFsFtBc,
  VuAccFsQ,
  VuAccFsI,
  VuFtFs,     // vabs, vftoi*, vitof*, vmove, vmr32
  VuClip,     // fs.xyz,ft.w
  VuOpmula,   // ACC.xyz,fs.xyz,ft.xyz
  VuOpmsub,   // fd.xyz,fs.xyz,ft.xyz
  ViDST,      // id,is,it
  ViTSImm,    // it,is,imm5
  VuCallms,   // micro address
  VuCallmsr,  // is
  VuLqi,      // ft,(is++)
  VuSqi,      // fs,(it++)
  VuLqd,      // ft,(--is)
  VuSqd,      // fs,(--it)
  VuDiv,      // Q,fs.fsf,ft.ftf
  VuSqrt,     // Q,ft.ftf
  VuMtir,     // it,fs.fsf
  VuMfir,     // ft,is
  VuIlwr,     // it,(is)
  VuRnext,    // ft,R
  VuRinit,    // R,fs.fsf
};

struct EncodingRow {
  Opcode opcode;
  std::string_view spelling;
  uint32_t match;
  uint32_t mask;
  OperandFormat format;
  uint32_t flags;
  uint8_t memoryWidth;
};

std::span<const EncodingRow> encodingRows();

// The row a valid instruction was decoded from (nullptr for invalid words).
const EncodingRow* encodingRowFor(uint32_t word);

}  // namespace eegen
