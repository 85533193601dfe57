#pragma once
// Writes the C++ body of one native VU1 program. The body is one function,
//   int32_t VU1GEN_PROGRAM(Vu1State* s, uint8_t* data, uint32_t startPc, const KickSink* sink)
// (the including unit defines the macro, once for each instruction-set
// path), with one block per translated pair in program order:
//
//   L0040:                               (entries and branch targets only)
//     { // 0040: upper 41e0020c lower 8000033c
//       stop checks: an enabled D or T bit, the branch limit
//       uint64_t t = cyc;                issue: the ready cycles it reads
//       ... the upper into temporaries, then the lower, reading the
//       registers as they were; results written, stamped ready; flags queued
//       cyc = t + 1;
//     }
//     after a delay slot: the jump, or the end of an E-bit program
//
// The register file lives in locals for the run and goes back to the
// Vu1State at every exit; the stall and flag bookkeeping follows the
// interpreter's timing model exactly (native_vu1_codegen.h).

#include <string>

#include "vu1gen/code_image.h"

namespace vu1gen {

std::string emitProgramBody(const CodeImage& image, const std::string& name);

}  // namespace vu1gen
