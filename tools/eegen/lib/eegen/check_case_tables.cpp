/*
 * Builds the cases with which the generated program can check itself, in two kinds. An instruction
 * case is a small function around one translated multimedia instruction; a library case pairs the
 * translated guest code of a bound function with the wrapper of the native handler that replaces
 * it. emitCheckCases gathers both into one CheckCaseOutput, which checkCasesSource prints as C++
 * and checkCasesManifest as plain lines. An instruction case is tied to its table row by its
 * position in the mmi vector, so that order must not change between the two steps. Unusable words
 * listed in the config throw InputError, while unsuitable ones found by scanning are skipped.
 */
#include "eegen/check_case_tables.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <cstdio>
#include <set>
#include <sstream>

#include "eegen/function_merging.h"
#include "eegen/r5900_disasm.h"
#include "eegen/text_lines.h"

namespace eegen {

namespace {

constexpr unsigned kRsRegister = 8;   // t0
constexpr unsigned kRtRegister = 9;   // t1
constexpr unsigned kRdRegister = 10;  // t2
constexpr uint32_t kMmiMajorOpcode = 0x1C;
// Caps a body whose symbol gives no size: 4096 words are 16384 bytes.
constexpr uint32_t kMaxLibraryCaseWords = 4096;

// Sign-extends a 32-bit expression to 64 bits: 0x80000000 becomes 0xFFFFFFFF80000000. The inner
// parentheses keep the casts on the whole expression.
std::string sx32(std::string_view expr32) { return "(uint64_t)(int64_t)(int32_t)(" + std::string(expr32) + ")"; }

// One instruction on the context itself: every register is read from and
// written to the context where the translation names it.
class SingleInstructionEmitter final : public InstructionEmitter {
 public:
  // Holds a reference, so the instruction must outlive the emitter.
  explicit SingleInstructionEmitter(const Instruction& in) : in_(in) {}

  const std::vector<std::string>& lines() const { return lines_; }

  const Instruction& instruction() const override { return in_; }
  bool inDelaySlot() const override { return false; }
  uint32_t branchAddress() const override { return 0; }
  void line(std::string_view text) override { lines_.push_back("  " + std::string(text)); }

  // Register 0 reads as a literal zero here and in the other readers, so its slot in the context
  // is never consulted. The mask keeps the number within the 32 registers.
  std::string gpr(unsigned n) override {
    n &= 31;
    if (n == 0) return "UINT64_C(0)";
    return "((uint64_t)gprHalf64(&ctx->gpr[" + std::to_string(n) + "], 0))";
  }
  std::string gpr32(unsigned n) override {
    n &= 31;
    if (n == 0) return "0u";
    return "((uint32_t)gprLane32(&ctx->gpr[" + std::to_string(n) + "], 0))";
  }
  // The value goes through v_, a local that mmiCase declares at the top of the function, because
  // gprSetLow64 is handed an address. The expression is thus fully evaluated before the register
  // is written, which matters when source and destination are the same. For register 0 no line is
  // emitted at all.
  void setGpr(unsigned n, std::string_view expr64) override {
    n &= 31;
    if (n == 0) return;
    line("v_ = " + std::string(expr64) + "; gprSetLow64(ctx, " + std::to_string(n) + ", &v_);");
  }
  void setGprS32(unsigned n, std::string_view expr32) override { setGpr(n, sx32(expr32)); }
  // Uses the unaligned load, and setGpr128 the unaligned store, so the emitted code asks no
  // alignment of the context.
  std::string gpr128(unsigned n) override {
    n &= 31;
    if (n == 0) return "_mm_setzero_si128()";
    return "_mm_loadu_si128(&ctx->gpr[" + std::to_string(n) + "])";
  }
  void setGpr128(unsigned n, std::string_view expr128) override {
    n &= 31;
    if (n == 0) return;
    line("_mm_storeu_si128(&ctx->gpr[" + std::to_string(n) + "], " + std::string(expr128) + ");");
  }
  std::string hi() override { return "ctx->hi"; }
  std::string lo() override { return "ctx->lo"; }
  void setHi(std::string_view expr64) override { line("ctx->hi = " + std::string(expr64) + ";"); }
  void setLo(std::string_view expr64) override { line("ctx->lo = " + std::string(expr64) + ";"); }
  // Only register 0 has a known value. The case must work for whatever the context holds, so
  // noteGprConstant drops what a translation reports.
  std::optional<uint32_t> knownGpr32(unsigned n) const override {
    if ((n & 31) == 0) return 0u;
    return std::nullopt;
  }
  void noteGprConstant(unsigned, uint32_t) override {}
  void beginRuntimeCall(uint32_t pc) override { line("ctx->pc = " + hexLiteral(pc) + ";"); }
  void endRuntimeCall() override {}
  // Yields t0, t1 and so on as names of C++ locals, not of guest registers. They are unique
  // because one emitter serves one function.
  std::string temporary() override { return "t" + std::to_string(temporaries_++); }
  void markFunctionLeft() override {}

