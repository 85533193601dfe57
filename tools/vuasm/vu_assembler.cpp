/*
 * Assembles VU micro programs: each source line holds an upper and a lower instruction split by
 * '|' and becomes an 8-byte pair in the image. A first pass strips comments, records labels and
 * gives each line its address; a second encodes both halves, so a branch may name a label further
 * down. Each mnemonic is looked up in a table that gives its fixed bits and an operand shape, and
 * the shape decides how operands are parsed and placed. The parsers throw AsmError, which the
 * second pass turns into a message for that line before going on to the next.
 */
#include "vu_assembler.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace vuasm {
namespace {

// Operand shapes of the upper instructions.
enum class UpperShape { FdFsFtLane, FdFsQ, FdFsI, FdFsFt, AccFsFtLane, AccFsQ, AccFsI, AccFsFt, FtFs, FsFtW, None };

// Shapes starting with Fd have a 6-bit opcode because fd occupies bits 6-10; the others have no fd
// and use those bits as more opcode. Nothing else records which kind an entry is, so bits and
// shape must be changed together.
struct UpperEntry {
  uint32_t bits;  // opcode (bits 0-5) of the first table, or bits 0-10 of the second
  UpperShape shape;
  // Runs from 0 for x to 3 for w and is read only for the two FtLane shapes. 8 >> lane gives the
  // matching mask bit, so lane 1 (y) gives 4.
  uint32_t lane = 0;  // broadcast lane of the *x, *y, *z, *w forms
};

// Operand shapes of the lower instructions.
enum class LowerShape {
  None, FtOffIs, FsOffIt, ItOffIs, ItIsImm15, ItIsImm5, IdIsIt, Vi1Imm24, Imm24, ItImm12, Imm12, ItIs, It,
  Target, ItTarget, Is, JalrItIs, ItIsTarget, IsTarget, FtFs, FtIsInc, FtDecIs, FsItInc, FsDecIt, QFsFt, QFt,
  ItFsLane, FtIs, ItParenIs, FtR, RFsLane, FtP, PFs, PFsLane, Loi,
};

// Shape names list the operands in source order and tell the register fields apart: lq is FtOffIs,
// with its base register at bits 11-15, while sq is FsOffIt, with its base at bits 16-20.
struct LowerEntry {
  uint32_t bits;  // the instruction word with every operand field zero
  LowerShape shape;
  // The suffix is then mandatory; when this is false, writing one is an error.
  bool dest = false;  // takes a .dest suffix
};

// The map is built once, on the first call, and shared by later ones. Keys are lower-case names
// without suffix or flags, so a name must pass through normalize and splitMnemonic before the
// lookup.
const std::unordered_map<std::string, UpperEntry>& upperTable() {
  static const std::unordered_map<std::string, UpperEntry> table = [] {
    std::unordered_map<std::string, UpperEntry> t;
    const char* lanes = "xyzw";
    // second marks the accumulator forms, which use the 11-bit opcode and have no fd.
    struct Base { const char* name; uint32_t bits; bool second; };
    // Broadcast forms: four consecutive opcodes, lane x first.
    for (const Base& b : {Base{"add", 0, false}, Base{"sub", 4, false}, Base{"madd", 8, false}, Base{"msub", 12, false},
                          Base{"max", 16, false}, Base{"mini", 20, false}, Base{"mul", 24, false},
                          Base{"adda", 0x03C, true}, Base{"suba", 0x07C, true}, Base{"madda", 0x0BC, true},
                          Base{"msuba", 0x0FC, true}, Base{"mula", 0x1BC, true}}) {
      // For "sub" with base 4 this makes subx, suby, subz and subw with opcodes 4 to 7; for "adda"
      // it makes 0x03C to 0x03F.
      for (uint32_t lane = 0; lane < 4; ++lane) {
        t[std::string(b.name) + lanes[lane]] =
            UpperEntry{b.bits + lane, b.second ? UpperShape::AccFsFtLane : UpperShape::FdFsFtLane, lane};
      }
    }
    // These opcodes follow no pattern a loop could use. The plain "add" is 40, for instance,
    // although addx to addw are 0 to 3.
    const std::pair<const char*, UpperEntry> fixed[] = {
        {"mulq", {28, UpperShape::FdFsQ}},      {"maxi", {29, UpperShape::FdFsI}},
        {"muli", {30, UpperShape::FdFsI}},      {"minii", {31, UpperShape::FdFsI}},
        {"addq", {32, UpperShape::FdFsQ}},      {"maddq", {33, UpperShape::FdFsQ}},
        {"addi", {34, UpperShape::FdFsI}},      {"maddi", {35, UpperShape::FdFsI}},
        {"subq", {36, UpperShape::FdFsQ}},      {"msubq", {37, UpperShape::FdFsQ}},
        {"subi", {38, UpperShape::FdFsI}},      {"msubi", {39, UpperShape::FdFsI}},
        {"add", {40, UpperShape::FdFsFt}},      {"madd", {41, UpperShape::FdFsFt}},
        {"mul", {42, UpperShape::FdFsFt}},      {"max", {43, UpperShape::FdFsFt}},
        {"sub", {44, UpperShape::FdFsFt}},      {"msub", {45, UpperShape::FdFsFt}},
        {"opmsub", {46, UpperShape::FdFsFt}},   {"mini", {47, UpperShape::FdFsFt}},
        {"itof0", {0x13C, UpperShape::FtFs}},   {"itof4", {0x13D, UpperShape::FtFs}},
        {"itof12", {0x13E, UpperShape::FtFs}},  {"itof15", {0x13F, UpperShape::FtFs}},
        {"ftoi0", {0x17C, UpperShape::FtFs}},   {"ftoi4", {0x17D, UpperShape::FtFs}},
        {"ftoi12", {0x17E, UpperShape::FtFs}},  {"ftoi15", {0x17F, UpperShape::FtFs}},
        {"mulaq", {0x1FC, UpperShape::AccFsQ}}, {"abs", {0x1FD, UpperShape::FtFs}},
        {"mulai", {0x1FE, UpperShape::AccFsI}}, {"clipw", {0x1FF, UpperShape::FsFtW}},
        {"addaq", {0x23C, UpperShape::AccFsQ}}, {"maddaq", {0x23D, UpperShape::AccFsQ}},
        {"addai", {0x23E, UpperShape::AccFsI}}, {"maddai", {0x23F, UpperShape::AccFsI}},
        {"subaq", {0x27C, UpperShape::AccFsQ}}, {"msubaq", {0x27D, UpperShape::AccFsQ}},
        {"subai", {0x27E, UpperShape::AccFsI}}, {"msubai", {0x27F, UpperShape::AccFsI}},
        {"adda", {0x2BC, UpperShape::AccFsFt}}, {"madda", {0x2BD, UpperShape::AccFsFt}},
        {"mula", {0x2BE, UpperShape::AccFsFt}}, {"suba", {0x2FC, UpperShape::AccFsFt}},
        {"msuba", {0x2FD, UpperShape::AccFsFt}}, {"opmula", {0x2FE, UpperShape::AccFsFt}},
        {"nop", {0x2FF, UpperShape::None}},
    };
    for (const auto& [name, entry] : fixed) t[name] = entry;
    return t;
  }();
  return table;
}

// Entries from 0x80000000 up keep a function code in their low bits, so they have no room for an
// 11-bit offset. The nop shares its bits with move: it is a move with an empty destination and
// register 0 in both fields. The zero for loi is never used, because encodeLower returns the
// literal itself.
const std::unordered_map<std::string, LowerEntry>& lowerTable() {
  static const std::unordered_map<std::string, LowerEntry> table = {
      {"lq", {0x00000000, LowerShape::FtOffIs, true}},     {"sq", {0x02000000, LowerShape::FsOffIt, true}},
      {"ilw", {0x08000000, LowerShape::ItOffIs, true}},    {"isw", {0x0A000000, LowerShape::ItOffIs, true}},
      {"iaddiu", {0x10000000, LowerShape::ItIsImm15}},     {"isubiu", {0x12000000, LowerShape::ItIsImm15}},
      {"fceq", {0x20000000, LowerShape::Vi1Imm24}},        {"fcset", {0x22000000, LowerShape::Imm24}},
      {"fcand", {0x24000000, LowerShape::Vi1Imm24}},       {"fcor", {0x26000000, LowerShape::Vi1Imm24}},
      {"fseq", {0x28000000, LowerShape::ItImm12}},         {"fsset", {0x2A000000, LowerShape::Imm12}},
      {"fsand", {0x2C000000, LowerShape::ItImm12}},        {"fsor", {0x2E000000, LowerShape::ItImm12}},
      {"fmeq", {0x30000000, LowerShape::ItIs}},            {"fmand", {0x34000000, LowerShape::ItIs}},
      {"fmor", {0x36000000, LowerShape::ItIs}},            {"fcget", {0x38000000, LowerShape::It}},
      {"b", {0x40000000, LowerShape::Target}},             {"bal", {0x42000000, LowerShape::ItTarget}},
      {"jr", {0x48000000, LowerShape::Is}},                {"jalr", {0x4A000000, LowerShape::JalrItIs}},
      {"ibeq", {0x50000000, LowerShape::ItIsTarget}},      {"ibne", {0x52000000, LowerShape::ItIsTarget}},
      {"ibltz", {0x58000000, LowerShape::IsTarget}},       {"ibgtz", {0x5A000000, LowerShape::IsTarget}},
      {"iblez", {0x5C000000, LowerShape::IsTarget}},       {"ibgez", {0x5E000000, LowerShape::IsTarget}},
      {"iadd", {0x80000030, LowerShape::IdIsIt}},          {"isub", {0x80000031, LowerShape::IdIsIt}},
      {"iaddi", {0x80000032, LowerShape::ItIsImm5}},       {"iand", {0x80000034, LowerShape::IdIsIt}},
      {"ior", {0x80000035, LowerShape::IdIsIt}},           {"move", {0x8000033C, LowerShape::FtFs, true}},
      {"mr32", {0x8000033D, LowerShape::FtFs, true}},      {"lqi", {0x8000037C, LowerShape::FtIsInc, true}},
      {"sqi", {0x8000037D, LowerShape::FsItInc, true}},    {"lqd", {0x8000037E, LowerShape::FtDecIs, true}},
      {"sqd", {0x8000037F, LowerShape::FsDecIt, true}},    {"div", {0x800003BC, LowerShape::QFsFt}},
      {"sqrt", {0x800003BD, LowerShape::QFt}},             {"rsqrt", {0x800003BE, LowerShape::QFsFt}},
      {"waitq", {0x800003BF, LowerShape::None}},           {"mtir", {0x800003FC, LowerShape::ItFsLane}},
      {"mfir", {0x800003FD, LowerShape::FtIs, true}},      {"ilwr", {0x800003FE, LowerShape::ItParenIs, true}},
      {"iswr", {0x800003FF, LowerShape::ItParenIs, true}}, {"rnext", {0x8000043C, LowerShape::FtR, true}},
      {"rget", {0x8000043D, LowerShape::FtR, true}},       {"rinit", {0x8000043E, LowerShape::RFsLane}},
      {"rxor", {0x8000043F, LowerShape::RFsLane}},         {"mfp", {0x8000067C, LowerShape::FtP, true}},
      {"xtop", {0x800006BC, LowerShape::It}},              {"xitop", {0x800006BD, LowerShape::It}},
      {"xgkick", {0x800006FC, LowerShape::Is}},            {"esadd", {0x8000073C, LowerShape::PFs}},
      {"ersadd", {0x8000073D, LowerShape::PFs}},           {"eleng", {0x8000073E, LowerShape::PFs}},
      {"erleng", {0x8000073F, LowerShape::PFs}},           {"eatanxy", {0x8000077C, LowerShape::PFs}},
      {"eatanxz", {0x8000077D, LowerShape::PFs}},          {"esum", {0x8000077E, LowerShape::PFs}},
      {"esqrt", {0x800007BC, LowerShape::PFsLane}},        {"ersqrt", {0x800007BD, LowerShape::PFsLane}},
      {"ercpr", {0x800007BE, LowerShape::PFsLane}},        {"waitp", {0x800007BF, LowerShape::None}},
      {"esin", {0x800007FC, LowerShape::PFsLane}},         {"eatan", {0x800007FD, LowerShape::PFsLane}},
      {"eexp", {0x800007FE, LowerShape::PFsLane}},         {"nop", {0x8000033C, LowerShape::None}},
      {"loi", {0, LowerShape::Loi}},
  };
  return table;
}

// Label definitions pass through here and branch targets through normalize, so "Start:" and "b
// start" meet in the same spelling. The cast matters because tolower is undefined for negative
// char values.
std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text and must not outlive it. Text that is all blanks
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A digit cannot start an identifier, and branchOffset relies on that to tell a label from a
// number. A dot can, so ".loop:" is a valid label.
bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Holds only the text, since the encoders do not know their line number; assemble adds the source
// name and line when it catches this. It does not derive from std::exception, so a handler for
// that type would miss it.
struct AsmError {
  std::string message;
};

// Lane letters in any order, each once: x = 8, y = 4, z = 2, w = 1.
std::optional<uint32_t> parseLanes(std::string_view text) {
  // An empty suffix is an error rather than mask 0, so "add." is refused and a parsed mask is
  // never zero. Callers use 0 to mean that no suffix was written.
  if (text.empty()) return std::nullopt;
  uint32_t mask = 0;
  for (char c : text) {
    const char* letters = "xyzw";
    const char* p = std::strchr(letters, c);
    // strchr also finds the terminating zero of "xyzw", so a zero character has to be refused
    // separately.
    if (!p || c == '\0') return std::nullopt;
    // The position in "xyzw" picks the bit: "xzw" gives 8 + 2 + 1 = 11.
    const uint32_t bit = 8u >> (p - letters);
    if (mask & bit) return std::nullopt;
    mask |= bit;
  }
  return mask;
}

// Everything operands can be: the text is already lower-case without '$'.
class OperandReader {
 public:
  // Splits the text at commas into owned strings, so the argument may be a temporary. Blank text
  // gives no operands, while "vf1," gives two, the second empty, which the register and number
  // parsers then reject.
  OperandReader(std::string_view text, uint32_t dest) : dest_(dest) {
    text = trim(text);
    if (text.empty()) return;
    size_t start = 0;
    // Running one step past the end lets the same branch close the last operand, which has no
    // comma after it.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ',') {
        operands_.emplace_back(trim(text.substr(start, i - start)));
        start = i + 1;
      }
    }
  }

  size_t count() const { return operands_.size(); }
  // The encoders call this before they read any operand. That keeps at() within range; the
  // std::out_of_range it would otherwise throw is not an AsmError and would escape from assemble.
  void expectCount(size_t n) const {
    if (operands_.size() != n) {
      throw AsmError{"expected " + std::to_string(n) + " operand" + (n == 1 ? "" : "s") + ", found " +
                     std::to_string(operands_.size())};
    }
  }
  const std::string& at(size_t i) const { return operands_.at(i); }

  // vfN with an optional lane suffix; a suffix must equal `expectedLanes`.
  uint32_t vf(size_t i, uint32_t expectedLanes) const {
    uint32_t lanes = 0;
    const uint32_t reg = vfWithLanes(i, lanes);
    // Comparing masks ignores letter order: with destination .xy, "vf1", "vf1xy" and "vf1yx" all
    // pass and "vf1x" does not.
    if (lanes != 0 && lanes != expectedLanes) throw AsmError{"lane suffix of '" + at(i) + "' does not match"};
    return reg;
  }
  // vfN with exactly one lane letter; returns the register, lane index in `lane`.
  uint32_t vfLane(size_t i, uint32_t& lane) const {
    uint32_t lanes = 0;
    const uint32_t reg = vfWithLanes(i, lanes);
    // Turns the mask into the 2-bit lane index that the instruction fields hold. A missing suffix
    // (0) and several letters (12 for xy) both end in the default case.
    switch (lanes) {
      case 8: lane = 0; break;
      case 4: lane = 1; break;
      case 2: lane = 2; break;
      case 1: lane = 3; break;
      default: throw AsmError{"'" + at(i) + "' must name one lane (x, y, z or w)"};
    }
    return reg;
  }
  // Ignores which lanes are named, but a malformed suffix such as "vf1q" is still an error.
  uint32_t vfAnyLanes(size_t i) const {
    uint32_t lanes = 0;
    return vfWithLanes(i, lanes);
  }
  uint32_t vi(size_t i) const { return viOf(at(i)); }
  // Compares the whole operand. The text is already normalized, so "$ACC" and "ACC" both match
  // "acc".
  void keyword(size_t i, std::string_view word) const {
    if (at(i) != word) throw AsmError{"expected '" + std::string(word) + "', found '" + at(i) + "'"};
  }
  int64_t integer(size_t i) const { return integerOf(at(i)); }

  // "offset(viN)" with an optional offset.
  uint32_t offsetAndBase(size_t i, int64_t& offset) const {
    const std::string& op = at(i);
    const size_t open = op.find('(');
    // The test for '(' must come first: it fails for an empty operand, on which back() would be
    // undefined.
    if (open == std::string::npos || op.back() != ')') throw AsmError{"expected offset(viN), found '" + op + "'"};
    const std::string_view off = trim(std::string_view(op).substr(0, open));
    offset = off.empty() ? 0 : integerOf(std::string(off));
    // For "-1(vi5)" open is 2 and the size 7, so the base is the 3 characters from index 3, "vi5".
    return viOf(std::string(trim(std::string_view(op).substr(open + 1, op.size() - open - 2))));
  }
  // "(viN)", "(viN++)" or "(--viN)" as the form asks.
  uint32_t parenthesized(size_t i, std::string_view prefix, std::string_view suffix) const {
    const std::string& op = at(i);
    std::string_view inner = op;
    if (inner.size() < 2 || inner.front() != '(' || inner.back() != ')') {
      throw AsmError{"expected (" + std::string(prefix) + "viN" + std::string(suffix) + "), found '" + op + "'"};
    }
    inner = trim(inner.substr(1, inner.size() - 2));
    // The length test has to stand before the suffix test, otherwise the unsigned subtraction
    // could wrap. With an empty prefix and suffix all three tests pass, and viOf is what rejects
    // "(vi2++)".
    if (inner.substr(0, prefix.size()) != prefix || inner.size() < prefix.size() + suffix.size() ||
        inner.substr(inner.size() - suffix.size()) != suffix) {
      throw AsmError{"expected (" + std::string(prefix) + "viN" + std::string(suffix) + "), found '" + op + "'"};
    }
    inner = trim(inner.substr(prefix.size(), inner.size() - prefix.size() - suffix.size()));
    return viOf(std::string(inner));
  }

  uint32_t dest() const { return dest_; }

  // Static so that branchOffset can use it on a target it has already fetched.
  static int64_t integerOf(const std::string& text) {
    if (text.empty()) throw AsmError{"missing number"};
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno when the value overflows but never clears it, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    // Base 0 follows C notation: "0x10" is 16 and "010" is octal, 8.
    const long long value = std::strtoll(begin, &end, 0);
    if (end == begin || *end != '\0' || errno != 0) throw AsmError{"bad number '" + text + "'"};
    return value;
  }

 private:
  // Reads the digits after "vf" and takes whatever follows as the lane suffix. lanes comes back as
  // 0 when there is none.
  uint32_t vfWithLanes(size_t i, uint32_t& lanes) const {
    const std::string& op = at(i);
    if (op.size() < 3 || op.compare(0, 2, "vf") != 0 || !std::isdigit(static_cast<unsigned char>(op[2]))) {
      throw AsmError{"expected a vector register, found '" + op + "'"};
    }
    size_t p = 2;
    uint32_t reg = 0;
    while (p < op.size() && std::isdigit(static_cast<unsigned char>(op[p]))) reg = reg * 10 + (op[p++] - '0');
    // p - 2 is the number of digits. Allowing at most two accepts "vf05" and also rejects digit
    // strings so long that reg has wrapped round.
    if (reg > 31 || p - 2 > 2) throw AsmError{"no vector register '" + op + "'"};
    lanes = 0;
    if (p < op.size()) {
      const auto parsed = parseLanes(std::string_view(op).substr(p));
      if (!parsed) throw AsmError{"bad lane suffix in '" + op + "'"};
      lanes = *parsed;
    }
    return reg;
  }

  static uint32_t viOf(const std::string& op) {
    if (op.size() < 3 || op.compare(0, 2, "vi") != 0) throw AsmError{"expected an integer register, found '" + op + "'"};
    uint32_t reg = 0;
    for (size_t p = 2; p < op.size(); ++p) {
      if (!std::isdigit(static_cast<unsigned char>(op[p]))) throw AsmError{"no integer register '" + op + "'"};
      reg = reg * 10 + (op[p] - '0');
      // Checking after every digit stops the loop before reg can overflow. Leading zeros are
      // accepted, so "vi007" is register 7.
      if (reg > 15) throw AsmError{"no integer register '" + op + "'"};
    }
    return reg;
  }

  std::vector<std::string> operands_;
  uint32_t dest_;
};

