// Values that straight guest code builds from constants, found by reading
// backwards from a point of use: the table base of a register jump, the
// argument of a kernel call, the word a function stores into a parameter
// block. The search steps back from the point one instruction at a time,
// at most kConstantSearchWindow steps: in address order and not before
// `lowest`, or along the paths of one function (FunctionPaths), where it
// steps from a label back into the one branch that reaches it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "eegen/code_map.h"

namespace eegen {

inline constexpr int kConstantSearchWindow = 40;

// The general register an instruction writes (rd of the R-type integer and
// multimedia forms, rt of the immediate forms and loads, the link register
// of calls); -1 for instructions that write none.
int writtenGpr(const Instruction& in);

// Where the search goes from an address: to the instruction that ran just
// before it, or nowhere when that is not known.
using StepBack = std::function<std::optional<uint32_t>(uint32_t address)>;

// The straight code in address order, not before `lowest`.
StepBack stepBackInOrder(uint32_t lowest);

// The paths through the code of one function [start, end): an address is
// reached from the word before it when that word is reached and control
// goes on past it, and from every branch or jump of the function that
// targets it (after the branch's delay slot). Stepping back is defined
// where exactly one of those leads in.
class FunctionPaths {
 public:
  FunctionPaths(const CodeMap& code, uint32_t start, uint32_t end);
  std::optional<uint32_t> before(uint32_t address) const;
  StepBack stepBack() const {
    return [this](uint32_t a) { return before(a); };
  }

 private:
  bool reached(uint32_t a) const { return a >= start_ && a < end_ && reached_[(a - start_) / 4] != 0; }
  bool fallsInto(uint32_t a) const;

  const CodeMap& code_;
  uint32_t start_, end_;
  std::vector<uint8_t> reached_;
  std::map<uint32_t, std::vector<uint32_t>> branchesTo_;  // target -> reached branches and jumps
};

// The last instruction before `before` that writes `reg`, with its address
// in `at`; null when none lies in the window (or `reg` is r0).
const Instruction* lastWriterBefore(const CodeMap& code, int reg, uint32_t before, const StepBack& step, uint32_t& at);
const Instruction* lastWriterBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest, uint32_t& at);

// The value the code before `before` builds in `reg` from constants (LUI,
// ADDIU, ORI, ADDU and OR of two such values, moves).
std::optional<uint32_t> constantBuiltBefore(const CodeMap& code, int reg, uint32_t before, const StepBack& step);
std::optional<uint32_t> constantBuiltBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest);

// The constant that the last SW to `offset`(`base`) before `before` stores,
// when `base` is not written between that store and `before`.
std::optional<uint32_t> constantStoredBefore(const CodeMap& code, int base, int32_t offset, uint32_t before,
                                             const StepBack& step);

}  // namespace eegen
