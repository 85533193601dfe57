/*
 * Compares recompiled MMI instructions with a reference model on operands that favour limit
 * values. runMmiCheck walks the case table; for an instruction that can be checked, runTrials
 * draws five 128-bit operands per trial, runs the case's function on a context and
 * mmiReferenceTable on a copy, and compares rd, HI and LO. The operands come from one generator
 * for the whole process, so what a case is fed depends on the draws before it.
 */
#include "mmi_self_check.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "eeref/mmi_definitions.h"
#include "eeref/reference_mmi.h"
#include "self_check_cases.h"

namespace {

constexpr int kTrials = 2000;
// resetContext loads the operands into these registers and runTrials reads the result from the
// third, so the functions in the case table have to use the same numbers.
constexpr unsigned kRsRegister = 8;
constexpr unsigned kRtRegister = 9;
constexpr unsigned kRdRegister = 10;

// The instructions the check answers for; every other one is listed as not
// checked.
constexpr std::string_view kCheckedMnemonics[] = {
    "paddw",  "psubw",  "pcgtw",  "pmaxw",  "paddh",  "psubh",  "pcgth",  "pmaxh",  "paddb",  "psubb",
    "pcgtb",  "pceqw",  "pceqh",  "pceqb",  "pminw",  "pminh",  "paddsw", "psubsw", "paddsh", "psubsh",
    "paddsb", "psubsb", "padduw", "psubuw", "padduh", "psubuh", "paddub", "psubub", "padsbh", "pabsw",
    "pabsh",  "pextlw", "pextlh", "pextlb", "pextuw", "pextuh", "pextub", "ppacw",  "ppach",  "ppacb",
    "pext5",  "ppac5",  "psllvw", "psrlvw", "psravw", "psllh",  "psrlh",  "psrah",  "psllw",  "psrlw",
    "psraw",  "pmfhi",  "pmflo",  "pmthi",  "pmtlo",  "pinth",  "pinteh", "pmultw", "pmultuw", "pmulth",
    "pcpyld", "pcpyud", "pcpyh",  "pand",   "por",    "pxor",   "pnor",   "pexeh",  "pexch",  "prevh",
    "pexew",  "pexcw",  "prot3w", "plzcw",
};

// Needs both a place in the list and a definition; a listed mnemonic that the reference lacks also
// counts as not checked.
const eeref::MmiDefinition* checkedDefinition(std::string_view mnemonic) {
  bool listed = false;
  for (std::string_view m : kCheckedMnemonics) listed = listed || m == mnemonic;
  if (!listed) return nullptr;
  for (const eeref::MmiDefinition& d : eeref::mmiDefinitions()) {
    if (mnemonic == d.mnemonic) return &d;
  }
  return nullptr;
}

__m128i vectorOf(const uint64_t v[2]) {
  return _mm_set_epi64x(static_cast<long long>(v[1]), static_cast<long long>(v[0]));
}

void valueOf(const __m128i& r, uint64_t v[2]) { std::memcpy(v, &r, 16); }

void operand(uint64_t v[2]) {
  uint32_t w[4];
  mmiOperand(w);
  v[0] = uint64_t{w[0]} | (uint64_t{w[1]} << 32);
  v[1] = uint64_t{w[2]} | (uint64_t{w[3]} << 32);
}

void resetContext(R5900Context& ctx, const MmiReferenceState& s) {
  std::memset(static_cast<void*>(&ctx.gpr), 0, sizeof ctx.gpr);
  constexpr size_t kAfterLo1 = offsetof(R5900Context, lo1) + sizeof(uint64_t);
  // Clears what follows lo1; HI and LO are assigned below. A field other than gpr placed before
  // the end of lo1 would keep its value from the previous trial.
  std::memset(reinterpret_cast<unsigned char*>(&ctx) + kAfterLo1, 0, sizeof(R5900Context) - kAfterLo1);
  ctx.gpr[kRsRegister] = vectorOf(s.rs);
  ctx.gpr[kRtRegister] = vectorOf(s.rt);
  ctx.gpr[kRdRegister] = vectorOf(s.rd);
  ctx.hi = s.hi[0];
  ctx.hi1 = s.hi[1];
  ctx.lo = s.lo[0];
  ctx.lo1 = s.lo[1];
}

std::string hexText(const uint64_t v[2]) {
  char buf[33];
  hex128(v, buf);
  return buf;
}

bool same(const uint64_t a[2], const uint64_t b[2]) { return a[0] == b[0] && a[1] == b[1]; }

struct CaseResult {
  int failures = 0;
  std::string firstFailure;
};

CaseResult runTrials(const MmiCheckCase& c, uint32_t sa, R5900Context& ctx, PS2Runtime* runtime) {
  CaseResult r;
  for (int trial = 0; trial < kTrials; ++trial) {
    MmiReferenceState operands;
    operand(operands.rs);
    operand(operands.rt);
    operand(operands.rd);
    operand(operands.hi);
    operand(operands.lo);
    resetContext(ctx, operands);
    // Starting from the operands means that a register the instruction does not write must keep
    // its value: pmthi, for example, has to leave rd alone. rs and rt are not compared afterwards.
    MmiReferenceState want = operands;
    mmiReferenceTable(c.mnemonic, sa, want);
    // The guest memory pointer is null, so a case can work on registers only.
    c.run(nullptr, &ctx, runtime);
    uint64_t gotRd[2], gotHi[2] = {ctx.hi, ctx.hi1}, gotLo[2] = {ctx.lo, ctx.lo1};
    valueOf(ctx.gpr[kRdRegister], gotRd);
    const bool rdDiffers = !same(gotRd, want.rd);
    const bool hiLoDiffers = !same(gotHi, want.hi) || !same(gotLo, want.lo);
    if (!rdDiffers && !hiLoDiffers) continue;
    // Later failures are counted but not described.
    if (r.failures++ > 0) continue;
    r.firstFailure = "rs=" + hexText(operands.rs) + " rt=" + hexText(operands.rt);
    if (rdDiffers) r.firstFailure += " rd: got " + hexText(gotRd) + " want " + hexText(want.rd);
    if (hiLoDiffers) {
      r.firstFailure += " hi/lo: got " + hexText(gotHi) + "/" + hexText(gotLo) + " want " + hexText(want.hi) + "/" +
                        hexText(want.lo);
    }
  }
  return r;
}

}  // namespace

