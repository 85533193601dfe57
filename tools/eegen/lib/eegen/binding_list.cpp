/*
 * Turns the text of a binding list into guest addresses in two stages. Parsing looks at the text
 * alone: each line is sorted by its field count and keywords, checked, and stored with its line
 * number. Resolving then needs the executable and its code map: it looks up symbols, checks the
 * addresses and folds repeated bindings into one. The stored line numbers let the second stage
 * still point at the line at fault. Either stage stops at its first error, so a caller never gets
 * a partial list.
 */
#include "eegen/binding_list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "eegen/text_lines.h"

namespace eegen {
namespace {

// The last four words are keywords only in some contexts, but a handler part spelled like one of
// them is refused too. Adding a word may need a larger array size.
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

// Plain ASCII ranges, so the answer does not depend on the locale and a byte above 0x7F is neither
// letter nor digit.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A part may not be a keyword, and may not hold "__": such names are the
// implementation's, as are those that begin with '_'.
bool isValidPart(std::string_view part) {
  if (part.empty() || !isLetter(part[0]) || part.find("__") != std::string_view::npos) return false;
  for (char c : part) {
    if (!isLetter(c) && !isDigit(c) && c != '_') return false;
  }
  // The whole part is compared, with case: "new" is refused, while "New" and "newGame" pass.
  return std::find(kCppKeywords.begin(), kCppKeywords.end(), part) == kCppKeywords.end();
}

}  // namespace

// Cuts the name at each "::" and checks the pieces one by one. "a::b" gives "a" and "b"; a leading
// or trailing "::" gives an empty piece, which isValidPart refuses. A single ':' stays inside its
// piece and fails there as a bad character.
bool isValidHandlerName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHandlerNameLength) return false;
  size_t pos = 0;
  while (true) {
    const size_t sep = name.find("::", pos);
    const std::string_view part = name.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (!isValidPart(part)) return false;
    if (sep == std::string_view::npos) return true;
    // After a trailing "::" pos equals the length of the name, where substr still returns an empty
    // view instead of throwing.
    pos = sep + 2;
  }
}

// Looser than a handler part: a leading '_', a "__" inside and C++ keywords are all accepted, but
// "::" is not.
bool isValidReportName(std::string_view name) {
  if (name.empty() || name.size() > kMaxReportNameLength) return false;
  if (!isLetter(name[0]) && name[0] != '_') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isLetter(c) || isDigit(c) || c == '_'; });
}

namespace {

// Lower-case words joined by '-': "idle-skip", "camera-near-distance".
bool isValidSettingName(std::string_view name) {
  // The emptiness test must come first, because front and back below need at least one character.
  // Digits are allowed after the first letter: "near-2" passes, "2-near", "near-" and "near--2" do
  // not.
  if (name.empty() || name.size() > kMaxSettingNameLength) return false;
  if (name.front() < 'a' || name.front() > 'z' || name.back() == '-') return false;
  char previous = 0;
  for (char c : name) {
    if (c == '-' && previous == '-') return false;
    if (c != '-' && !(c >= 'a' && c <= 'z') && !isDigit(c)) return false;
    previous = c;
  }
  return true;
}

// Collects the entries of one text. A parser serves for one run only, since run moves the finished
// list out.
class ListParser {
 public:
  explicit ListParser(const std::string& displayName) { list_.displayName = displayName; }

  BindingList run(std::string_view text) {
    for (const InputLine& line : splitInputLines(text, list_.displayName)) parseLine(line);
    return std::move(list_);
  }

 private:
  [[noreturn]] void fail(const InputLine& l, const std::string& message) const {
    failAt(list_.displayName, l.number, message);
  }

  // Reads field i as a number or fails with the line; what names the value in the message. The
  // caller must have checked that the field exists.
  uint32_t number(const InputLine& l, size_t i, const char* what) const {
    const std::optional<uint32_t> v = parseNumber(l.fields[i]);
    if (!v) fail(l, std::string("bad ") + what + " '" + printableSymbolName(l.fields[i]) + "'");
    return *v;
  }

  // The order of the tests settles lines that could be read two ways. "table report NAME" is a
  // report for a symbol called "table", because the report test comes before the table test. A
  // line of two fields is taken as a binding whatever its first word is, so "table 0x1000" fails
  // over its handler name, not as a table line with a missing bound.
  void parseLine(const InputLine& l) {
    const std::vector<std::string>& f = l.fields;
    if (f.size() == 2) return parseBinding(l, f[1], "");
    if (f.size() == 3 && f[1] == "report") return parseBinding(l, "", f[2]);
    if (f.size() == 3 && f[0] == "table") return parseTable(l);
    if (f.size() == 3 && f[0] == "return-range") return parseReturnRange(l);
    if (f.size() == 3 && (f[0] == "hook" || f[0] == "data")) return parseValue(l, f[0] == "hook" ? list_.hooks : list_.data);
    fail(l,
         "expected 'GUEST HANDLER' (a symbol or address, then a handler name), 'GUEST report NAME', "
         "'table BASE END', 'return-range LOW HIGH', 'hook NAME ADDRESS' or 'data NAME VALUE'");
  }

