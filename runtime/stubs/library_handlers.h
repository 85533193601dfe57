// The native handlers of guest library functions by name, and the binding
// lists that attach them to guest functions.
//
// A binding list is text, one binding a line: a guest function (a hexadecimal
// address with 0x, or a symbol name) and the name of its handler; '#' starts a
// comment. The supported game's list binds by address
// (game_library_bindings.txt); test guests bind by symbol.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ps2_recompiled.h"

struct LibraryHandler {
  std::string_view name;
  RecompiledFunction function;
};

std::span<const LibraryHandler> libraryHandlers();
// Null for an unknown name.
RecompiledFunction findLibraryHandler(std::string_view name);

struct LibraryBinding {
  bool byAddress = false;
  uint32_t address = 0;
  std::string symbol;
  std::string handler;
  int line = 0;
};

// False, with the line and the reason in `error`, for a malformed line, an
// unknown handler or a guest function bound twice.
bool parseLibraryBindings(std::string_view text, std::vector<LibraryBinding>& bindings, std::string* error);
