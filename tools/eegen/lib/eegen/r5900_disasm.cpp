/*
 * Turns a decoded instruction into one line of GNU-style assembly text. formatInstruction finds
 * the table row for the instruction's word, lets alias() supply the whole line if it can, and
 * otherwise joins the mnemonic and the operand list with a tab. The row's format drives both
 * halves: it selects the operand layout and decides whether the mnemonic carries the dest lanes.
 * The row is looked up from in.word while the printed values come from the decoded fields, so the
 * two must describe the same instruction. Nothing is kept between calls.
 */
#include "eegen/r5900_disasm.h"

#include <cstdio>

#include "eegen/r5900_encoding.h"

namespace eegen {
namespace {

using F = OperandFormat;

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string dec(int32_t v) { return std::to_string(v); }

std::string gpr(unsigned r) { return "$" + std::to_string(r); }
std::string fpr(unsigned r) { return "$f" + std::to_string(r); }
std::string vf(unsigned r) { return "$vf" + std::to_string(r); }
std::string vi(unsigned r) { return "$vi" + std::to_string(r); }

// Bit 3 of the mask is x and bit 0 is w, so letters come out in xyzw order: dest 10 (8 + 2) gives
// "xz", and 0 gives an empty string.
std::string destString(unsigned dest) {
  std::string s;
  if (dest & 8) s += 'x';
  if (dest & 4) s += 'y';
  if (dest & 2) s += 'z';
  if (dest & 1) s += 'w';
  return s;
}

// The mask keeps the index inside the four letters: 0 is x, 3 is w.
char laneLetter(unsigned lane) { return "xyzw"[lane & 3]; }

std::string memOperand(int32_t offset, unsigned base) { return dec(offset) + "(" + gpr(base) + ")"; }

// Formats whose mnemonic ends in the dest lanes. Those that pick single lanes through fsf or ftf
// stay out. For VuIlwr the suffix is the sole place the lanes appear, since its operand text has
// none.
bool destInMnemonic(F f) {
  switch (f) {
    case F::VuFdFsFt: case F::VuFdFsFtBc: case F::VuFdFsQ: case F::VuFdFsI:
    case F::VuAccFsFt: case F::VuAccFsFtBc: case F::VuAccFsQ: case F::VuAccFsI:
    case F::VuFtFs: case F::VuClip: case F::VuOpmula: case F::VuOpmsub:
    case F::VuLqi: case F::VuSqi: case F::VuLqd: case F::VuSqd:
    case F::VuMfir: case F::VuIlwr: case F::VuRnext:
      return true;
    default:
      return false;
  }
}

// The GNU disassembler's aliases. Returns the alias text, or "" when the
// instruction is printed under its own name.
std::string alias(const Instruction& in) {
  switch (in.opcode) {
    case Opcode::SLL:
      // The shift amount selects the name once both registers are $0; amounts such as 2 have no
      // alias and print as an ordinary shift.
      if (in.rd == 0 && in.rt == 0) {
        if (in.sa == 0) return "nop";
        if (in.sa == 1) return "ssnop";
        if (in.sa == 3) return "ehb";
      }
      return "";
    case Opcode::ADDU:
    case Opcode::OR:
    case Opcode::DADDU:
      // Only rt is tested, so an OR with $0 in rs and a real register in rt keeps its own name.
      if (in.rt == 0) return "move\t" + gpr(in.rd) + "," + gpr(in.rs);
      return "";
    case Opcode::ADDIU:
      // ADDIU sign-extends its immediate and ORI zero-extends it, hence signed decimal here and
      // hex below: "li $4,-1" and "li $4,0xffff" load different values.
      if (in.rs == 0) return "li\t" + gpr(in.rt) + "," + dec(in.imm);
      return "";
    case Opcode::ORI:
      if (in.rs == 0) return "li\t" + gpr(in.rt) + "," + hex(static_cast<uint32_t>(in.imm));
      return "";
    case Opcode::SUB:
    case Opcode::SUBU:
    case Opcode::DSUB:
    case Opcode::DSUBU:
      if (in.rs == 0) {
        // The last arm stands for DSUBU, the one case label left, so a further opcode added to
        // this group would be printed as "dnegu" unless it gets its own arm.
        const char* name = in.opcode == Opcode::SUB    ? "neg"
                           : in.opcode == Opcode::SUBU ? "negu"
                           : in.opcode == Opcode::DSUB ? "dneg"
                                                       : "dnegu";
        return std::string(name) + "\t" + gpr(in.rd) + "," + gpr(in.rt);
      }
      return "";
    case Opcode::BEQ:
      // This test must precede the next one, or a branch comparing $0 with $0 would print as "beqz
      // $0" instead of the unconditional form.
      if (in.rs == 0 && in.rt == 0) return "b\t" + hex(in.target);
      if (in.rt == 0) return "beqz\t" + gpr(in.rs) + "," + hex(in.target);
      return "";
    case Opcode::BNE:
      if (in.rt == 0) return "bnez\t" + gpr(in.rs) + "," + hex(in.target);
      return "";
    case Opcode::BEQL:
      if (in.rt == 0) return "beqzl\t" + gpr(in.rs) + "," + hex(in.target);
      return "";
    case Opcode::BNEL:
      if (in.rt == 0) return "bnezl\t" + gpr(in.rs) + "," + hex(in.target);
      return "";
    case Opcode::BGEZ:
      // $0 is never negative, so the branch is always taken. BEQ can also print as "b", which
      // means the text alone does not tell which encoding was used.
      if (in.rs == 0) return "b\t" + hex(in.target);
      return "";
    case Opcode::BGEZAL:
      if (in.rs == 0) return "bal\t" + hex(in.target);
      return "";
    default:
      return "";
  }
}

std::string operands(const Instruction& in, const EncodingRow& row) {
  const std::string d = destString(in.dest);
  switch (row.format) {
    case F::None: return "";
    case F::RdRsRt: return gpr(in.rd) + "," + gpr(in.rs) + "," + gpr(in.rt);
    case F::RdRtRs: return gpr(in.rd) + "," + gpr(in.rt) + "," + gpr(in.rs);
    case F::RdRtSa: return gpr(in.rd) + "," + gpr(in.rt) + "," + hex(in.sa);
    case F::RdRs: return gpr(in.rd) + "," + gpr(in.rs);
    case F::RdRt: return gpr(in.rd) + "," + gpr(in.rt);
    case F::RsRt: return gpr(in.rs) + "," + gpr(in.rt);
    case F::Rd: return gpr(in.rd);
    case F::Rs: return gpr(in.rs);
    case F::MulDiv:
      return (in.rd != 0 ? gpr(in.rd) + "," : std::string()) + gpr(in.rs) + "," + gpr(in.rt);
    case F::DivZero: return "$0," + gpr(in.rs) + "," + gpr(in.rt);
    case F::Jr: return gpr(in.rs);
    case F::Jalr: return in.rd == 31 ? gpr(in.rs) : gpr(in.rd) + "," + gpr(in.rs);
    case F::Syscall: return in.code != 0 ? hex(in.code) : "";
    case F::Break: {
      // The code splits into a high part and a low 10-bit part. 0x1C00 gives hi 7 and lo 0 and
      // prints "0x7", while code 7 gives "0x0,0x7", so a nonzero low part keeps its place.
      uint32_t hi = in.code >> 10, lo = in.code & 0x3FF;
      if (in.code == 0) return "";
      if (lo == 0) return hex(hi);
      return hex(hi) + "," + hex(lo);
    }
    case F::TrapReg:
      return gpr(in.rs) + "," + gpr(in.rt) + (in.code != 0 ? "," + hex(in.code) : std::string());
    case F::RtRsSimm: return gpr(in.rt) + "," + gpr(in.rs) + "," + dec(in.imm);
    case F::RtRsUimm: return gpr(in.rt) + "," + gpr(in.rs) + "," + hex(static_cast<uint32_t>(in.imm));
    case F::RtUimm: return gpr(in.rt) + "," + hex(static_cast<uint32_t>(in.imm));
    case F::Branch2: return gpr(in.rs) + "," + gpr(in.rt) + "," + hex(in.target);
    case F::Branch1: return gpr(in.rs) + "," + hex(in.target);
    case F::Target: return hex(in.target);
    case F::RsSimm: return gpr(in.rs) + "," + dec(in.imm);
    case F::Mem: return gpr(in.rt) + "," + memOperand(in.imm, in.rs);
    case F::MemFpr: return fpr(in.rt) + "," + memOperand(in.imm, in.rs);
    case F::MemVf: return vf(in.rt) + "," + memOperand(in.imm, in.rs);
    case F::CacheOp: return hex(in.code) + "," + memOperand(in.imm, in.rs);
    // The code field is not lost: formatMnemonic shows it as a suffix when it is 0x10.
    case F::Sync: return "";
    case F::Cop0Reg: return gpr(in.rt) + "," + cop0RegisterName(in.rd);
    case F::Cop0Perf: return gpr(in.rt) + "," + std::to_string(in.code);
    case F::Cop0Debug: return gpr(in.rt);
    case F::Cop1Move: return gpr(in.rt) + "," + fpr(in.fs());
    case F::Cop1Ctrl: return gpr(in.rt) + "," + cop1ControlName(in.fs());
    case F::FdFsFt: return fpr(in.fd()) + "," + fpr(in.fs()) + "," + fpr(in.ft());
    case F::FdFs: return fpr(in.fd()) + "," + fpr(in.fs());
    case F::FdFt: return fpr(in.fd()) + "," + fpr(in.ft());
    case F::FsFt: return fpr(in.fs()) + "," + fpr(in.ft());
    case F::Cop2Move: return gpr(in.rt) + "," + vf(in.rd);
    case F::Cop2Ctrl: return gpr(in.rt) + "," + vi(in.rd);
    case F::VuFdFsFt: return vf(in.fd()) + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + d;
    // The last operand names the one broadcast lane instead of the dest lanes. With dest 14,
    // registers 1, 2, 3 and bc 3 this is "$vf1xyz,$vf2xyz,$vf3w".
    case F::VuFdFsFtBc: return vf(in.fd()) + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + laneLetter(in.bc);
    case F::VuFdFsQ: return vf(in.fd()) + d + "," + vf(in.fs()) + d + ",$Q";
    case F::VuFdFsI: return vf(in.fd()) + d + "," + vf(in.fs()) + d + ",$I";
    case F::VuAccFsFt: return "$ACC" + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + d;
    case F::VuAccFsFtBc: return "$ACC" + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + laneLetter(in.bc);
    case F::VuAccFsQ: return "$ACC" + d + "," + vf(in.fs()) + d + ",$Q";
    case F::VuAccFsI: return "$ACC" + d + "," + vf(in.fs()) + d + ",$I";
    case F::VuFtFs: return vf(in.ft()) + d + "," + vf(in.fs()) + d;
    // The lanes here and in the two outer-product formats below are fixed text, independent of
    // in.dest, although the mnemonic suffix still comes from in.dest.
    case F::VuClip: return vf(in.fs()) + "xyz," + vf(in.ft()) + "w";
    case F::VuOpmula: return "$ACCxyz," + vf(in.fs()) + "xyz," + vf(in.ft()) + "xyz";
    case F::VuOpmsub: return vf(in.fd()) + "xyz," + vf(in.fs()) + "xyz," + vf(in.ft()) + "xyz";
    case F::ViDST: return vi(in.fd()) + "," + vi(in.fs()) + "," + vi(in.ft());
    case F::ViTSImm: return vi(in.ft()) + "," + vi(in.fs()) + "," + dec(in.imm);
    case F::VuCallms: return hex(in.code);
    case F::VuCallmsr: return vi(in.fs());
    // Loads keep the vector register in ft and the address register in fs; the stores swap these
    // roles. "++" after the register is post-increment, "--" before it is pre-decrement.
    case F::VuLqi: return vf(in.ft()) + d + ",(" + vi(in.fs()) + "++)";
    case F::VuSqi: return vf(in.fs()) + d + ",(" + vi(in.ft()) + "++)";
    case F::VuLqd: return vf(in.ft()) + d + ",(--" + vi(in.fs()) + ")";
    case F::VuSqd: return vf(in.fs()) + d + ",(--" + vi(in.ft()) + ")";
    case F::VuDiv:
      return "$Q," + vf(in.fs()) + laneLetter(in.fsf) + "," + vf(in.ft()) + laneLetter(in.ftf);
    case F::VuSqrt: return "$Q," + vf(in.ft()) + laneLetter(in.ftf);
    case F::VuMtir: return vi(in.ft()) + "," + vf(in.fs()) + laneLetter(in.fsf);
    case F::VuMfir: return vf(in.ft()) + d + "," + vi(in.fs());
    case F::VuIlwr: return vi(in.ft()) + ",(" + vi(in.fs()) + ")";
    case F::VuRnext: return vf(in.ft()) + d + ",$R";
    case F::VuRinit: return "$R," + vf(in.fs()) + laneLetter(in.fsf);
  }
  // Each format has a case above, so this is reached just for a value outside the enumeration. A
  // new format added without a case would silently print no operands.
  return "";
}

}  // namespace

std::string cop0RegisterName(unsigned reg) {
  static const char* const kNames[32] = {
      "c0_index", "c0_random", "c0_entrylo0", "c0_entrylo1", "c0_context", "c0_pagemask",
      "c0_wired", nullptr,     "c0_badvaddr", "c0_count",    "c0_entryhi", "c0_compare",
      "c0_sr",    "c0_cause",  "c0_epc",      "c0_prid",     "c0_config",  nullptr,
      nullptr,    nullptr,     nullptr,       nullptr,       nullptr,      "c0_badpaddr",
      nullptr,    nullptr,     nullptr,       nullptr,       "c0_taglo",   "c0_taghi",
      "c0_errorepc", nullptr};
  // Keeps the index inside the 32-entry table; 33 reads entry 1.
  reg &= 31;
  // The null test has to come first because a std::string must not be built from a null pointer.
  // Register 7 has no name and gives "$7".
  return kNames[reg] ? std::string(kNames[reg]) : "$" + std::to_string(reg);
}

std::string cop1ControlName(unsigned reg) {
  reg &= 31;
  if (reg == 0) return "c1_fir";
  if (reg == 31) return "c1_fcsr";
  return "$" + std::to_string(reg);
}

// Works from the table spelling and ignores aliases, so a word that formatInstruction prints as
// "nop" still yields the shift's own mnemonic here.
std::string formatMnemonic(const Instruction& in) {
  const EncodingRow* row = encodingRowFor(in.word);
  if (!in.valid() || row == nullptr) return ".word";
  std::string m(row->spelling);
  if (row->format == F::Sync && in.code == 0x10) m += ".p";
  // The suffix order matters: the lane letter joins the spelling directly and the dest lanes come
  // last, as in "vadd" + "x" + ".xyz". Appending the lane later would give "vadd.xyzx".
  if (in.has(kFlagBroadcast)) m += laneLetter(in.bc);
  if (in.has(kFlagInterlock) && in.interlock) m += ".i";
  if (destInMnemonic(row->format)) m += "." + destString(in.dest);
  return m;
}

std::string formatInstruction(const Instruction& in) {
  const EncodingRow* row = in.valid() ? encodingRowFor(in.word) : nullptr;
  if (row == nullptr) return ".word\t" + hex(in.word);
  // An alias replaces mnemonic and operands together, so it must be tried before either is built.
  std::string a = alias(in);
  if (!a.empty()) return a;
  std::string ops = operands(in, *row);
  std::string m = formatMnemonic(in);
  // Without operands the tab is dropped too, leaving no trailing blank.
  return ops.empty() ? m : m + "\t" + ops;
}

}  // namespace eegen