  // The caller passes an empty string for whichever of handler and reportName does not apply, and
  // an empty reportName selects the handler branch.
  void parseBinding(const InputLine& l, const std::string& handler, const std::string& reportName) {
    BindingEntry entry;
    entry.line = l.number;
    const std::string& guest = l.fields[0];
    // Text that looks like a number but does not parse is an error here; it is not tried as a
    // symbol name.
    if (looksNumeric(guest)) {
      entry.address = parseNumber(guest);
      if (!entry.address) fail(l, "bad guest address '" + printableSymbolName(guest) + "'");
    } else {
      entry.symbol = guest;
    }
    if (reportName.empty()) {
      if (!isValidHandlerName(handler)) {
        fail(l, "handler name '" + printableSymbolName(handler) +
                    "' is not a C++ name of identifiers ([A-Za-z][A-Za-z0-9_]*, joined by ::)");
      }
      entry.handler = handler;
    } else {
      if (!isValidReportName(reportName)) {
        fail(l, "report name '" + printableSymbolName(reportName) + "' is not an identifier ([A-Za-z_][A-Za-z0-9_]*)");
      }
      entry.reportName = reportName;
      // Without a blank in the comment, find_first_of gives npos and the whole comment is the
      // word. A word that is no handler name just leaves keptFor empty and raises no error.
      const std::string word = l.comment.substr(0, l.comment.find_first_of(" \t"));
      if (isValidHandlerName(word)) entry.keptFor = word;
    }
    list_.entries.push_back(std::move(entry));
  }

  // Called before the values are read, so a repeated line is reported as such even when its
  // numbers are bad too.
  void once(const InputLine& l, bool given, const char* what) const {
    if (given) fail(l, std::string("the ") + what + " are given twice");
  }

  void parseTable(const InputLine& l) {
    once(l, list_.tableBounds.has_value(), "table bounds");
    const CodeRange r{number(l, 1, "base"), number(l, 2, "end")};
    // END is exclusive, so equal bounds would be an empty table and are refused; 0x100000 to
    // 0x100004 is the smallest step, one word. The masks test the low two bits.
    if (r.start >= r.end || (r.start & 3u) || (r.end & 3u)) {
      fail(l, "the table bounds must be word aligned with BASE below END");
    }
    list_.tableBounds = r;
  }

  void parseReturnRange(const InputLine& l) {
    once(l, list_.returnRange.has_value(), "return range bounds");
    const CodeRange r{number(l, 1, "low bound"), number(l, 2, "high bound")};
    // Both ends belong to this range, so LOW equal to HIGH is valid and means a single address. No
    // alignment is asked for.
    if (r.start > r.end) fail(l, "the return range must have LOW at most HIGH");
    list_.returnRange = r;
  }

  // Adds to hooks or data, as the caller chose. Names must be unique within that one vector only,
  // so a hook and a data value may share a name.
  void parseValue(const InputLine& l, std::vector<ProfileValue>& into) {
    const std::string& name = l.fields[1];
    if (!isValidSettingName(name)) {
      fail(l, "'" + printableSymbolName(name) + "' is not a setting name (lower-case words joined by '-')");
    }
    for (const ProfileValue& v : into) {
      if (v.name == name) fail(l, "'" + name + "' is already given on line " + std::to_string(v.line));
    }
    into.push_back(ProfileValue{l.number, name, number(l, 2, "number")});
  }

  BindingList list_;
};

std::string hexAddress(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", a);
  return buf;
}

}  // namespace

BindingList parseBindingList(std::string_view text, const std::string& displayName) {
  return ListParser(displayName).run(text);
}

// The path doubles as the display name, so errors in the list name the file.
BindingList loadBindingList(const std::string& path) { return parseBindingList(readInputText(path), path); }

std::vector<ResolvedBinding> resolveBindings(const BindingList& list, const ElfImage& elf, const CodeMap& code) {
  // Function symbols first, so that an object of the same name does not win.
  std::map<std::string, uint32_t> byName;
  // Section index 0 marks a symbol the executable does not define. The first symbol of a name is
  // stored and any later function of that name replaces it: an object at 0x100 and a function at
  // 0x200 give 0x200 in either order. Among several functions of one name the last wins.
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
    if (address & 3u) {
      failAt(list.displayName, e.line, "guest address " + hexAddress(address) + " is not a multiple of 4");
    }
    if (!code.contains(address)) {
      failAt(list.displayName, e.line, "guest address " + hexAddress(address) + " is not a word of the executable's code");
    }
    ResolvedBinding b{address, e.handler, e.reportName, e.symbol};
    // Compares wrapper keys, so handler and report bindings can be told apart in one test: "report
    // NAME" holds a blank, which a handler name cannot.
    if (auto prior = byAddress.find(address); prior != byAddress.end()) {
      if (prior->second.wrapperKey() != b.wrapperKey()) {
        failAt(list.displayName, e.line,
               "the guest function is already bound on line " + std::to_string(lineOf[address]) + " to '" +
                   prior->second.wrapperKey() + "'");
      }
      // The first entry stays, and a later one only supplies a missing name: a binding by address
      // followed by the same one by symbol ends up with that symbol as guestName.
      if (prior->second.guestName.empty()) prior->second.guestName = e.symbol;
      continue;
    }
    lineOf[address] = e.line;
    byAddress.emplace(address, std::move(b));
  }
  std::vector<ResolvedBinding> out;
  // The map is ordered by address, which gives the sorted, one-per-address result the header
  // promises.
  for (auto& [a, b] : byAddress) out.push_back(std::move(b));
  return out;
}

}  // namespace eegen
