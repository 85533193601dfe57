// Where generated code can hand control back with a new pc, read from one
// decoded instruction of a function [start, end), written for the tests
// from the rules rather than taken from the generator.
#pragma once

#include <cstdint>
#include <vector>

#include "eegen/r5900_decoder.h"

namespace kiln_test {

struct ResumePoint {
  uint32_t address;
  const char* what;
};

// Control never continues after the instruction (and its delay slot).
inline bool endsStraightLine(const eegen::Instruction& in) {
  using eegen::Opcode;
  if (in.opcode == Opcode::J || in.opcode == Opcode::JR || in.opcode == Opcode::ERET) return true;
  const bool always = ((in.opcode == Opcode::BEQ || in.opcode == Opcode::BEQL) && in.rs == in.rt) ||
                      ((in.opcode == Opcode::BGEZ || in.opcode == Opcode::BGEZL || in.opcode == Opcode::BLEZ ||
                        in.opcode == Opcode::BLEZL) && in.rs == 0);
  return always;
}

inline std::vector<ResumePoint> resumePointsOf(const eegen::Instruction& in, uint32_t start, uint32_t end) {
  using eegen::Opcode;
  std::vector<ResumePoint> out;
  if (!in.valid()) return out;
  const uint32_t a = in.address;
  const bool link = in.has(eegen::kFlagLink);
  if (link) out.push_back({a + 8, "the return address"});
  if (in.opcode == Opcode::SYSCALL) out.push_back({a + 4, "the instruction after SYSCALL"});
  const bool transfer = in.opcode == Opcode::J || (in.has(eegen::kFlagBranch) && !link);
  if (transfer) {
    const bool never = (in.opcode == Opcode::BNE || in.opcode == Opcode::BNEL) && in.rs == in.rt;
    if (!never) {
      if (in.target < start || in.target >= end) {
        out.push_back({in.target, "the target outside the function"});
      } else if (in.target <= a) {
        out.push_back({in.target, "the polling loop head"});
      }
    }
  }
  return out;
}

}  // namespace kiln_test
