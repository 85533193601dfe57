// The instructions the fuzzer writes: every integer instruction of the EE
// core, the second multiply/divide pipeline, the SA register and every
// multimedia instruction, each with the assembler form its operands take,
// grouped so that one fuzz run can concentrate on one family. Loads and
// stores take part as glue only (they move 128-bit values through memory,
// so memory is compared too).
#pragma once

#include <span>
#include <string_view>

#include "eegen/r5900_opcode.h"

namespace eefuzz {

enum class Shape {
  kRdRsRt,      // op rd, rs, rt
  kRdRtRs,      // op rd, rt, rs (variable shifts)
  kRdRtSa,      // op rd, rt, sa
  kRtRsImm,     // op rt, rs, simm16
  kRtRsUimm,    // op rt, rs, uimm16 (ANDI, ORI, XORI)
  kRtUimm,      // op rt, uimm16 (LUI)
  kRdRs,        // op rd, rs (PLZCW)
  kRdRt,        // op rd, rt (one-source MMI)
  kRd,          // op rd (moves from HI/LO/SA)
  kRs,          // op rs (moves to HI/LO/SA)
  kMulDiv,      // op rd, rs, rt or op rs, rt (rd = 0): MULT, MADD and the pipeline-1 forms
  kDivide,      // op $0, rs, rt (DIV, DIVU, DIV1, DIVU1)
  kRsRt,        // op rs, rt (PDIVW, PDIVUW, PDIVBW)
  kRsImm,       // op rs, simm16 (MTSAB, MTSAH)
  kMemory,      // op rt, offset(base)
};

enum class Group {
  kInteger,   // arithmetic, logic, comparisons, shifts, conditional moves
  kMulDiv,    // both multiply/divide pipelines and their HI/LO moves
  kMmiLanes,  // lane arithmetic, compares, shifts, logic, PLZCW
  kMmiMoves,  // extends, packs, interleaves, copies, PEXT5/PPAC5, SA and QFSRV
  kMmiHiLo,   // the 128-bit HI/LO moves and the parallel multiply, multiply-add and divide
  kMemory,    // glue only
};

struct CatalogueEntry {
  eegen::Opcode op;
  Shape shape;
  Group group;
};

std::span<const CatalogueEntry> catalogue();

// The group named on the command line ("integer", "muldiv", "mmi-lanes",
// "mmi-moves", "mmi-hilo"); false for any other name.
bool parseGroup(std::string_view name, Group& group);
std::string_view groupName(Group g);

}  // namespace eefuzz
