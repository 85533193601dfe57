// Facts about single instructions that discovery, block layout and the
// emitter must agree on.
#pragma once

#include "eegen/r5900_decoder.h"

namespace eegen {

// A branch whose condition always holds: BEQ/BEQL of a register with itself,
// BGEZ*, BLEZ* of r0 (including BGEZAL r0, the "bal" call).
inline bool branchAlwaysTaken(const Instruction& in) {
  using O = Opcode;
  switch (in.opcode) {
    case O::BEQ: case O::BEQL: return in.rs == in.rt;
    case O::BGEZ: case O::BGEZL: case O::BGEZAL: case O::BGEZALL: case O::BLEZ: case O::BLEZL: return in.rs == 0;
    default: return false;
  }
}

// A branch whose condition never holds: BNE/BNEL of a register with itself,
// BLTZ*, BGTZ* of r0.
inline bool branchNeverTaken(const Instruction& in) {
  using O = Opcode;
  switch (in.opcode) {
    case O::BNE: case O::BNEL: return in.rs == in.rt;
    case O::BLTZ: case O::BLTZL: case O::BLTZAL: case O::BLTZALL: case O::BGTZ: case O::BGTZL: return in.rs == 0;
    default: return false;
  }
}

inline bool isLinkingBranch(const Instruction& in) { return in.has(kFlagBranch) && in.has(kFlagLink); }

// Control never goes on at the instruction after the delay slot (or, for
// ERET, after the instruction itself).
inline bool endsStraightLine(const Instruction& in) {
  using O = Opcode;
  if (in.opcode == O::J || in.opcode == O::JR || in.opcode == O::ERET) return true;
  return in.has(kFlagBranch) && !in.has(kFlagLink) && branchAlwaysTaken(in);
}

// Instructions after which a new block begins without a delay slot.
inline bool endsBlockWithoutSlot(const Instruction& in) {
  return in.opcode == Opcode::SYSCALL || in.opcode == Opcode::ERET;
}

}  // namespace eegen
