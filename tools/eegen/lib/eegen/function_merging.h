// Identical-body merging of generated functions.
//
// Two guest functions whose host bodies come out the same text (their own
// names aside) behave the same from every entry pc: such bodies hold no
// address of their own code, only addresses outside it (a common branch
// target, a return through ra). One host function then serves all of them,
// and the table holds it at each of their addresses. The function with the
// lowest start keeps its body; the others are not written, and every direct
// call of theirs in other bodies is renamed to the one that stays, which
// can make further bodies identical, so merging repeats until nothing
// changes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "eegen/function_emitter.h"
#include "eegen/guest_program.h"

namespace eegen {

// `functions` is parallel to program.functions (bound ones empty). Returns,
// per function, the index of the function whose body serves it (its own
// index when it keeps its body). Rewrites the bodies and direct callees of
// the functions that keep theirs.
std::vector<size_t> mergeIdenticalFunctions(const GuestProgram& program, std::vector<EmittedFunction>& functions);

// Renames every direct call of `from` in a body to `to`.
void renameDirectCalls(std::string& code, const std::string& from, const std::string& to);

}  // namespace eegen
