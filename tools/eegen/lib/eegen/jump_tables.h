// Resolution of register jumps through tables of code addresses, the form
// compilers give a dense switch:
//
//   sltiu  k, i, N        ; bound check, branching away when k is 0
//   sll    x, i, 2
//   lui    t, %hi(TABLE)  ; (addiu t, t, %lo(TABLE)), or %lo in the load
//   addu   x, x, t
//   lw     r, %lo(TABLE)(x)
//   jr     r
//
// The search runs backwards from the JR through the straight code before
// it. A resolution only lets generated code compare the run-time target
// with known addresses before falling back to the dispatcher, so a table
// that is read too long or too short costs speed, never correctness.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eegen/generator_config.h"
#include "eegen/guest_program.h"

namespace eegen {

// `jump` is a JR (not through ra); the search does not look at code before
// `lowest`. Targets are the table's words that are code words in
// [lowest, limit). Without a bound check the table is read while its words
// are such code addresses, at most kMaxJumpTableEntries.
std::optional<JumpTable> resolveJumpTable(const ElfImage& elf, const CodeMap& code, uint32_t jump, uint32_t lowest,
                                          uint32_t limit, const std::vector<JumpTableHint>& hints);

}  // namespace eegen
