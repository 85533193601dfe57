// The reference rules of the second multiply/divide pipeline, the SA
// register, QFSRV and the multimedia instructions: pipeline 1 straight from
// the integer rules on HI1 and LO1, everything else from the rows of the
// MMI definition table (mmi_definitions.h), lane by lane in plain loops.
#pragma once

#include "eegen/r5900_decoder.h"
#include "eeref/reference_machine.h"

namespace eeref {

// Runs `in` on `s` when it belongs to these groups; false (nothing changed)
// for any other instruction.
bool executeMmiGroup(RefState& s, const eegen::Instruction& in);

}  // namespace eeref
