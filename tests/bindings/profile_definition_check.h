// The profile's definition check: every handler a binding line names has a
// definition in what the program links (else the game's build cannot link),
// and no report line stands in any more for a handler that now has one (else
// the family's handler is built but never called). One message per line
// that needs changing, saying how.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile_handler_entry.h"

std::vector<std::string> profileDefinitionProblems(std::string_view profileName,
                                                   std::span<const ProfileHandlerEntry> rows);