uint64_t MmiOperandSource::advance() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return state_;
}

void MmiOperandSource::fill(uint32_t words[4]) {
  for (int i = 0; i < 4; ++i) {
    // Of six equally likely choices, two are the halfword limits -32768 and 32767 in both halves,
    // one is a small number, one its complement and two are plain random words. If the low six
    // bits are 5, the small number is 5 and the complement 0xFFFFFFFA, or -6.
    const uint64_t k = advance() % 6;
    if (k == 0) {
      words[i] = 0x80008000u;
    } else if (k == 1) {
      words[i] = 0x7FFF7FFFu;
    } else {
      const uint32_t s = static_cast<uint32_t>(advance());
      words[i] = k == 2 ? (s & 0x3Fu) : k == 3 ? ~(s & 0x3Fu) : s;
    }
  }
}

MmiOperandSource& processMmiOperands() {
  static MmiOperandSource source;
  return source;
}

void mmiOperand(uint32_t words[4]) { processMmiOperands().fill(words); }

bool mmiReferenceTable(const char* mnemonic, uint32_t sa, MmiReferenceState& state) {
  // The null test has to come before the call, since a string_view cannot be built from a null
  // pointer. On false the state is untouched.
  const eeref::MmiDefinition* d = mnemonic == nullptr ? nullptr : checkedDefinition(mnemonic);
  if (d == nullptr) return false;
  eeref::MmiRegisters r;
  std::memcpy(r.rs, state.rs, 16);
  std::memcpy(r.rt, state.rt, 16);
  std::memcpy(r.rd, state.rd, 16);
  std::memcpy(r.hi, state.hi, 16);
  std::memcpy(r.lo, state.lo, 16);
  eeref::applyMmiDefinition(*d, sa, 0, r);
  // Only the registers an instruction can write are copied back; rs and rt stay as the caller
  // passed them.
  std::memcpy(state.rd, r.rd, 16);
  std::memcpy(state.hi, r.hi, 16);
  std::memcpy(state.lo, r.lo, 16);
  return true;
}

void hex128(const uint64_t value[2], char out[33]) {
  // The most significant word goes first, so value[0] = 1 and value[1] = 2 end in 2 for the first
  // 16 digits and in 1 for the last 16. With the NUL this fills the 33 bytes exactly.
  std::snprintf(out, 33, "%08x%08x%08x%08x", static_cast<unsigned>(value[1] >> 32), static_cast<unsigned>(value[1]),
                static_cast<unsigned>(value[0] >> 32), static_cast<unsigned>(value[0]));
}

int runMmiCheck(const SelfCheckCases& cases, PS2Runtime* runtime, std::FILE* out) {
  std::fprintf(out, "[mmicheck] %d MMI instructions: recompiler output vs the EE manual's definition\n",
               cases.mmiCount);
  auto ctx = std::make_unique<R5900Context>();
  int wrong = 0, notChecked = 0;
  std::string notCheckedList;
  for (int i = 0; i < cases.mmiCount; ++i) {
    const MmiCheckCase& c = cases.mmi[i];
    if (c.mnemonic == nullptr || c.run == nullptr || checkedDefinition(c.mnemonic) == nullptr) {
      // The first trial draws its operands before it finds the mnemonic
      // unknown; later cases see the generator where the check leaves it.
      MmiReferenceState unused;
      for (uint64_t* v : {unused.rs, unused.rt, unused.rd, unused.hi, unused.lo}) operand(v);
      ++notChecked;
      notCheckedList += " ";
      notCheckedList += c.mnemonic != nullptr ? c.mnemonic : "?";
      continue;
    }
    // The shift amount sits in bits 6 to 10 of the instruction word: 0x140 there gives 5.
    const uint32_t sa = (c.word >> 6) & 0x1Fu;
    const CaseResult r = runTrials(c, sa, *ctx, runtime);
    if (r.failures > 0) {
      ++wrong;
      std::fprintf(out, "[mmicheck] %-8s WRONG (%d/%d)  %s\n", c.mnemonic, r.failures, kTrials, r.firstFailure.c_str());
    } else {
      std::fprintf(out, "[mmicheck] %-8s ok\n", c.mnemonic);
    }
  }
  std::fprintf(out, "[mmicheck] done: %d wrong, %d ok, %d not checked:%s\n", wrong, cases.mmiCount - wrong - notChecked,
               notChecked, notCheckedList.c_str());
  return wrong;
}

int runMmiCheck(PS2Runtime& runtime) { return runMmiCheck(processSelfCheckCases().cases(), &runtime, stderr); }
