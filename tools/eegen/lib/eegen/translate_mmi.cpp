// The multimedia instructions: lane arithmetic, compares, shifts, logic,
// packs, extends and interleaves on whole 128-bit registers, the moves and
// the parallel multiply, multiply-add and divide forms of the 128-bit HI and
// LO (HI with HI1, LO with LO1), PLZCW, and the SA register with QFSRV.
//
// Most instructions are one SSE operation or one lane helper of the runtime
// header (ee_lanes.h) on the two source registers; those rows live in one
// table below. The operands are read into temporaries before rd is written,
// so rd may name either source. An rd of r0 drops the register result, but
// the HI/LO forms still update HI and LO.
#include <string>

#include "eegen/translator_table.h"

namespace eegen {
namespace {

using O = Opcode;

const Instruction& I(InstructionEmitter& e) { return e.instruction(); }

// How a table row reads its operands.
enum class Form {
  kRsRt,     // fn(rs, rt)
  kRtRs,     // fn(rt, rs): interleaves that put rt in the even lanes, variable shifts
  kRt,       // fn(rt)
  kRtSaH,    // fn(rt, sa & 15): halfword shifts
  kRtSaW,    // fn(rt, sa): word shifts
};

struct LaneRow {
  Opcode op;
  const char* fn;
  Form form;
};

constexpr LaneRow kLaneRows[] = {
    // wrap-around adds and subtracts
    {O::PADDW, "_mm_add_epi32", Form::kRsRt},
    {O::PADDH, "_mm_add_epi16", Form::kRsRt},
    {O::PADDB, "_mm_add_epi8", Form::kRsRt},
    {O::PSUBW, "_mm_sub_epi32", Form::kRsRt},
    {O::PSUBH, "_mm_sub_epi16", Form::kRsRt},
    {O::PSUBB, "_mm_sub_epi8", Form::kRsRt},
    {O::PADSBH, "mmiPadsbh", Form::kRsRt},
    // saturating adds and subtracts
    {O::PADDSW, "mmiPaddsw", Form::kRsRt},
    {O::PADDSH, "_mm_adds_epi16", Form::kRsRt},
    {O::PADDSB, "_mm_adds_epi8", Form::kRsRt},
    {O::PSUBSW, "mmiPsubsw", Form::kRsRt},
    {O::PSUBSH, "_mm_subs_epi16", Form::kRsRt},
    {O::PSUBSB, "_mm_subs_epi8", Form::kRsRt},
    {O::PADDUW, "mmiPadduw", Form::kRsRt},
    {O::PADDUH, "_mm_adds_epu16", Form::kRsRt},
    {O::PADDUB, "_mm_adds_epu8", Form::kRsRt},
    {O::PSUBUW, "mmiPsubuw", Form::kRsRt},
    {O::PSUBUH, "_mm_subs_epu16", Form::kRsRt},
    {O::PSUBUB, "_mm_subs_epu8", Form::kRsRt},
    // compares, maximum, minimum, absolute values
    {O::PCGTW, "_mm_cmpgt_epi32", Form::kRsRt},
    {O::PCGTH, "_mm_cmpgt_epi16", Form::kRsRt},
    {O::PCGTB, "_mm_cmpgt_epi8", Form::kRsRt},
    {O::PCEQW, "_mm_cmpeq_epi32", Form::kRsRt},
    {O::PCEQH, "_mm_cmpeq_epi16", Form::kRsRt},
    {O::PCEQB, "_mm_cmpeq_epi8", Form::kRsRt},
    {O::PMAXW, "_mm_max_epi32", Form::kRsRt},
    {O::PMAXH, "_mm_max_epi16", Form::kRsRt},
    {O::PMINW, "_mm_min_epi32", Form::kRsRt},
    {O::PMINH, "_mm_min_epi16", Form::kRsRt},
    {O::PABSW, "mmiPabsw", Form::kRt},
    {O::PABSH, "mmiPabsh", Form::kRt},
    // shifts
    {O::PSLLH, "_mm_slli_epi16", Form::kRtSaH},
    {O::PSRLH, "_mm_srli_epi16", Form::kRtSaH},
    {O::PSRAH, "_mm_srai_epi16", Form::kRtSaH},
    {O::PSLLW, "_mm_slli_epi32", Form::kRtSaW},
    {O::PSRLW, "_mm_srli_epi32", Form::kRtSaW},
    {O::PSRAW, "_mm_srai_epi32", Form::kRtSaW},
    {O::PSLLVW, "mmiPsllvw", Form::kRtRs},
    {O::PSRLVW, "mmiPsrlvw", Form::kRtRs},
    {O::PSRAVW, "mmiPsravw", Form::kRtRs},
    // logic
    {O::PAND, "_mm_and_si128", Form::kRsRt},
    {O::POR, "_mm_or_si128", Form::kRsRt},
    {O::PXOR, "_mm_xor_si128", Form::kRsRt},
    {O::PNOR, "mmiPnor", Form::kRsRt},
    // extends (rt in the even lanes), packs and interleaves
    {O::PEXTLW, "_mm_unpacklo_epi32", Form::kRtRs},
    {O::PEXTUW, "_mm_unpackhi_epi32", Form::kRtRs},
    {O::PEXTLH, "_mm_unpacklo_epi16", Form::kRtRs},
    {O::PEXTUH, "_mm_unpackhi_epi16", Form::kRtRs},
    {O::PEXTLB, "_mm_unpacklo_epi8", Form::kRtRs},
    {O::PEXTUB, "_mm_unpackhi_epi8", Form::kRtRs},
    {O::PPACW, "mmiPpacw", Form::kRsRt},
    {O::PPACH, "mmiPpach", Form::kRsRt},
    {O::PPACB, "mmiPpacb", Form::kRsRt},
    {O::PEXT5, "mmiPext5", Form::kRt},
    {O::PPAC5, "mmiPpac5", Form::kRt},
    {O::PINTH, "mmiPinth", Form::kRsRt},
    {O::PINTEH, "mmiPinteh", Form::kRsRt},
    {O::PCPYLD, "_mm_unpacklo_epi64", Form::kRtRs},
    {O::PCPYUD, "_mm_unpackhi_epi64", Form::kRsRt},
    {O::PCPYH, "mmiPcpyh", Form::kRt},
    {O::PEXEH, "mmiPexeh", Form::kRt},
    {O::PREVH, "mmiPrevh", Form::kRt},
    {O::PEXCH, "mmiPexch", Form::kRt},
    {O::PEXEW, "mmiPexew", Form::kRt},
    {O::PROT3W, "mmiProt3w", Form::kRt},
    {O::PEXCW, "mmiPexcw", Form::kRt},
};

const LaneRow* laneRow(Opcode op) {
  for (const LaneRow& r : kLaneRows) {
    if (r.op == op) return &r;
  }
  return nullptr;
}

// A 128-bit source in a temporary (r0 is a constant zero and needs none).
std::string source128(InstructionEmitter& e, unsigned n) {
  if ((n & 31) == 0) return "_mm_setzero_si128()";
  const std::string t = e.temporary();
  e.line("const __m128i " + t + " = " + e.gpr128(n) + ";");
  return t;
}

bool lane(InstructionEmitter& e) {
  const Instruction& in = I(e);
  const LaneRow* row = laneRow(in.opcode);
  if (!row) return false;
  if (in.rd == 0) return true;
  const std::string fn = row->fn;
  switch (row->form) {
    case Form::kRsRt: {
      const std::string s = source128(e, in.rs), t = source128(e, in.rt);
      e.setGpr128(in.rd, fn + "(" + s + ", " + t + ")");
      break;
    }
    case Form::kRtRs: {
      const std::string s = source128(e, in.rs), t = source128(e, in.rt);
      e.setGpr128(in.rd, fn + "(" + t + ", " + s + ")");
      break;
    }
    case Form::kRt:
      e.setGpr128(in.rd, fn + "(" + source128(e, in.rt) + ")");
      break;
    case Form::kRtSaH:
      e.setGpr128(in.rd, fn + "(" + source128(e, in.rt) + ", " + std::to_string(in.sa & 15) + ")");
      break;
    case Form::kRtSaW:
      e.setGpr128(in.rd, fn + "(" + source128(e, in.rt) + ", " + std::to_string(in.sa & 31) + ")");
      break;
  }
  return true;
}

// ---- the 128-bit HI and LO -----------------------------------------------------------

std::string hi128(InstructionEmitter& e) { return "_mm_set_epi64x((long long)" + e.hi1() + ", (long long)" + e.hi() + ")"; }
std::string lo128(InstructionEmitter& e) { return "_mm_set_epi64x((long long)" + e.lo1() + ", (long long)" + e.lo() + ")"; }

void setHi128(InstructionEmitter& e, const std::string& v) {
  e.setHi("(uint64_t)_mm_cvtsi128_si64(" + v + ")");
  e.setHi1("(uint64_t)_mm_extract_epi64(" + v + ", 1)");
}
void setLo128(InstructionEmitter& e, const std::string& v) {
  e.setLo("(uint64_t)_mm_cvtsi128_si64(" + v + ")");
  e.setLo1("(uint64_t)_mm_extract_epi64(" + v + ", 1)");
}

// HI and LO in temporaries that a helper updates in place.
struct HiLo {
  std::string hi, lo;
};
HiLo loadHiLo(InstructionEmitter& e) {
  HiLo h{e.temporary(), e.temporary()};
  e.line("__m128i " + h.hi + " = " + hi128(e) + ";");
  e.line("__m128i " + h.lo + " = " + lo128(e) + ";");
  return h;
}
void storeHiLo(InstructionEmitter& e, const HiLo& h) {
  setHi128(e, h.hi);
  setLo128(e, h.lo);
}

struct HiLoRow {
  Opcode op;
  const char* fn;
  bool writesRd;  // the divides write only HI and LO
};

constexpr HiLoRow kHiLoRows[] = {
    {O::PMULTW, "mmiPmultw", true},   {O::PMULTUW, "mmiPmultuw", true}, {O::PMADDW, "mmiPmaddw", true},
    {O::PMADDUW, "mmiPmadduw", true}, {O::PMSUBW, "mmiPmsubw", true},   {O::PMULTH, "mmiPmulth", true},
    {O::PMADDH, "mmiPmaddh", true},   {O::PMSUBH, "mmiPmsubh", true},   {O::PHMADH, "mmiPhmadh", true},
    {O::PHMSBH, "mmiPhmsbh", true},   {O::PDIVW, "mmiPdivw", false},    {O::PDIVUW, "mmiPdivuw", false},
    {O::PDIVBW, "mmiPdivbw", false},
};

bool hiLoArithmetic(InstructionEmitter& e) {
  const Instruction& in = I(e);
  const HiLoRow* row = nullptr;
  for (const HiLoRow& r : kHiLoRows) {
    if (r.op == in.opcode) row = &r;
  }
  if (!row) return false;
  const std::string s = source128(e, in.rs), t = source128(e, in.rt);
  const HiLo h = loadHiLo(e);
  const std::string call = std::string(row->fn) + "(" + s + ", " + t + ", " + h.hi + ", " + h.lo + ")";
  if (row->writesRd && in.rd != 0) {
    const std::string d = e.temporary();
    e.line("const __m128i " + d + " = " + call + ";");
    storeHiLo(e, h);
    e.setGpr128(in.rd, d);
  } else {
    e.line(call + ";");
    storeHiLo(e, h);
  }
  return true;
}

bool pmfhi(InstructionEmitter& e) { return e.setGpr128(I(e).rd, hi128(e)), true; }
bool pmflo(InstructionEmitter& e) { return e.setGpr128(I(e).rd, lo128(e)), true; }
bool pmthi(InstructionEmitter& e) {
  const std::string s = source128(e, I(e).rs);
  setHi128(e, s);
  return true;
}
bool pmtlo(InstructionEmitter& e) {
  const std::string s = source128(e, I(e).rs);
  setLo128(e, s);
  return true;
}

bool pmfhl(InstructionEmitter& e, const char* fn) {
  if (I(e).rd == 0) return true;
  e.setGpr128(I(e).rd, std::string(fn) + "(" + hi128(e) + ", " + lo128(e) + ")");
  return true;
}
bool pmfhlLw(InstructionEmitter& e) { return pmfhl(e, "mmiPmfhlLw"); }
bool pmfhlUw(InstructionEmitter& e) { return pmfhl(e, "mmiPmfhlUw"); }
bool pmfhlSlw(InstructionEmitter& e) { return pmfhl(e, "mmiPmfhlSlw"); }
bool pmfhlLh(InstructionEmitter& e) { return pmfhl(e, "mmiPmfhlLh"); }
bool pmfhlSh(InstructionEmitter& e) { return pmfhl(e, "mmiPmfhlSh"); }
bool pmthlLw(InstructionEmitter& e) {
  const std::string s = source128(e, I(e).rs);
  const HiLo h = loadHiLo(e);
  e.line("mmiPmthlLw(" + s + ", " + h.hi + ", " + h.lo + ");");
  storeHiLo(e, h);
  return true;
}

// ---- doubleword 0 only --------------------------------------------------------------------

bool plzcw(InstructionEmitter& e) { return e.setGpr(I(e).rd, "mmiPlzcw(" + e.gpr(I(e).rs) + ")"), true; }

// ---- SA and QFSRV ------------------------------------------------------------------------------

bool mfsa(InstructionEmitter& e) { return e.setGpr(I(e).rd, "(uint64_t)" + e.sa()), true; }
bool mtsa(InstructionEmitter& e) { return e.setSa(e.gpr32(I(e).rs)), true; }
bool mtsab(InstructionEmitter& e) {
  const unsigned imm = static_cast<unsigned>(I(e).imm) & 0xFu;
  e.setSa("((" + e.gpr32(I(e).rs) + " & 0xFu) ^ " + std::to_string(imm) + "u) * 8u");
  return true;
}
bool mtsah(InstructionEmitter& e) {
  const unsigned imm = static_cast<unsigned>(I(e).imm) & 0x7u;
  e.setSa("((" + e.gpr32(I(e).rs) + " & 0x7u) ^ " + std::to_string(imm) + "u) * 16u");
  return true;
}
bool qfsrv(InstructionEmitter& e) {
  const Instruction& in = I(e);
  if (in.rd == 0) return true;
  // The helper reads both registers through pointers, so they go into
  // temporaries of their own even when one of them is r0.
  const std::string s = e.temporary(), t = e.temporary();
  e.line("const __m128i " + s + " = " + e.gpr128(in.rs) + ";");
  e.line("const __m128i " + t + " = " + e.gpr128(in.rt) + ";");
  e.setGpr128(in.rd, "mmiQfsrv(&" + s + ", &" + t + ", " + e.sa() + " & 0x7Fu)");
  return true;
}

}  // namespace

void addMmiTranslators(TranslatorTable& t) {
  for (const LaneRow& r : kLaneRows) t.set(r.op, lane);
  for (const HiLoRow& r : kHiLoRows) t.set(r.op, hiLoArithmetic);
  t.set(O::PMFHI, pmfhi);
  t.set(O::PMFLO, pmflo);
  t.set(O::PMTHI, pmthi);
  t.set(O::PMTLO, pmtlo);
  t.set(O::PMFHL_LW, pmfhlLw);
  t.set(O::PMFHL_UW, pmfhlUw);
  t.set(O::PMFHL_SLW, pmfhlSlw);
  t.set(O::PMFHL_LH, pmfhlLh);
  t.set(O::PMFHL_SH, pmfhlSh);
  t.set(O::PMTHL_LW, pmthlLw);
  t.set(O::PLZCW, plzcw);
  t.set(O::MFSA, mfsa);
  t.set(O::MTSA, mtsa);
  t.set(O::MTSAB, mtsab);
  t.set(O::MTSAH, mtsah);
  t.set(O::QFSRV, qfsrv);
}

}  // namespace eegen
