// `eegen profile-handlers PROFILE OUT.cpp`: the unit of the profile's
// definition check. It names every handler the profile binds, and every
// handler that a report line is kept for (`GUEST report NAME  # HANDLER`),
// through weak references, and lists them with their lines as
// ProfileHandlerEntry rows (tests/bindings/profile_handler_entry.h). Linked
// with every object of the libraries the program links, a reference is null
// exactly when nothing defines its handler, so the check can say which line
// to change instead of failing to link.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "eegen/binding_list.h"

namespace eegen {

// Throws InputError (the profile's own rules, as for profile-tables).
std::string profileHandlersSource(const BindingList& profile);

// The command: arguments PROFILE OUT. Exit codes of command_line.h.
int runProfileHandlers(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace eegen
