#include "eegen/binding_list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "eegen/text_lines.h"

namespace eegen {
namespace {

constexpr std::array<std::string_view, 97> kCppKeywords = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq", "final",
    "override", "import", "module"};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isValidPart(std::string_view part) {
  if (part.empty() || !isLetter(part[0])) return false;
  for (char c : part) {
    if (!isLetter(c) && !isDigit(c) && c != '_') return false;
  }
  return std::find(kCppKeywords.begin(), kCppKeywords.end(), part) == kCppKeywords.end();
}

}  // namespace

bool isValidHandlerName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHandlerNameLength) return false;
  size_t pos = 0;
  while (true) {
    const size_t sep = name.find("::", pos);
    const std::string_view part = name.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (!isValidPart(part)) return false;
    if (sep == std::string_view::npos) return true;
    pos = sep + 2;
  }
}

BindingList parseBindingList(std::string_view text, const std::string& displayName) {
  BindingList list;
  list.displayName = displayName;
  for (const InputLine& line : splitInputLines(text, displayName)) {
    if (line.fields.size() != 2) {
      failAt(displayName, line.number, "expected 'GUEST HANDLER' (a symbol or address, then a handler name)");
    }
    BindingEntry entry;
    entry.line = line.number;
    const std::string& guest = line.fields[0];
    if (looksNumeric(guest)) {
      entry.address = parseNumber(guest);
      if (!entry.address) failAt(displayName, line.number, "bad guest address '" + printableSymbolName(guest) + "'");
    } else {
      entry.symbol = guest;
    }
    if (!isValidHandlerName(line.fields[1])) {
      failAt(displayName, line.number,
             "handler name '" + printableSymbolName(line.fields[1]) +
                 "' is not a C++ name of identifiers ([A-Za-z][A-Za-z0-9_]*, joined by ::)");
    }
    entry.handler = line.fields[1];
    list.entries.push_back(std::move(entry));
  }
  return list;
}

BindingList loadBindingList(const std::string& path) { return parseBindingList(readInputText(path), path); }

std::vector<ResolvedBinding> resolveBindings(const BindingList& list, const ElfImage& elf, const CodeMap& code) {
  // Function symbols first, so that an object of the same name does not win.
  std::map<std::string, uint32_t> byName;
  for (const ElfSymbol& s : elf.symbols()) {
    if (s.name.empty() || s.sectionIndex == 0) continue;
    auto [it, inserted] = byName.emplace(s.name, s.value);
    if (!inserted && s.isFunction()) it->second = s.value;
  }
  std::map<uint32_t, ResolvedBinding> byAddress;
  std::map<uint32_t, int> lineOf;
  for (const BindingEntry& e : list.entries) {
    uint32_t address = 0;
    if (e.address) {
      address = *e.address;
    } else {
      auto it = byName.find(e.symbol);
      if (it == byName.end()) {
        failAt(list.displayName, e.line, "the executable has no symbol '" + printableSymbolName(e.symbol) + "'");
      }
      address = it->second;
    }
    if (!code.contains(address)) {
      failAt(list.displayName, e.line, "guest address 0x" + [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", address);
        return std::string(buf);
      }() + " is not a word of the executable's code");
    }
    if (auto prior = lineOf.find(address); prior != lineOf.end()) {
      failAt(list.displayName, e.line, "the guest function is already bound on line " + std::to_string(prior->second));
    }
    lineOf[address] = e.line;
    byAddress[address] = ResolvedBinding{address, e.handler, e.symbol};
  }
  std::vector<ResolvedBinding> out;
  for (auto& [a, b] : byAddress) out.push_back(std::move(b));
  return out;
}

}  // namespace eegen