// dest is 0 exactly when hasDest is false, because parseLanes refuses an empty mask.
struct Mnemonic {
  std::string name;
  uint32_t dest = 0;
  bool hasDest = false;
  uint32_t flags = 0;  // bits 27-30 of the upper word
};

// Takes a token apart from the back: "add.x[m]" gives flag bit 29, destination 8 and the name
// "add". The flag group has to go first, since parseLanes would otherwise be handed "x[m]".
Mnemonic splitMnemonic(std::string token, bool allowFlags) {
  Mnemonic m;
  const size_t open = token.find('[');
  if (open != std::string::npos) {
    const size_t close = token.find(']', open);
    // The group must end the token, so "add[m].x" is refused.
    if (close == std::string::npos || close + 1 != token.size()) throw AsmError{"bad flag group in '" + token + "'"};
    if (!allowFlags) throw AsmError{"flags belong to the upper instruction"};
    // One group may hold several letters, as in "[ed]"; a repeated letter changes nothing.
    for (size_t i = open + 1; i < close; ++i) {
      switch (token[i]) {
        case 'e': m.flags |= 1u << 30; break;
        case 'm': m.flags |= 1u << 29; break;
        case 'd': m.flags |= 1u << 28; break;
        case 't': m.flags |= 1u << 27; break;
        default: throw AsmError{std::string("unknown flag '") + token[i] + "' (e, m, d or t)"};
      }
    }
    token.erase(open);
  }
  const size_t dot = token.find('.');
  if (dot != std::string::npos) {
    const auto lanes = parseLanes(std::string_view(token).substr(dot + 1));
    if (!lanes) throw AsmError{"bad destination in '" + token + "'"};
    m.dest = *lanes;
    m.hasDest = true;
    token.erase(dot);
  }
  m.name = token;
  return m;
}

