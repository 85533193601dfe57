// The native handlers of guest library functions by name: the catalogue that
// self-checks and tools use to reach a handler without generated code.
//
// Which guest function runs which handler is fixed when the code is
// generated: the game's profile (runtime/core/game_profile.txt) and the test
// guests' binding lists name handlers by their C++ names
// ("ps2_stubs::memcpy"); the catalogue knows them by their last part.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ps2_recompiled.h"

struct LibraryHandler {
  std::string_view name;
  RecompiledFunction function;
};

std::span<const LibraryHandler> libraryHandlers();
// Null for an unknown name.
RecompiledFunction findLibraryHandler(std::string_view name);
