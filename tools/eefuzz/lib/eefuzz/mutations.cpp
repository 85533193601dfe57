/*
 * Makes a translator table with a deliberate fault, so that generated code comes out wrong in a
 * known way. mutatedTranslatorTable copies the real table and puts mutatedTranslation in place of
 * the translators; that function looks up the real translator and runs it on a MutatingEmitter,
 * which forwards to the real emitter except where the mutation applies. kSpelledMmiOnly works
 * differently and removes translators instead. The original table and the chosen mutation sit in
 * one process-wide State, so the table must be built before a mutated translation runs, and only
 * one mutation can be active at a time.
 */
#include "eefuzz/mutations.h"

#include <algorithm>
#include <string>

#include "eegen/r5900_decoder.h"

namespace eefuzz {
namespace {

using eegen::InstructionEmitter;
using eegen::Opcode;

struct MutationName {
  Mutation m;
  std::string_view name;
};
// kNone has no row, so it cannot be asked for by name.
constexpr MutationName kNames[] = {
    {Mutation::kUnsignedWords, "unsigned-words"}, {Mutation::kClearUpper, "clear-upper"},
    {Mutation::kWriteR0, "write-r0"},             {Mutation::kAliasHiLo1, "alias-hilo1"},
    {Mutation::kSpelledMmiOnly, "spelled-mmi-only"},
};

// The MMI instructions whose rule the instruction tables spell out; the
// rest follow the architecture's definition by reference only.
constexpr Opcode kSpelledMmi[] = {
    Opcode::PADDH, Opcode::PADDSH, Opcode::PSUBB,  Opcode::PSUBW,  Opcode::PMAXH,  Opcode::PMINH,  Opcode::PCGTH,
    Opcode::PSLLH, Opcode::PSRLH,  Opcode::PSRAH,  Opcode::PEXTLB, Opcode::PEXTUB, Opcode::PEXTLW, Opcode::PEXTUW,
    Opcode::PCPYLD, Opcode::PCPYUD, Opcode::PPACB, Opcode::PAND,   Opcode::QFSRV,  Opcode::MFSA,   Opcode::MTSA,
    Opcode::MTSAB, Opcode::MTSAH,
};

// The original table must be kept beside the mutated one: looking a translator up in the mutated
// table would find mutatedTranslation again and recurse without end.
struct State {
  eegen::TranslatorTable original;
  eegen::TranslatorTable mutated;
  Mutation mutation = Mutation::kNone;
};
State& state() {
  static State s;
  return s;
}

// Sign-extends the low 32 bits to 64: 0x80000000 becomes 0xFFFFFFFF80000000. The parentheses make
// the casts apply to the whole expression.
std::string sx32(std::string_view e) { return "(uint64_t)(int64_t)(int32_t)(" + std::string(e) + ")"; }

// Forwards everything to the real emitter except what the mutation breaks.
class MutatingEmitter final : public InstructionEmitter {
 public:
  // Keeps only a reference, so the wrapped emitter must outlive this object; mutatedTranslation
  // creates one for each instruction.
  MutatingEmitter(InstructionEmitter& inner, Mutation m) : in_(inner), m_(m) {}

  const eegen::Instruction& instruction() const override { return in_.instruction(); }
  bool inDelaySlot() const override { return in_.inDelaySlot(); }
  uint32_t branchAddress() const override { return in_.branchAddress(); }
  void line(std::string_view text) override { in_.line(text); }
  std::string gpr(unsigned n) override { return in_.gpr(n); }
  std::string gpr32(unsigned n) override { return in_.gpr32(n); }

  void setGpr(unsigned n, std::string_view e) override {
    // _mm_set_epi64x takes the high half first, so the upper 64 bits are zeroed, where a 64-bit
    // write should leave them alone.
    if (m_ == Mutation::kClearUpper) return in_.setGpr128(n, "_mm_set_epi64x(0, (long long)(" + std::string(e) + "))");
    if (m_ == Mutation::kWriteR0 && (n & 31) == 0) {
      // Stores straight into the context, bypassing the real emitter's setGpr. The braces give v_
      // its own scope, so the line can be emitted many times in one function.
      return in_.line("{ const uint64_t v_ = " + std::string(e) + "; std::memcpy(&ctx->gpr[0], &v_, 8); }");
    }
    in_.setGpr(n, e);
  }
  void setGprS32(unsigned n, std::string_view e) override {
    // Zero-extends instead: 0x80000000 stays 0x0000000080000000. Results with bit 31 clear come
    // out the same, so only the others show this fault.
    if (m_ == Mutation::kUnsignedWords) return in_.setGpr(n, "(uint64_t)(uint32_t)(" + std::string(e) + ")");
    // Goes through this class's setGpr, not the inner one, so that the clear-upper and r0 faults
    // also reach 32-bit results.
    setGpr(n, sx32(e));
  }
  std::string gpr128(unsigned n) override { return in_.gpr128(n); }
  void setGpr128(unsigned n, std::string_view e) override {
    // The 128-bit counterpart of the r0 fault, storing all 16 bytes. Clear-upper has no case here
    // because a full-width result supplies its own upper half.
    if (m_ == Mutation::kWriteR0 && (n & 31) == 0) {
      return in_.line("_mm_storeu_si128(&ctx->gpr[0], " + std::string(e) + ");");
    }
    in_.setGpr128(n, e);
  }

