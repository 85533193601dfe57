// The case tables of the self-checks, which the generator writes with the
// generated program (ee_check_cases.cpp) and registers during static
// initialisation, like the guest-PC table.
//
//   MMI cases: one generated host function per instruction word, which runs
//   that one instruction on the context it is given (rs in t0, rt in t1, rd
//   in t2, HI/LO/HI1/LO1 the context's own) and needs no guest memory.
//
//   Library cases: a guest library function that the program binds to a
//   native handler, with the translation of its own code beside the
//   handler, both with the generated-function signature.
//
// Either table may be empty.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

struct MmiCheckCase {
  const char* mnemonic;  // lower case, as the assembler spells it
  uint32_t word;         // the instruction word
  RecompiledFunction run;
};

struct StubCheckCase {
  const char* label;  // printed in the reports
  const char* kind;   // the input kind the check draws
  uint32_t address;   // the guest function's start
  uint8_t bound;      // non-zero: the program runs the handler at the address
  RecompiledFunction gameFunction;  // the translation of the guest's code
  RecompiledFunction handler;       // the native handler as the program binds it
};

struct SelfCheckCases {
  int mmiCount = 0;
  const MmiCheckCase* mmi = nullptr;
  int stubCount = 0;
  const StubCheckCase* stubs = nullptr;
  uint32_t gp = 0;  // the program's gp value
  // The guest address of the word that points to the C library's
  // reentrancy structure; 0 when the program has none.
  uint32_t reentrancyPointer = 0;
};

namespace ee_runtime {

// Hands the tables over; they stay owned by the generated code. False, with
// a message on the standard error stream, when tables are already
// registered; the runtime then keeps the first.
bool registerSelfCheckCases(const SelfCheckCases& cases);

}  // namespace ee_runtime
