// The binding list: which guest functions are replaced by native handlers.
// The supported game's profile is a binding list too, with a few settings
// that say more about the game than its bindings; test guests use the same
// format with bindings alone. One entry per line, '#' starts a comment:
//
//   GUEST HANDLER          GUEST runs the native HANDLER instead
//   GUEST report NAME      GUEST has no replacement: a call reports NAME
//                          as an unimplemented library function
//   GUEST report NAME  # HANDLER ...
//                          the same, kept in place of a binding to HANDLER
//                          until HANDLER is defined (the first word of the
//                          comment, when it is a handler name)
//   table BASE END         the guest-PC table spans [BASE, END)
//   return-range LOW HIGH  calls that come back to a pc outside
//                          [LOW, HIGH] are reported as bad returns
//   hook NAME ADDRESS      a guest pc at which the runtime hooks in
//   data NAME VALUE        an address or size of the game's data that a
//                          handler, hook or patch relies on
//
// GUEST is a symbol of the executable (bytes as the symbol table holds them)
// or a guest address written as a number ("0x4467D0"). HANDLER is the host
// function that stands in for it, a C++ name of identifiers joined by "::"
// ("ps2_stubs::sceIpuInit"). Handler names end up in generated C++, so they
// are held to a strict pattern: every part [A-Za-z][A-Za-z0-9_]* without
// "__", at most kMaxHandlerNameLength characters, no part a C++ keyword. A report NAME is
// one identifier ([A-Za-z_][A-Za-z0-9_]*, at most kMaxReportNameLength);
// hook and data names are lower-case words joined by '-'. Numbers are
// decimal or 0x-prefixed hexadecimal. A line of any other shape, a setting
// given twice or a name used twice is rejected with its file and line.
//
// Resolution against the executable turns each binding into a guest
// address. A symbol the executable lacks, an address that is not a multiple
// of 4, an address outside the code, and one guest function bound to two
// different handlers are errors; the same binding written twice (by symbol
// and by address, say) counts once.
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
inline constexpr size_t kMaxReportNameLength = 128;
inline constexpr size_t kMaxSettingNameLength = 64;

struct BindingEntry {
  int line = 0;
  std::string symbol;               // empty when bound by address
  std::optional<uint32_t> address;  // set when bound by address
  std::string handler;              // empty for a report entry
  std::string reportName;           // set for a report entry
  std::string keptFor;              // a report entry's future handler, if its comment names one
};

// A named number of the profile (hook or data).
struct ProfileValue {
  int line = 0;
  std::string name;
  uint32_t value = 0;
};

struct BindingList {
  std::string displayName;
  std::vector<BindingEntry> entries;
  std::optional<CodeRange> tableBounds;
  std::optional<CodeRange> returnRange;  // end inclusive
  std::vector<ProfileValue> hooks;
  std::vector<ProfileValue> data;
};

struct ResolvedBinding {
  uint32_t address = 0;
  std::string handler;     // empty for a report binding
  std::string reportName;  // set for a report binding
  std::string guestName;   // the symbol, or empty

  bool isReport() const { return !reportName.empty(); }
  // Bindings with the same key share one wrapper.
  std::string wrapperKey() const { return isReport() ? "report " + reportName : handler; }
};

// True when `name` is a handler name the generator will write into C++.
bool isValidHandlerName(std::string_view name);
bool isValidReportName(std::string_view name);

// Throws InputError.
BindingList parseBindingList(std::string_view text, const std::string& displayName);
BindingList loadBindingList(const std::string& path);

// Sorted by address, one per address. Throws InputError.
std::vector<ResolvedBinding> resolveBindings(const BindingList& list, const ElfImage& elf, const CodeMap& code);

}  // namespace eegen