  std::string hi() override { return in_.hi(); }
  std::string lo() override { return in_.lo(); }
  void setHi(std::string_view e) override { in_.setHi(e); }
  void setLo(std::string_view e) override { in_.setLo(e); }
  // This and the next three methods send the second pipeline to the first one's HI and LO, for
  // reads and writes alike, so a result stored through setLo1 overwrites the first pipeline's LO.
  std::string hi1() override { return m_ == Mutation::kAliasHiLo1 ? in_.hi() : in_.hi1(); }
  std::string lo1() override { return m_ == Mutation::kAliasHiLo1 ? in_.lo() : in_.lo1(); }
  void setHi1(std::string_view e) override { m_ == Mutation::kAliasHiLo1 ? in_.setHi(e) : in_.setHi1(e); }
  void setLo1(std::string_view e) override { m_ == Mutation::kAliasHiLo1 ? in_.setLo(e) : in_.setLo1(e); }
  std::string sa() override { return in_.sa(); }
  void setSa(std::string_view e) override { in_.setSa(e); }

  std::optional<uint32_t> knownGpr32(unsigned n) const override { return in_.knownGpr32(n); }
  void noteGprConstant(unsigned n, uint32_t v) override {
    // A constant noted for a register the mutation stores differently
    // would hide the fault behind constant folding.
    if (m_ == Mutation::kNone) in_.noteGprConstant(n, v);
  }
  void beginRuntimeCall(uint32_t pc) override { in_.beginRuntimeCall(pc); }
  void endRuntimeCall() override { in_.endRuntimeCall(); }
  std::string temporary() override { return in_.temporary(); }
  void markFunctionLeft() override { in_.markFunctionLeft(); }

 private:
  InstructionEmitter& in_;
  Mutation m_;
};

// One function serves all the replaced opcodes, finding the real translator by the opcode of the
// current instruction.
bool mutatedTranslation(InstructionEmitter& e) {
  const State& s = state();
  const eegen::Translator t = s.original.translator(e.instruction().opcode);
  if (!t) return false;
  MutatingEmitter m(e, s.mutation);
  return t(m);
}

bool isSpelledMmi(Opcode op) { return std::find(std::begin(kSpelledMmi), std::end(kSpelledMmi), op) != std::end(kSpelledMmi); }

}  // namespace

bool parseMutation(std::string_view name, Mutation& m) {
  for (const MutationName& n : kNames) {
    if (n.name == name) {
      m = n.m;
      return true;
    }
  }
  return false;
}

// The returned reference is to shared state: another call rebuilds the same table under anyone
// still holding it.
const eegen::TranslatorTable& mutatedTranslatorTable(Mutation m) {
  State& s = state();
  s.original = eegen::translatorTable();
  s.mutation = m;
  // Starting from a fresh copy drops the changes of an earlier call.
  s.mutated = s.original;
  for (int i = 0; i < eegen::kOpcodeCount; ++i) {
    const auto op = static_cast<Opcode>(i);
    // An opcode without a translator stays without one, so the mutation does not make it look
    // translated.
    if (!s.original.translator(op)) continue;
    if (m == Mutation::kSpelledMmiOnly) {
      // & binds tighter than &&, so the flag is tested first. MMI opcodes outside the list lose
      // their translator; PADDH is in the list and keeps its own, unwrapped.
      if (eegen::opcodeInfo(op).flags & eegen::kFlagMmi && !isSpelledMmi(op)) s.mutated.set(op, nullptr);
    } else {
      s.mutated.set(op, mutatedTranslation);
    }
  }
  return s.mutated;
}

}  // namespace eefuzz
