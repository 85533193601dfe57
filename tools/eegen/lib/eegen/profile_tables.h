// The runtime's copy of the supported game's profile (runtime/core/
// game_profile.h): `eegen profile-tables PROFILE OUT.cpp` reads the profile
// with the binding-list parser and writes the C++ unit that defines
// kGameProfileTables, so that the runtime and the generator read one file
// through one parser.
//
// The profile binds by address only; an address that is not a multiple of 4
// or that is bound to two different handlers is an error here already,
// before any executable is at hand.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "eegen/binding_list.h"

namespace eegen {

// Throws InputError.
std::string profileTablesSource(const BindingList& profile);

// The command: arguments PROFILE OUT. Exit codes of command_line.h.
int runProfileTables(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace eegen
