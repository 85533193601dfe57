// Emission of one guest function as one host function.
//
// The host function follows the generated-code contract: an entry switch on
// the context's pc for every inner entry, blocks that add their instruction
// counts on entry, delay slots bracketed with the delay-slot byte, calls and
// unresolved register jumps through the dispatcher with an immediate return
// when it answers false, polls at backward transfers, a plain return for JR
// ra, a direct host call for J to another function's start (nested at most
// to a depth bound), and pc := the next address and return where the code
// ends. Register jumps through resolved tables compare the target with the
// known addresses first.
//
// In ordinary functions the general registers the code names, HI, LO,
// HI1, LO1 and the pending count live in host locals between the points
// where the runtime can see the context; those points write them back and read them
// again. Huge functions (compiled without optimisation) work on the context
// directly.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "eegen/guest_program.h"
#include "eegen/translator_table.h"

namespace eegen {

// Host names of generated functions.
std::string hostFunctionName(const GuestProgram& program, size_t functionIndex);
std::string bindingWrapperName(const GuestProgram& program, int bindingIndex);

struct EmittedFunction {
  std::string code;                    // the definition
  std::set<size_t> directCallees;      // functions it calls by name
  std::vector<CodeNote> untranslated;  // instructions without a translation
  std::vector<CodeNote> notes;         // what translations reported (InstructionEmitter::note)
};

// Whether the function goes to a unit of its own built without optimisation.
bool isHugeFunction(const GuestProgram& program, const GuestFunction& f);

EmittedFunction emitFunction(const GuestProgram& program, size_t functionIndex, const TranslatorTable& table);

}  // namespace eegen
