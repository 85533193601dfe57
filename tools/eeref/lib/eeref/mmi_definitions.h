// The project's definition of every multimedia (MMI) instruction of the
// R5900: one row per instruction, saying what happens in each lane, how
// results saturate and what the instruction does to the 128-bit HI and LO.
// The reference interpreter runs MMI from these rows alone (reference_mmi),
// with plain loops over lanes, so the rows are the definition the generated
// code is compared against.
//
// Terms, as the rows use them:
//   - rs, rt, rd: the instruction's registers, 128 bits; lane 0 at bit 0.
//   - HI and LO: 128 bits each, HI (bits 0-63) with HI1 (bits 64-127), LO
//     with LO1. "LO.W2" is word 0 of LO1.
//   - Lane maps (kSelect, kToHiLo): one token per destination lane, lowest
//     lane first. A token is a source and a lane number: s = rs, t = rt,
//     h = HI, l = LO; "t3" is lane 3 of rt in lanes of `sourceBytes`.
//     kToHiLo tokens are "dest=source" pairs ("l0=s0").
//   - Saturation narrows or clamps the exact result: signed to the lane's
//     signed range, unsigned to 0 .. the lane's maximum.
//
// The rows were written from the R5900 definition of each instruction and
// reviewed once against it, instruction by instruction. Where that
// definition leaves a result undefined, the row says what this
// implementation does.
#pragma once

#include <cstdint>
#include <span>

#include "eegen/r5900_opcode.h"

namespace eeref {

enum class MmiOperation : uint8_t {
  kAdd,                      // rs + rt per lane
  kSub,                      // rs - rt per lane
  kSubLowAddHigh,            // PADSBH: halfwords 0-3 rs - rt, 4-7 rs + rt
  kCompareGreater,           // all ones when rs > rt (signed), else 0
  kCompareEqual,             // all ones when rs == rt, else 0
  kMax,                      // signed maximum
  kMin,                      // signed minimum
  kAbs,                      // |rt| per lane, saturated
  kShiftLeft,                // rt << sa per lane (sa & (lane bits - 1))
  kShiftRightLogical,
  kShiftRightArithmetic,
  kShiftLeftVariable,        // words 0 and 2 of rt by rs's same words & 31,
  kShiftRightLogicalVariable,    // each 32-bit result sign-extended into
  kShiftRightArithmeticVariable, // its doubleword
  kAnd,
  kOr,
  kXor,
  kNor,
  kSelect,                   // rd lanes from the lane map
  kToHiLo,                   // HI/LO lanes from rs by the lane map; the rest stay
  kSaturateHiLoPairs,        // PMFHL.SLW: rd.D(i) := HI.W(2i):LO.W(2i) clamped to a signed word
  kExtend5,                  // PEXT5: per word, 1-5-5-5 to 8-8-8-8
  kPack5,                    // PPAC5: per word, 8-8-8-8 to 1-5-5-5
  kLeadingSignBits,          // PLZCW: words 0 and 1 of rs; rd doubleword 1 stays
  kMultiply,                 // products into HI/LO (lane layout below)
  kMultiplyAdd,
  kMultiplySubtract,
  kHorizontalMultiplyAdd,    // pairs of halfword products
  kHorizontalMultiplySubtract,
  kDivide,                   // words 0 and 2 of rs by those of rt
  kDivideByHalfword,         // every word of rs by halfword 0 of rt
  kFunnelShift,              // QFSRV
  kMoveFromSa,               // MFSA
  kMoveToSa,                 // MTSA
  kMoveToSaBytes,            // MTSAB
  kMoveToSaHalfwords,        // MTSAH
};

enum class MmiSaturation : uint8_t { kWrap, kSigned, kUnsigned };

enum class MmiHiLo : uint8_t {
  kNone,
  kReads,        // reads HI/LO, writes rd only
  kWrites,       // writes HI/LO from the sources
  kReadsWrites,  // accumulates into HI/LO
};

struct MmiDefinition {
  eegen::Opcode opcode;
  const char* mnemonic;
  MmiOperation operation;
  // Width of rd's lanes (and of the sources' unless sourceBytes says
  // otherwise): 1, 2, 4, 8; 16 for whole-register operations.
  uint8_t laneBytes;
  uint8_t sourceBytes;  // 0: the same as laneBytes
  MmiSaturation saturation;
  bool isSigned;        // products and quotients: signed operands
  MmiHiLo hiLo;
  const char* laneMap;  // kSelect and kToHiLo, else ""
  const char* rule;     // the rule in words
};

// Every row, in the order of the instruction groups (MMI0, MMI1, MMI2, MMI3,
// the instructions of the MMI opcode itself, the SA register).
std::span<const MmiDefinition> mmiDefinitions();

// The row of an opcode; null for an instruction that is not MMI.
const MmiDefinition* mmiDefinition(eegen::Opcode op);

}  // namespace eeref