// Splits "mnemonic operands" at the first blank.
std::pair<std::string, std::string> splitInstruction(std::string_view text) {
  text = trim(text);
  size_t i = 0;
  while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // When there is no blank, i equals the size and substr returns an empty operand text instead of
  // throwing.
  return {std::string(text.substr(0, i)), std::string(trim(text.substr(i)))};
}

// Lower-case and without '$' sigils.
std::string normalize(std::string_view text) {
  // Dropping '$' lets registers be written in the macro style, so "$vf1" reads as "vf1".
  std::string out;
  for (char c : text) {
    if (c != '$') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

uint32_t encodeUpper(std::string_view text, uint32_t& flags) {
  const auto [token, operandText] = splitInstruction(text);
  if (token.empty()) throw AsmError{"missing upper instruction"};
  const Mnemonic m = splitMnemonic(normalize(token), true);
  flags = m.flags;
  const auto& table = upperTable();
  const auto it = table.find(m.name);
  if (it == table.end()) throw AsmError{"unknown upper instruction '" + m.name + "'"};
  const UpperEntry& e = it->second;
  if (e.shape == UpperShape::None) {
    if (m.hasDest) throw AsmError{"'" + m.name + "' takes no destination"};
  } else if (!m.hasDest) {
    throw AsmError{"'" + m.name + "' needs a destination such as .xyzw"};
  }
  const OperandReader ops(normalize(operandText), m.dest);
  const uint32_t dest = m.dest << 21;
  // The 0xE mask is used only to check the operand suffixes. The destination field still comes
  // from the suffix on the mnemonic.
  const bool opLanes = e.bits == 46 || e.bits == 0x2FE;  // OPMULA and OPMSUB name xyz on their operands
  const uint32_t fullLanes = opLanes ? 0xE : m.dest;
  // For "addx.xyzw vf1, vf2, vf3x" this combines 15 << 21, 3 << 16, 2 << 11, 1 << 6 and opcode 0
  // into 0x01E31040.
  auto first = [&](uint32_t ft, uint32_t fs, uint32_t fd) { return dest | ft << 16 | fs << 11 | fd << 6 | e.bits; };
  auto second = [&](uint32_t ft, uint32_t fs) { return dest | ft << 16 | fs << 11 | e.bits; };
  switch (e.shape) {
    case UpperShape::FdFsFtLane: {
      ops.expectCount(3);
      // The suffix on ft must match the lane in the mnemonic: addy expects mask 8 >> 1 = 4, though
      // a bare "vf3" also passes. C++ leaves the order of these arguments open, so with two bad
      // operands either may be the one reported.
      return first(ops.vf(2, 8u >> e.lane), ops.vf(1, m.dest), ops.vf(0, m.dest));
    }
    case UpperShape::FdFsQ:
    case UpperShape::FdFsI:
      ops.expectCount(3);
      ops.keyword(2, e.shape == UpperShape::FdFsQ ? "q" : "i");
      return first(0, ops.vf(1, m.dest), ops.vf(0, m.dest));
    case UpperShape::FdFsFt:
      ops.expectCount(3);
      return first(ops.vf(2, fullLanes), ops.vf(1, fullLanes), ops.vf(0, fullLanes));
    case UpperShape::AccFsFtLane:
      ops.expectCount(3);
      ops.keyword(0, "acc");
      return second(ops.vf(2, 8u >> e.lane), ops.vf(1, m.dest));
    case UpperShape::AccFsQ:
    case UpperShape::AccFsI:
      ops.expectCount(3);
      ops.keyword(0, "acc");
      ops.keyword(2, e.shape == UpperShape::AccFsQ ? "q" : "i");
      return second(0, ops.vf(1, m.dest));
    case UpperShape::AccFsFt:
      ops.expectCount(3);
      ops.keyword(0, "acc");
      return second(ops.vf(2, fullLanes), ops.vf(1, fullLanes));
    case UpperShape::FtFs:
      ops.expectCount(2);
      // With no fd field in this form, the destination register, written first, goes into ft.
      return second(ops.vf(0, m.dest), ops.vf(1, m.dest));
    case UpperShape::FsFtW:
      ops.expectCount(2);
      // Here the first operand is fs and the second ft; the mask 1 permits only a w suffix on ft.
      return second(ops.vf(1, 1), ops.vf(0, m.dest));
    case UpperShape::None:
      ops.expectCount(0);
      return e.bits;
  }
  throw AsmError{"unhandled upper form"};
}

// pc is the byte address of the pair being encoded. labels is borrowed from the result in assemble
// and must already be complete, or forward branches would be reported as undefined.
struct LowerContext {
  uint32_t pc;
  const std::map<std::string, uint32_t>* labels;
};

// Both bounds are inclusive. Callers check the 64-bit value before narrowing it, so a negative or
// huge number cannot wrap into one that looks valid.
int64_t checkRange(int64_t value, int64_t low, int64_t high, const char* what) {
  if (value < low || value > high) {
    throw AsmError{std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(low) + ".." +
                   std::to_string(high)};
  }
  return value;
}

uint32_t branchOffset(const OperandReader& ops, size_t i, const LowerContext& ctx) {
  const std::string& target = ops.at(i);
  int64_t offset;
  if (!target.empty() && isIdentifierStart(target[0])) {
    const auto it = ctx.labels->find(target);
    if (it == ctx.labels->end()) throw AsmError{"undefined label '" + target + "'"};
    // Offsets count pairs from the one after the branch: from address 16 back to label 0 is (0 -
    // 16 - 8) / 8 = -3. The signed casts are needed for backward branches, and the division is
    // exact because addresses are multiples of 8.
    offset = (static_cast<int64_t>(it->second) - static_cast<int64_t>(ctx.pc) - 8) / 8;
  } else {
    // A number is used directly as the offset in pairs; it is not an address.
    offset = OperandReader::integerOf(target);
  }
  // The mask keeps the low 11 bits in two's complement, so -3 becomes 0x7FD and does not spill
  // into the register fields.
  return static_cast<uint32_t>(checkRange(offset, -1024, 1023, "branch offset")) & 0x7FF;
}

// Sets immediate when the returned word is the literal of a loi and not an instruction; the caller
// must then set bit 31 of the upper word. An empty text gives the nop word, so a line may leave
// out its lower half.
uint32_t encodeLower(std::string_view text, const LowerContext& ctx, bool& immediate) {
  immediate = false;
  const auto [token, operandText] = splitInstruction(text);
  if (token.empty()) return 0x8000033Cu;
  const Mnemonic m = splitMnemonic(normalize(token), false);
  const auto& table = lowerTable();
  const auto it = table.find(m.name);
  if (it == table.end()) throw AsmError{"unknown lower instruction '" + m.name + "'"};
  const LowerEntry& e = it->second;
  if (e.dest && !m.hasDest) throw AsmError{"'" + m.name + "' needs a destination such as .xyzw"};
  if (!e.dest && m.hasDest) throw AsmError{"'" + m.name + "' takes no destination"};
  // Handled before the operand reader because the value is a literal that may be a float, which
  // integerOf would refuse.
  if (e.shape == LowerShape::Loi) {
    const std::string value = std::string(trim(operandText));
    if (value.empty()) throw AsmError{"loi needs a value"};
    char* end = nullptr;
    // This has to come before strtof, which also accepts hex and would turn "0x10" into 16.0
    // rather than the bits 0x00000010.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
      const unsigned long long bits = std::strtoull(value.c_str(), &end, 16);
      // On overflow strtoull returns its largest value, so the range test catches that as well.
      if (*end != '\0' || bits > 0xFFFFFFFFull) throw AsmError{"bad loi bit pattern '" + value + "'"};
      immediate = true;
      return static_cast<uint32_t>(bits);
    }
    const float f = std::strtof(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0') throw AsmError{"bad loi value '" + value + "'"};
    uint32_t bits;
    // Copies the bits of the float without converting the value: 1.5 becomes 0x3FC00000.
    std::memcpy(&bits, &f, 4);
    immediate = true;
    return bits;
  }
  const OperandReader ops(normalize(operandText), m.dest);
  // Forms without a destination leave bits 21-24 free, and several cases below put a lane index or
  // the top of an immediate there.
  const uint32_t w = e.bits | (e.dest ? m.dest << 21 : 0);
  // Integer registers share these positions: "it" goes in with ft and "is" with fs.
  auto ft = [](uint32_t r) { return r << 16; };
  auto fs = [](uint32_t r) { return r << 11; };
  uint32_t lane = 0;
  int64_t offset = 0;
  switch (e.shape) {
    case LowerShape::None:
      ops.expectCount(0);
      return w;
    case LowerShape::FtOffIs: {
      ops.expectCount(2);
      // Must be a statement of its own: it fills offset, and within the return expression the
      // range check might read offset before it was set.
      const uint32_t base = ops.offsetAndBase(1, offset);
      return w | ft(ops.vf(0, m.dest)) | fs(base) | (static_cast<uint32_t>(checkRange(offset, -1024, 1023, "offset")) & 0x7FF);
    }
    case LowerShape::FsOffIt: {
      ops.expectCount(2);
      const uint32_t base = ops.offsetAndBase(1, offset);
      // The stored register goes in fs and the base in ft, the reverse of the load form above.
      return w | fs(ops.vf(0, m.dest)) | ft(base) | (static_cast<uint32_t>(checkRange(offset, -1024, 1023, "offset")) & 0x7FF);
    }
    case LowerShape::ItOffIs: {
      ops.expectCount(2);
      const uint32_t base = ops.offsetAndBase(1, offset);
      return w | ft(ops.vi(0)) | fs(base) | (static_cast<uint32_t>(checkRange(offset, -1024, 1023, "offset")) & 0x7FF);
    }
    case LowerShape::ItIsImm15: {
      ops.expectCount(3);
      const uint32_t imm = static_cast<uint32_t>(checkRange(ops.integer(2), 0, 32767, "immediate"));
      // The 15-bit immediate does not fit below the registers, so its top 4 bits go to bits 21-24
      // and the low 11 stay at the bottom.
      return w | ft(ops.vi(0)) | fs(ops.vi(1)) | ((imm >> 11) << 21) | (imm & 0x7FF);
    }
    case LowerShape::ItIsImm5: {
      ops.expectCount(3);
      const uint32_t imm = static_cast<uint32_t>(checkRange(ops.integer(2), -16, 15, "immediate")) & 31;
      // The 5-bit signed value sits in bits 6-10: -3 & 31 is 29, stored as 29 << 6 = 0x740.
      return w | ft(ops.vi(0)) | fs(ops.vi(1)) | (imm << 6);
    }
    case LowerShape::IdIsIt:
      ops.expectCount(3);
      return w | (ops.vi(0) << 6) | fs(ops.vi(1)) | ft(ops.vi(2));
    case LowerShape::Vi1Imm24:
      ops.expectCount(2);
      // The word has no field for this register, as the immediate fills bits 0-23, so any other
      // choice has to be refused here.
      if (ops.vi(0) != 1) throw AsmError{"'" + m.name + "' writes vi1 only"};
      return w | static_cast<uint32_t>(checkRange(ops.integer(1), 0, 0xFFFFFF, "immediate"));
    case LowerShape::Imm24:
      ops.expectCount(1);
      return w | static_cast<uint32_t>(checkRange(ops.integer(0), 0, 0xFFFFFF, "immediate"));
    case LowerShape::ItImm12: {
      ops.expectCount(2);
      const uint32_t imm = static_cast<uint32_t>(checkRange(ops.integer(1), 0, 4095, "immediate"));
      // Only bit 11 of the 12-bit value moves, to bit 21: 0xfc0 becomes 0x200000 | 0x7C0.
      return w | ft(ops.vi(0)) | ((imm >> 11) << 21) | (imm & 0x7FF);
    }
    case LowerShape::Imm12: {
      ops.expectCount(1);
      const uint32_t imm = static_cast<uint32_t>(checkRange(ops.integer(0), 0, 4095, "immediate"));
      return w | ((imm >> 11) << 21) | (imm & 0x7FF);
    }
    case LowerShape::ItIs:
      ops.expectCount(2);
      return w | ft(ops.vi(0)) | fs(ops.vi(1));
    case LowerShape::It:
      ops.expectCount(1);
      return w | ft(ops.vi(0));
    case LowerShape::Target:
      ops.expectCount(1);
      return w | branchOffset(ops, 0, ctx);
    case LowerShape::ItTarget:
      ops.expectCount(2);
      return w | ft(ops.vi(0)) | branchOffset(ops, 1, ctx);
    case LowerShape::Is:
      ops.expectCount(1);
      return w | fs(ops.vi(0));
    case LowerShape::JalrItIs:
      ops.expectCount(2);
      return w | ft(ops.vi(0)) | fs(ops.vi(1));
    case LowerShape::ItIsTarget:
      ops.expectCount(3);
      return w | ft(ops.vi(0)) | fs(ops.vi(1)) | branchOffset(ops, 2, ctx);
    case LowerShape::IsTarget:
      ops.expectCount(2);
      return w | fs(ops.vi(0)) | branchOffset(ops, 1, ctx);
    case LowerShape::FtFs:
      ops.expectCount(2);
      // MR32 reads its source rotated, so a suffix on it is not checked.
      return w | ft(ops.vf(0, m.dest)) | fs(m.name == "mr32" ? ops.vfAnyLanes(1) : ops.vf(1, m.dest));
    case LowerShape::FtIsInc:
      ops.expectCount(2);
      return w | ft(ops.vf(0, m.dest)) | fs(ops.parenthesized(1, "", "++"));
    case LowerShape::FtDecIs:
      ops.expectCount(2);
      return w | ft(ops.vf(0, m.dest)) | fs(ops.parenthesized(1, "--", ""));
    case LowerShape::FsItInc:
      ops.expectCount(2);
      return w | fs(ops.vf(0, m.dest)) | ft(ops.parenthesized(1, "", "++"));
    case LowerShape::FsDecIt:
      ops.expectCount(2);
      return w | fs(ops.vf(0, m.dest)) | ft(ops.parenthesized(1, "--", ""));
    case LowerShape::QFsFt: {
      ops.expectCount(3);
      ops.keyword(0, "q");
      uint32_t ftLane = 0;
      const uint32_t s = ops.vfLane(1, lane);
      const uint32_t t = ops.vfLane(2, ftLane);
      // Two 2-bit lane indexes fill the place of the destination mask, ft at bits 23-24 and fs at
      // bits 21-22. For "vf1x, vf2y" they are 0 and 1, which adds 1 << 23.
      return w | (ftLane << 23) | (lane << 21) | ft(t) | fs(s);
    }
    case LowerShape::QFt: {
      ops.expectCount(2);
      ops.keyword(0, "q");
      const uint32_t t = ops.vfLane(1, lane);
      // The only source is ft, so its lane goes in the ft position at bit 23 and not at bit 21 as
      // in the fs forms.
      return w | (lane << 23) | ft(t);
    }
    case LowerShape::ItFsLane: {
      ops.expectCount(2);
      const uint32_t s = ops.vfLane(1, lane);
      return w | (lane << 21) | ft(ops.vi(0)) | fs(s);
    }
    case LowerShape::FtIs:
      ops.expectCount(2);
      return w | ft(ops.vf(0, m.dest)) | fs(ops.vi(1));
    case LowerShape::ItParenIs:
      ops.expectCount(2);
      return w | ft(ops.vi(0)) | fs(ops.parenthesized(1, "", ""));
    case LowerShape::FtR:
      ops.expectCount(2);
      ops.keyword(1, "r");
      // The keyword is checked but not encoded, since the opcode already implies the R register.
      return w | ft(ops.vf(0, m.dest));
    case LowerShape::RFsLane: {
      ops.expectCount(2);
      ops.keyword(0, "r");
      const uint32_t s = ops.vfLane(1, lane);
      return w | (lane << 21) | fs(s);
    }
    case LowerShape::FtP:
      ops.expectCount(2);
      ops.keyword(1, "p");
      return w | ft(ops.vf(0, m.dest));
    case LowerShape::PFs: {
      ops.expectCount(2);
      ops.keyword(0, "p");
      // The vector forms read fixed lanes; a suffix, when written, is not checked.
      return w | fs(ops.vfAnyLanes(1));
    }
    case LowerShape::PFsLane: {
      ops.expectCount(2);
      ops.keyword(0, "p");
      const uint32_t s = ops.vfLane(1, lane);
      // For "esqrt p, vf5y" this adds 1 << 21 and 5 << 11 to 0x800007BC, giving 0x80202FBC.
      return w | (lane << 21) | fs(s);
    }
    case LowerShape::Loi:
      // Already returned above; the case is listed so that the switch names every shape.
      break;
  }
  throw AsmError{"unhandled lower form"};
}

// Carries one line from the first pass to the second. It owns copies of both halves, and number
// counts from 1 for use in messages.
struct SourceLine {
  int number;
  uint32_t pc;
  std::string upper;
  std::string lower;
};

}  // namespace

// The lower word is at the address and the upper word 4 bytes after it. A pair that would reach
// past the image reads as two zero words; the 64-bit sum keeps an address near the 32-bit limit
// from wrapping past that test.
PairWords pairAt(const std::vector<uint8_t>& image, uint32_t address) {
  PairWords p{};
  if (uint64_t{address} + 8 > image.size()) return p;
  std::memcpy(&p.lower, image.data() + address, 4);
  std::memcpy(&p.upper, image.data() + address + 4, 4);
  return p;
}

// Gathers errors instead of stopping at the first. Messages from the first pass come before those
// from the second, so they are not always in line order. Lines that fail still take up their 8
// bytes, which keeps label addresses steady.
AssembleResult assemble(std::string_view source, std::string_view sourceName) {
  AssembleResult result;
  std::vector<SourceLine> lines;
  uint32_t pc = 0;
  int number = 0;
  auto fail = [&](int line, const std::string& message) {
    result.errors.push_back(std::string(sourceName) + ":" + std::to_string(line) + ": " + message);
  };

  size_t pos = 0;
  // The <= lets a last line without a newline, or an empty source, go through the loop; pos then
  // becomes size + 1 and ends it.
  while (pos <= source.size()) {
    size_t eol = source.find('\n', pos);
    if (eol == std::string_view::npos) eol = source.size();
    std::string_view text = source.substr(pos, eol - pos);
    pos = eol + 1;
    ++number;
    // Comments go first, so that a ':' or '|' inside one is never taken for a label or a
    // separator.
    if (const size_t c = text.find(';'); c != std::string_view::npos) text = text.substr(0, c);
    if (const size_t c = text.find("//"); c != std::string_view::npos) text = text.substr(0, c);
    text = trim(text);
    // Labels: identifiers followed by ':' at the start of the line.
    while (!text.empty() && isIdentifierStart(text[0])) {
      size_t i = 1;
      while (i < text.size() && isIdentifierChar(text[i])) ++i;
      // No colon right after the identifier means it is a mnemonic, so the text is left whole. The
      // loop allows several labels on one line.
      if (i >= text.size() || text[i] != ':') break;
      const std::string label = lowercase(text.substr(0, i));
      // pc is the address of the next pair, so a label on a line of its own names the instruction
      // that follows. emplace keeps the first address when a label is repeated.
      if (!result.labels.emplace(label, pc).second) fail(number, "label '" + label + "' defined twice");
      text = trim(text.substr(i + 1));
    }
    if (text.empty()) {
      if (pos > source.size()) break;
      continue;
    }
    SourceLine line{number, pc, {}, {}};
    const size_t bar = text.find('|');
    // Without a bar the count is npos, and substr then takes the whole text as the upper half.
    line.upper = std::string(trim(text.substr(0, bar)));
    line.lower = bar == std::string_view::npos ? std::string() : std::string(trim(text.substr(bar + 1)));
    if (bar != std::string_view::npos && line.lower.find('|') != std::string::npos) {
      fail(number, "one '|' separates the upper and the lower instruction");
    }
    if (pc + 8 > kImageSize) {
      fail(number, "program does not fit in 16 KiB of micro memory");
      // Stopping here gives one size message instead of one for every further line.
      break;
    }
    lines.push_back(std::move(line));
    pc += 8;
    if (pos > source.size()) break;
  }

  for (const SourceLine& line : lines) {
    // One try block per line, so a bad instruction costs only its own pair and the remaining lines
    // are still checked.
    try {
      uint32_t flags = 0;
      const uint32_t upper = encodeUpper(line.upper, flags);
      bool immediate = false;
      const uint32_t lower = encodeLower(line.lower, LowerContext{line.pc, &result.labels}, immediate);
      // Bit 31 tells that the lower word is a literal. It can be set only here, once both halves
      // are known.
      const uint32_t upperWord = upper | flags | (immediate ? 1u << 31 : 0);
      // Reached only when both halves have encoded, so a failing line leaves its 8 bytes in the
      // image untouched.
      std::memcpy(result.image.data() + line.pc, &lower, 4);
      std::memcpy(result.image.data() + line.pc + 4, &upperWord, 4);
    } catch (const AsmError& e) {
      fail(line.number, e.message);
    }
  }
  // Counts the lines that failed too, so a nonzero size does not mean the program assembled.
  result.size = pc;
  return result;
}

}  // namespace vuasm
