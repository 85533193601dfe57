// The supported game's profile (game_profile.txt beside this header) as
// tables of their own, in the library kiln_game_profile_tables. No program
// links them: the game's generated code carries the same tables. Tests that
// check handlers against the game's own addresses, without the game's
// executable, use them as a GameProfile of their own, or carry them in place
// of generated code:
//
//   ASSERT_TRUE(carryTheSupportedGameProfile());
#pragma once

#include <string_view>

#include "game_profile.h"

extern const GameProfileTables kGameProfileTables;

// Attaches the game's tables to the process's profile unless a profile is
// attached already; true when the game's is the one the process carries.
inline bool carryTheSupportedGameProfile() {
  GameProfile& carried = processGameProfile();
  if (!carried.attached()) return carried.attach(kGameProfileTables);
  return std::string_view(carried.sourceName()) == kGameProfileTables.sourceName;
}
