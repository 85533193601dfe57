// The guest-PC table of the generated program: which host function each
// registered guest address maps to, and the check of the registration rules.
//
// Registered are every function start (the binding wrapper for a bound
// function) and every inner entry of every translated function. A start
// maps to the function that begins there; an address that is only an inner
// entry maps to the function with the lowest start among those whose code
// holds it and that list it, which is the whole guest function rather than
// a stretch inside it.
#pragma once

#include <string>
#include <vector>

#include "eegen/guest_program.h"

namespace eegen {

// Fills program.table. Throws InputError when the config's table bounds do
// not hold every registered address.
void planGuestPcTable(GuestProgram& program);

// Checks, from the decoded instructions and independently of how the inner
// entries were chosen, that every address at which generated code can hand
// control back is registered to a function that can resume there: the
// return address of every JAL, JALR and linking branch, the head of every
// loop that polls, the instruction after every SYSCALL, every target of a
// branch or jump that leaves a function, the end of every function that
// falls through, every word of every-word functions; that every registered
// address is a function's start or an inner entry of the function the
// table names; and that addresses are ascending, word aligned and inside
// the bounds. Returns the violations, empty when there are none.
std::vector<std::string> checkRegistrationRules(const GuestProgram& program);

}  // namespace eegen