 private:
  const Instruction& in_;
  std::vector<std::string> lines_;
  int temporaries_ = 0;
};

// Takes the disassembly up to its first blank; an instruction without operands has none and is
// taken whole.
std::string lowerMnemonic(const Instruction& in) {
  const std::string text = formatInstruction(in);
  std::string m = text.substr(0, text.find_first_of(" \t"));
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return m;
}

// Zero is accepted because an instruction that lacks the field must hold zero there.
bool registerFieldFits(unsigned field, unsigned expected) { return field == 0 || field == expected; }

// Wraps the emitted lines in a complete function. The index becomes part of its name, and
// checkCasesSource rebuilds that name from the position in the vector, so callers must pass the
// size of the vector just before they append. The void casts keep unused parameters and an unused
// v_ from drawing warnings.
MmiCaseEmission mmiCase(const Instruction& in, uint32_t address, size_t index, const SingleInstructionEmitter& e) {
  MmiCaseEmission c;
  c.address = address;
  c.word = in.word;
  c.mnemonic = lowerMnemonic(in);
  c.code = "// " + formatInstruction(in) + "\nvoid ee_mmi_case_" + std::to_string(index) +
           "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n"
           "  (void)rdram;\n  (void)runtime;\n  uint64_t v_ = 0;\n  (void)v_;\n  {\n";
  for (const std::string& l : e.lines()) c.code += "  " + l + "\n";
  c.code += "  }\n}\n";
  return c;
}

// Makes a case from a word the config names. Each unsuitable word throws, with its address in the
// message, since dropping it would leave a listed case unchecked.
MmiCaseEmission listedMmiCase(const GuestProgram& p, uint32_t address, size_t index, const TranslatorTable& table) {
  const std::string where = p.config.displayName + ": mmi-cases word at " + hex8(address);
  uint32_t word = 0;
  if (!p.elf->readWord(address, word)) throw InputError(where + " is outside the executable's data");
  const Instruction in = decode(word, address);
  if (!in.valid() || (word >> 26) != kMmiMajorOpcode) {
    throw InputError(where + " (" + hex8(word) + ") is not a multimedia instruction");
  }
  if (!registerFieldFits(in.rs, kRsRegister) || !registerFieldFits(in.rt, kRtRegister) ||
      !registerFieldFits(in.rd, kRdRegister)) {
    throw InputError(where + " (" + formatInstruction(in) + ") must use rs t0, rt t1 and rd t2");
  }
  const Translator t = table.translator(in.opcode);
  SingleInstructionEmitter e(in);
  // The call to t both fills the emitter and says whether it could translate, so the lines in e
  // count only after it returned true.
  if (t == nullptr || !t(e)) throw InputError(where + " (" + formatInstruction(in) + ") has no translation");
  return mmiCase(in, address, index, e);
}

// The word with its register fields set to t0, t1 and t2, each field the
// instruction has (a field the instruction lacks must stay zero, which the
// decoder checks); 0 when no such form decodes to the same instruction.
uint32_t caseForm(const Instruction& in) {
  // Clears bits 21-25, 16-20 and 11-15, the rs, rt and rd fields. The shift amount and the
  // function bits stay as they are.
  const uint32_t base = in.word & ~((0x1Fu << 21) | (0x1Fu << 16) | (0x1Fu << 11));
  // Each bit of drop leaves one field at zero: 1 for rs, 2 for rt, 4 for rd. Round 0 sets all
  // three by adding 0x01095000; an instruction without rs fails to decode that way and is found in
  // round 1 with 0x00095000. Comparing the opcode rejects a form that decodes to some other
  // instruction.
  for (int drop = 0; drop < 8; ++drop) {
    const uint32_t w = base | ((drop & 1) ? 0 : kRsRegister << 21) | ((drop & 2) ? 0 : kRtRegister << 16) |
                       ((drop & 4) ? 0 : kRdRegister << 11);
    const Instruction d = decode(w, in.address);
    if (d.valid() && d.opcode == in.opcode) return w;
  }
  return 0;
}

// Without a list in the config: every distinct multimedia instruction of
// the code (its shift amount or sub-operation included), in its case form.
void collectProgramMmiCases(const GuestProgram& p, const TranslatorTable& table, CheckCaseOutput& out) {
  // Keyed by the case word, so instructions that differ only in their registers fall together.
  // emplace ignores later uses, and the map's order makes the output sorted by word.
  std::map<uint32_t, uint32_t> firstSeen;  // case word -> the first address using it
  for (size_t i = 0; i < p.code.wordCount(); ++i) {
    const Instruction& in = p.code.atIndex(i);
    if (!in.valid() || (in.word >> 26) != kMmiMajorOpcode || table.translator(in.opcode) == nullptr) continue;
    const uint32_t w = caseForm(in);
    if (w != 0) firstSeen.emplace(w, in.address);
  }
  for (const auto& [word, address] : firstSeen) {
    // Stops quietly at the limit, whereas a config list that is too long is an error in
    // emitCheckCases.
    if (out.mmi.size() >= kMaxMmiCases) break;
    const Instruction in = decode(word, address);
    SingleInstructionEmitter e(in);
    // The translator cannot be null here: the scan above checked it and caseForm kept the opcode.
    // A refused translation uses up no index, so the numbering stays without gaps.
    if (!table.translator(in.opcode)(e)) continue;
    out.mmi.push_back(mmiCase(in, address, out.mmi.size(), e));
  }
}

std::string lastName(std::string_view handler) {
  const size_t sep = handler.rfind("::");
  return std::string(sep == std::string_view::npos ? handler : handler.substr(sep + 2));
}

// Returns 0 when no defined symbol has the name, so a result of 0 also stands for "absent".
uint32_t symbolValue(const ElfImage& elf, std::string_view name) {
  for (const ElfSymbol& s : elf.symbols()) {
    if (s.name == name && s.sectionIndex != 0) return s.value;
  }
  return 0;
}

// Where the code of a bound function ends: its symbol's size, or without
// one (a stripped executable) the next function start in its code range,
// at most kMaxLibraryCaseWords words on.
uint32_t libraryBodyEnd(const GuestProgram& p, size_t index) {
  const GuestFunction& f = p.functions[index];
  if (f.sizeFromSymbol) return f.end;
  // Computed in 64 bits so that a start near the top of the address space does not wrap. For a
  // start of 0x100000 the cap is 0x104000; a next function at 0x100080 lowers the end to that.
  // This relies on the functions being ordered by start address.
  uint64_t end = std::min<uint64_t>(p.code.rangeEnd(f.start), f.start + 4ull * kMaxLibraryCaseWords);
  if (index + 1 < p.functions.size()) end = std::min<uint64_t>(end, p.functions[index + 1].start);
  return static_cast<uint32_t>(end);
}

}  // namespace

// Looks at the last part of the handler name alone, so the namespace plays no role: "x::memcpy"
// and "memcpy" give the same kind. An empty result means that the handler gets no library case.
std::string_view libraryCheckKind(std::string_view handler) {
  struct Row {
    const char* handler;
    const char* kind;
  };
  // C-library and graphics-library handlers, by the inputs their guest
  // counterparts take.
  static constexpr Row kRows[] = {
      {"memcpy", "memcpy"},       {"memmove", "memmove"},   {"memset", "memset"},
      {"memclr", "memclr"},       {"memcmp", "memcmp"},     {"memchr", "memchr"},
      {"strlen", "str1"},         {"strchr", "strchr"},     {"strrchr", "strchr"},
      {"strcpy", "strcpy"},       {"strncpy", "strncpy"},   {"strcat", "strcat"},
      {"strncat", "strncat"},     {"strcmp", "str2"},       {"compareNoCase", "str2"},
      {"strncmp", "str2n"},       {"strstr", "strstr"},     {"divide64", "div64"},
      {"gsBufferPages", "zbufaddr"}, {"gsInitDisplayEnv", "defdisp"}, {"gsInitDrawEnv", "defdraw"},
  };
  const std::string name = lastName(handler);
  for (const Row& r : kRows) {
    if (name == r.handler) return r.kind;
  }
  return {};
}

// host gives, for each function index, the index of the function whose body stands for it in the
// program; it is read for the callees of the cases.
CheckCaseOutput emitCheckCases(const GuestProgram& program, const std::vector<size_t>& host,
                               const TranslatorTable& table) {
  CheckCaseOutput out;
  if (program.config.mmiCases.empty()) collectProgramMmiCases(program, table, out);
  for (const MmiCaseWords& list : program.config.mmiCases) {
    const uint32_t first = resolveGuestRef(list.first, *program.elf, program.config.displayName);
    for (uint32_t i = 0; i < list.count; ++i) {
      // The sum is 64 bits wide so that running off the end is caught: 0xFFFFFFFC plus one word
      // gives 0x100000000 instead of wrapping to 0.
      const uint64_t a = first + 4ull * i;
      if (a > UINT32_MAX) throw InputError(program.config.displayName + ": an mmi-cases list runs past 4 GiB");
      out.mmi.push_back(listedMmiCase(program, static_cast<uint32_t>(a), out.mmi.size(), table));
    }
  }
  if (out.mmi.size() > kMaxMmiCases) {
    throw InputError(program.config.displayName + ": more than " + std::to_string(kMaxMmiCases) + " MMI cases");
  }

  // The case functions' own code, translated in a copy of the program in
  // which they are not bound (made only when there are cases: it holds the
  // whole decoded code).
  std::vector<std::pair<size_t, uint32_t>> caseEnds;
  for (size_t i = 0; i < program.functions.size(); ++i) {
    const GuestFunction& f = program.functions[i];
    if (!f.bound()) continue;
    const ResolvedBinding& b = program.bindings[static_cast<size_t>(f.binding)];
    if (b.isReport() || libraryCheckKind(b.handler).empty()) continue;
    const uint32_t end = libraryBodyEnd(program, i);
    // A body must span at least two words to become a case.
    if (end > f.start + 4) caseEnds.emplace_back(i, end);
  }
  std::optional<GuestProgram> copy;
  if (!caseEnds.empty()) copy.emplace(program);
  const GuestProgram& unbound = copy ? *copy : program;
  std::vector<size_t> cases;
  // All cases are unbound before the first one is emitted. Otherwise a case that calls a later
  // case would still see it as bound.
  for (const auto& [i, end] : caseEnds) {
    copy->functions[i].binding = -1;
    copy->functions[i].end = end;
    cases.push_back(i);
  }
  const std::set<size_t> caseSet(cases.begin(), cases.end());
  for (size_t i : cases) {
    // Taken from the original program, not the copy: in the copy the binding is already -1, and
    // the wrapper name needs the real one.
    const GuestFunction& f = program.functions[i];
    const ResolvedBinding& b = program.bindings[static_cast<size_t>(f.binding)];
    LibraryCaseEmission c;
    c.label = f.symbol.empty() ? lastName(b.handler) : printableSymbolName(f.symbol);
    c.kind = std::string(libraryCheckKind(b.handler));
    c.address = f.start;
    c.wrapper = bindingWrapperName(program, f.binding);
    c.host = hostFunctionName(unbound, i);
    c.body = emitFunction(unbound, i, table);
    // Direct calls reach the bodies the program has (merged or bound), but
    // stay on the game's own code of other cases.
    for (size_t callee : c.body.directCallees) {
      if (caseSet.count(callee) || callee == i) continue;
      renameDirectCalls(c.body.code, hostFunctionName(unbound, callee), hostFunctionName(program, host[callee]));
    }
    out.library.push_back(std::move(c));
  }
  out.gp = symbolValue(*program.elf, "_gp");
  out.reentrancyPointer = symbolValue(*program.elf, "_impure_ptr");
  return out;
}

std::string checkCasesSource(const CheckCaseOutput& cases) {
  std::string out =
      "// Generated by eegen: the case tables of the self-checks (MMI instructions and\n"
      "// library functions), registered during static initialisation.\n"
      "#include \"ee_check_cases.h\"\n#include \"ee_decls.h\"\n\nnamespace ee_gen {\n";
  // The bodies below may call one another in any order, so their declarations come first.
  for (const LibraryCaseEmission& c : cases.library) out += "void " + c.host + "(uint8_t*, R5900Context*, PS2Runtime*);\n";
  for (const MmiCaseEmission& c : cases.mmi) out += "\n" + c.code;
  for (const LibraryCaseEmission& c : cases.library) out += "\n// the game's " + c.label + "\n" + c.body.code;
  out += "\n}  // namespace ee_gen\n\nnamespace {\n\n";
  // A table without rows is left out, since C++ has no arrays of size zero. The matching count and
  // pointer are then not assigned either, and SelfCheckCases keeps its initial values for them.
  if (!cases.mmi.empty()) {
    out += "const MmiCheckCase kMmiCases[] = {\n";
    for (size_t i = 0; i < cases.mmi.size(); ++i) {
      const MmiCaseEmission& c = cases.mmi[i];
      out += "    {" + cStringLiteral(c.mnemonic) + ", " + hexLiteral(c.word) + ", &ee_gen::ee_mmi_case_" + std::to_string(i) +
             "},\n";
    }
    out += "};\n\n";
  }
  if (!cases.library.empty()) {
    out += "const StubCheckCase kStubCases[] = {\n";
    for (const LibraryCaseEmission& c : cases.library) {
      // The guest's translated function comes before the native wrapper in the row; swapping them
      // would swap the roles of the two sides.
      out += "    {" + cStringLiteral(c.label) + ", " + cStringLiteral(c.kind) + ", " + hexLiteral(c.address) + ", 1, &ee_gen::" +
             c.host + ", &ee_gen::" + c.wrapper + "},\n";
    }
    out += "};\n\n";
  }
  // The registration object is defined after the tables. Objects of one translation unit are
  // initialised in order of definition, so its constructor finds them filled.
  out += "struct CheckCaseRegistration {\n  CheckCaseRegistration() {\n    SelfCheckCases cases;\n";
  if (!cases.mmi.empty()) {
    out += "    cases.mmiCount = " + std::to_string(cases.mmi.size()) + ";\n    cases.mmi = kMmiCases;\n";
  }
  if (!cases.library.empty()) {
    out += "    cases.stubCount = " + std::to_string(cases.library.size()) + ";\n    cases.stubs = kStubCases;\n";
  }
  out += "    cases.gp = " + hexLiteral(cases.gp) + ";\n    cases.reentrancyPointer = " + hexLiteral(cases.reentrancyPointer) + ";\n";
  out += "    ee_runtime::registerSelfCheckCases(cases);\n  }\n};\n\nCheckCaseRegistration registration;\n\n}  // namespace\n";
  return out;
}

// Writes one line per case, in table order. Instructions without a translation follow the library
// case they belong to, and the check-words line closes the text even when there are no cases.
std::string checkCasesManifest(const CheckCaseOutput& cases) {
  std::ostringstream m;
  for (const MmiCaseEmission& c : cases.mmi) m << "mmi-case " << hex8(c.address) << " " << hex8(c.word) << " " << c.mnemonic << "\n";
  for (const LibraryCaseEmission& c : cases.library) {
    m << "library-case " << hex8(c.address) << " " << c.kind << " " << c.label << "\n";
    for (const CodeNote& n : c.body.untranslated) m << "untranslated " << hex8(n.address) << " " << n.text << "\n";
  }
  m << "check-words gp " << hex8(cases.gp) << " reentrancy-pointer " << hex8(cases.reentrancyPointer) << "\n";
  return m.str();
}

}  // namespace eegen
