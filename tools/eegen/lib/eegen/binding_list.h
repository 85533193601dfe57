// The binding list: which guest functions are replaced by native handlers.
//
// One binding per line, '#' starts a comment:
//
//   GUEST HANDLER
//
// GUEST is a symbol of the executable (bytes as the symbol table holds them)
// or a guest address written as a number ("0x4467D0"). HANDLER is the host
// function that stands in for it, a C++ name of identifiers joined by "::"
// ("ps2_stubs::sceIpuInit"). Handler names end up in generated C++, so they
// are held to a strict pattern: every part [A-Za-z][A-Za-z0-9_]*, at most
// kMaxHandlerNameLength characters, no part a C++ keyword. A line with any
// other shape is rejected with its file and line number.
//
// Resolution against the executable turns each line into a guest address;
// a symbol that the executable lacks, a symbol or address outside the code,
// or two lines for one address are errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eegen/code_map.h"
#include "eegen/elf_reader.h"

namespace eegen {

inline constexpr size_t kMaxHandlerNameLength = 200;

struct BindingEntry {
  int line = 0;
  std::string symbol;               // empty when bound by address
  std::optional<uint32_t> address;  // set when bound by address
  std::string handler;
};

struct BindingList {
  std::string displayName;
  std::vector<BindingEntry> entries;
};

struct ResolvedBinding {
  uint32_t address = 0;
  std::string handler;
  std::string guestName;  // the symbol, or empty
};

// True when `name` is a handler name the generator will write into C++.
bool isValidHandlerName(std::string_view name);

// Throws InputError.
BindingList parseBindingList(std::string_view text, const std::string& displayName);
BindingList loadBindingList(const std::string& path);

// Sorted by address. Throws InputError.
std::vector<ResolvedBinding> resolveBindings(const BindingList& list, const ElfImage& elf, const CodeMap& code);

}  // namespace eegen
