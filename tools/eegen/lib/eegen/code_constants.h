// Values that straight guest code builds from constants, found by reading
// backwards from a point of use: the table base of a register jump, the
// argument of a kernel call, the word a function stores into a parameter
// block. The search looks at the instructions before the point in address
// order, within a window of kConstantSearchWindow instructions and not
// before `lowest`; it does not follow branches, so what it finds is what the
// straight code just before the point leaves behind.
#pragma once

#include <cstdint>
#include <optional>

#include "eegen/code_map.h"

namespace eegen {

inline constexpr int kConstantSearchWindow = 40;

// The general register an instruction writes (rd of the R-type integer and
// multimedia forms, rt of the immediate forms and loads, the link register
// of calls); -1 for instructions that write none.
int writtenGpr(const Instruction& in);

// The last instruction before `before` that writes `reg`, with its address
// in `at`; null when none lies in the window (or `reg` is r0).
const Instruction* lastWriterBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest, uint32_t& at);

// The value the straight code before `before` builds in `reg` from
// constants (LUI, ADDIU, ORI, ADDU and OR of two such values, moves).
std::optional<uint32_t> constantBuiltBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest);

// The constant that the last SW to `offset`(`base`) before `before` stores,
// when `base` is not written between that store and `before`.
std::optional<uint32_t> constantStoredBefore(const CodeMap& code, int base, int32_t offset, uint32_t before,
                                             uint32_t lowest);

}  // namespace eegen
