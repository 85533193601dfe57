/*
 * Parses the line-based config text into a GeneratorConfig and later turns its guest references
 * into addresses. Each line is dispatched on its first field; the field count is checked before
 * any field is read, then the values are converted and range-checked. Symbol names are only stored
 * while parsing, because looking them up needs the executable, which resolveGuestRef receives
 * afterwards.
 */
#include "eegen/generator_config.h"

#include "eegen/text_lines.h"

namespace eegen {
namespace {

// Reading *v is valid only because failAt does not return; the caller must already have checked
// that field i exists.
uint32_t numberField(const GeneratorConfig& c, const InputLine& l, size_t i, const char* what) {
  const std::optional<uint32_t> v = parseNumber(l.fields[i]);
  if (!v) failAt(c.displayName, l.number, std::string("bad ") + what + " '" + printableSymbolName(l.fields[i]) + "'");
  return *v;
}

// The spelling alone decides: a field that looks numeric but does not parse is an error and is not
// retried as a symbol. The line number is kept so that a failed lookup can still point at the
// config line.
GuestRef guestField(const GeneratorConfig& c, const InputLine& l, size_t i) {
  GuestRef ref;
  ref.line = l.number;
  if (looksNumeric(l.fields[i])) {
    ref.address = numberField(c, l, i, "guest address");
  } else {
    ref.symbol = l.fields[i];
  }
  return ref;
}

// n counts the keyword too, so "function GUEST" expects 2.
void expectFields(const GeneratorConfig& c, const InputLine& l, size_t n, const char* shape) {
  if (l.fields.size() != n) failAt(c.displayName, l.number, std::string("expected '") + shape + "'");
}

}  // namespace

GeneratorConfig parseGeneratorConfig(std::string_view text, const std::string& displayName) {
  GeneratorConfig c;
  c.displayName = displayName;
  for (const InputLine& l : splitInputLines(text, displayName)) {
    const std::string& key = l.fields[0];
    if (key == "code") {
      expectFields(c, l, 3, "code START END");
      // Braced initialisers are evaluated left to right, so with two bad numbers the start is the
      // one reported.
      CodeRange r{numberField(c, l, 1, "start"), numberField(c, l, 2, "end")};
      if (r.start >= r.end) failAt(displayName, l.number, "the code range is empty");
      c.codeRanges.push_back(r);
    } else if (key == "function") {
      expectFields(c, l, 2, "function GUEST");
      c.functions.push_back(guestField(c, l, 1));
    } else if (key == "every-word") {
      expectFields(c, l, 2, "every-word GUEST");
      c.everyWord.push_back(guestField(c, l, 1));
    } else if (key == "jump-table") {
      expectFields(c, l, 4, "jump-table JR TABLE COUNT");
      JumpTableHint h{numberField(c, l, 1, "jump address"), numberField(c, l, 2, "table address"),
                      numberField(c, l, 3, "count")};
      if (h.count == 0 || h.count > kMaxJumpTableEntries) {
        failAt(displayName, l.number, "a jump table has 1 to " + std::to_string(kMaxJumpTableEntries) + " entries");
      }
      c.jumpTables.push_back(h);
    } else if (key == "table") {
      expectFields(c, l, 3, "table BASE END");
      CodeRange r{numberField(c, l, 1, "base"), numberField(c, l, 2, "end")};
      // A set bit among the low two means a misaligned bound: 0x100002 & 3 is 2 and is refused,
      // while 0x100004 & 3 is 0.
      if (r.start >= r.end || (r.start & 3u) || (r.end & 3u)) {
        failAt(displayName, l.number, "the table bounds must be word aligned with BASE below END");
      }
      // A repeated "table" line replaces the earlier one, as with the other single-value settings,
      // whereas code ranges accumulate.
      c.tableBounds = r;
    } else if (key == "huge-function") {
      expectFields(c, l, 2, "huge-function N");
      c.hugeFunctionInstructions = numberField(c, l, 1, "instruction count");
      if (c.hugeFunctionInstructions == 0) failAt(displayName, l.number, "the count must be above 0");
    } else if (key == "direct-jump-depth") {
      expectFields(c, l, 2, "direct-jump-depth N");
      c.directJumpDepth = numberField(c, l, 1, "depth");
      if (c.directJumpDepth > 100000) failAt(displayName, l.number, "the depth is at most 100000");
    } else if (key == "mmi-cases") {
      expectFields(c, l, 3, "mmi-cases GUEST COUNT");
      MmiCaseWords w{guestField(c, l, 1), numberField(c, l, 2, "count")};
      if (w.count == 0 || w.count > kMaxMmiCases) {
        failAt(displayName, l.number, "an MMI case list has 1 to " + std::to_string(kMaxMmiCases) + " words");
      }
      c.mmiCases.push_back(w);
    } else {
      failAt(displayName, l.number, "unknown setting '" + printableSymbolName(key) + "'");
    }
  }
  return c;
}

GeneratorConfig loadGeneratorConfig(const std::string& path) { return parseGeneratorConfig(readInputText(path), path); }

// A numeric reference returns at once. Otherwise the first defined symbol of that name is taken,
// and function symbols override it, the last one winning: an object at 0x1000, a function at
// 0x2000 and another object at 0x3000 give 0x2000.
uint32_t resolveGuestRef(const GuestRef& ref, const ElfImage& elf, const std::string& displayName) {
  if (ref.address) return *ref.address;
  uint32_t found = 0;
  bool any = false;
  for (const ElfSymbol& s : elf.symbols()) {
    // Section index 0 marks an undefined symbol in ELF, whose value is no address in this file.
    if (s.name != ref.symbol || s.sectionIndex == 0) continue;
    if (!any || s.isFunction()) found = s.value;
    // Tracked apart from found, since 0 can be a symbol's real value.
    any = true;
  }
  if (!any) failAt(displayName, ref.line, "the executable has no symbol '" + printableSymbolName(ref.symbol) + "'");
  return found;
}

}  // namespace eegen
