// The profile tables (recompiled/game_profile_tables.h) as C++ source. A
// generated program carries its binding list's profile in ee_table.cpp; and
// `eegen profile-tables PROFILE OUT.cpp` writes the supported game's profile
// as a unit of its own that defines kGameProfileTables, for the tests that
// check handlers against the game's own addresses without its executable.
// Both go through profileTablesText, so they read alike.
//
// The game's profile binds by address only; an address that is not a
// multiple of 4 or that is bound to two different handlers is an error there
// already, before any executable is at hand.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "eegen/binding_list.h"

namespace eegen {

struct ProfileTablesContent {
  std::string sourceName;  // a file name, no folders
  std::optional<CodeRange> tableBounds;
  std::optional<CodeRange> returnRange;  // end inclusive
  std::vector<ResolvedBinding> bindings;
  std::vector<ProfileValue> hooks;
  std::vector<ProfileValue> data;
};

// The content of a profile that binds by address. Throws InputError.
ProfileTablesContent profileContentOf(const BindingList& profile);

// The arrays (prefixed kProfile, in an anonymous namespace) and then
// `declaration = { ... };`, for example "constexpr GameProfileTables kProfile".
std::string profileTablesText(const ProfileTablesContent& content, const std::string& declaration);

// Throws InputError.
std::string profileTablesSource(const BindingList& profile);

// The command: arguments PROFILE OUT. Exit codes of command_line.h.
int runProfileTables(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// A command that writes one unit made from a profile: arguments PROFILE OUT,
// the file written only when its contents change.
int runProfileCommand(std::span<const std::string> args, std::ostream& err, const char* command,
                      std::string (*sourceOf)(const BindingList&));

}  // namespace eegen
