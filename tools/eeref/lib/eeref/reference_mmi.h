// The reference rules of the second multiply/divide pipeline, the SA
// register, QFSRV and the multimedia instructions: pipeline 1 straight from
// the integer rules on HI1 and LO1, everything else from the rows of the
// MMI definition table (mmi_definitions.h), lane by lane in plain loops.
#pragma once

#include <cstdint>

#include "eegen/r5900_decoder.h"
#include "eeref/mmi_definitions.h"
#include "eeref/reference_machine.h"

namespace eeref {

// What one multimedia instruction reads and writes: rs, rt, rd, HI:HI1 and
// LO:LO1 as two doublewords each (bits 0-63 first), and the SA register.
struct MmiRegisters {
  uint64_t rs[2]{};
  uint64_t rt[2]{};
  uint64_t rd[2]{};
  uint64_t hi[2]{};
  uint64_t lo[2]{};
  uint32_t sa = 0;
};

// Applies the row to the registers as the instruction does with `shift` in
// its sa field and `imm` as its immediate (MTSAB, MTSAH): what the row
// writes changes, everything else keeps its value. rs, rt and rd are three
// separate values here, as if the instruction named three registers.
void applyMmiDefinition(const MmiDefinition& d, uint32_t shift, int32_t imm, MmiRegisters& r);

// Runs `in` on `s` when it belongs to these groups; false (nothing changed)
// for any other instruction.
bool executeMmiGroup(RefState& s, const eegen::Instruction& in);

}  // namespace eeref
