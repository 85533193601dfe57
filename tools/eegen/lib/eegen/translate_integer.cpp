// Integer instructions: arithmetic, logic, shifts, comparisons, conditional
// moves and the first multiply/divide pipeline, all on doubleword 0 of the
// general registers. 32-bit results are sign-extended; the trapping forms
// raise the overflow exception (code 12) and leave the destination alone.
#include <string>

#include "eegen/translator_table.h"

namespace eegen {
namespace {

using O = Opcode;

// Renders an immediate as its 32-bit two's-complement pattern, so -16 becomes the unsigned value
// 0xFFFFFFF0 and adding it wraps modulo 2^32.
std::string u32(int32_t v) { return hexLiteral(static_cast<uint32_t>(v)); }
// The immediate is widened with its sign before it turns unsigned: -1 is printed as
// UINT64_C(18446744073709551615), and adding that to 5 wraps to 4.
std::string u64(int64_t v) { return "UINT64_C(" + std::to_string(static_cast<uint64_t>(v)) + ")"; }
// The cast binds to the first operand of the text only, so the callers pass a single register
// expression and never a sum or a comparison.
std::string s64(const std::string& e) { return "(int64_t)" + e; }

const Instruction& I(InstructionEmitter& e) { return e.instruction(); }

// ---- 32-bit arithmetic -----------------------------------------------------------------
bool addu(InstructionEmitter& e) {
  const Instruction& in = I(e);
  // Looked up before the write, because rd may be the same register as rs or rt; afterwards the
  // question would be about the new value.
  const auto x = e.knownGpr32(in.rs), y = e.knownGpr32(in.rt);
  e.setGprS32(in.rd, e.gpr32(in.rs) + " + " + e.gpr32(in.rt));
  if (x && y) e.noteGprConstant(in.rd, *x + *y);
  return true;
}
bool subu(InstructionEmitter& e) {
  const Instruction& in = I(e);
  // No constant is noted here, even when both sources are known, so an address built through a
  // subtraction is tested at run time.
  e.setGprS32(in.rd, e.gpr32(in.rs) + " - " + e.gpr32(in.rt));
  return true;
}
bool addiu(InstructionEmitter& e) {
  const Instruction& in = I(e);
  const auto x = e.knownGpr32(in.rs);
  e.setGprS32(in.rt, e.gpr32(in.rs) + " + " + u32(in.imm));
  // This completes the usual address pair: LUI 0x0040 notes 0x00400000, and ADDIU -16 then notes
  // 0x003FFFF0. A load or store based on that register can be routed at translation time.
  if (x) e.noteGprConstant(in.rt, *x + static_cast<uint32_t>(in.imm));
  return true;
}
bool lui(InstructionEmitter& e) {
  const Instruction& in = I(e);
  // Unsigned before the shift, so that no signed value is shifted. Whatever lies above the low 16
  // bits drops out: 0x8000 gives 0x80000000, which the register write extends to
  // 0xFFFFFFFF80000000.
  const uint32_t v = static_cast<uint32_t>(in.imm) << 16;
  e.setGprS32(in.rt, hexLiteral(v));
  e.noteGprConstant(in.rt, v);
  return true;
}

// The trapping forms: without overflow as the wrapping ones, with it the
// exception and no write.
void trapOnOverflow32(InstructionEmitter& e, unsigned dest, const std::string& y, bool subtract) {
  const Instruction& in = I(e);
  // The operands are copied into temporaries because each occurs more than once in the overflow
  // test, and because the result must be complete before dest, which may be one of the sources, is
  // written.
  const std::string x = e.temporary(), v = e.temporary(), r = e.temporary();
  e.line("const uint32_t " + x + " = " + e.gpr32(in.rs) + ";");
  e.line("const uint32_t " + v + " = " + y + ";");
  e.line("const uint32_t " + r + " = " + x + (subtract ? " - " : " + ") + v + ";");
  // Addition overflows when the result's sign differs from both operands: 0x7FFFFFFF + 1 gives
  // 0x80000000, the XORs are 0xFFFFFFFF and 0x80000001, and bit 31 of their AND is 1. Subtraction
  // overflows when the operands differ in sign and the result differs from the first: 0x80000000 -
  // 1 gives 0x7FFFFFFF and also yields 1.
  const std::string overflow = subtract ? "((" + x + " ^ " + v + ") & (" + x + " ^ " + r + ")) >> 31"
                                        : "((" + x + " ^ " + r + ") & (" + v + " ^ " + r + ")) >> 31";
  e.line("if (" + overflow + ") {");
  e.beginRuntimeCall();
  e.line("ee_runtime::raiseException(runtime, ctx, 12);");
  e.endRuntimeCall();
  e.line("} else {");
  // The write sits in the else arm, so a trapping instruction leaves dest as it was.
  e.setGprS32(dest, r);
  e.line("}");
}
// The same scheme with the sign in bit 63. Here y has to be a full 64-bit expression, which is why
// the immediate form goes through u64 and not u32.
void trapOnOverflow64(InstructionEmitter& e, unsigned dest, const std::string& y, bool subtract) {
  const Instruction& in = I(e);
  const std::string x = e.temporary(), v = e.temporary(), r = e.temporary();
  e.line("const uint64_t " + x + " = " + e.gpr(in.rs) + ";");
  e.line("const uint64_t " + v + " = " + y + ";");
  e.line("const uint64_t " + r + " = " + x + (subtract ? " - " : " + ") + v + ";");
  const std::string overflow = subtract ? "((" + x + " ^ " + v + ") & (" + x + " ^ " + r + ")) >> 63"
                                        : "((" + x + " ^ " + r + ") & (" + v + " ^ " + r + ")) >> 63";
  e.line("if (" + overflow + ") {");
  e.beginRuntimeCall();
  e.line("ee_runtime::raiseException(runtime, ctx, 12);");
  e.endRuntimeCall();
  e.line("} else {");
  e.setGpr(dest, r);
  e.line("}");
}
// Register forms write rd and immediate forms write rt; the comma operator runs the emitter and
// then yields true.
bool add(InstructionEmitter& e) { return trapOnOverflow32(e, I(e).rd, e.gpr32(I(e).rt), false), true; }
bool addi(InstructionEmitter& e) { return trapOnOverflow32(e, I(e).rt, u32(I(e).imm), false), true; }
bool sub(InstructionEmitter& e) { return trapOnOverflow32(e, I(e).rd, e.gpr32(I(e).rt), true), true; }
bool dadd(InstructionEmitter& e) { return trapOnOverflow64(e, I(e).rd, e.gpr(I(e).rt), false), true; }
bool daddi(InstructionEmitter& e) { return trapOnOverflow64(e, I(e).rt, u64(I(e).imm), false), true; }
bool dsub(InstructionEmitter& e) { return trapOnOverflow64(e, I(e).rd, e.gpr(I(e).rt), true), true; }

// ---- 64-bit arithmetic and logic ---------------------------------------------------------
bool daddu(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.gpr(I(e).rs) + " + " + e.gpr(I(e).rt)), true; }
bool dsubu(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.gpr(I(e).rs) + " - " + e.gpr(I(e).rt)), true; }
bool daddiu(InstructionEmitter& e) { return e.setGpr(I(e).rt, e.gpr(I(e).rs) + " + " + u64(I(e).imm)), true; }

bool and_(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.gpr(I(e).rs) + " & " + e.gpr(I(e).rt)), true; }
bool or_(InstructionEmitter& e) {
  const Instruction& in = I(e);
  // OR with r0 is the compilers' register move; constants travel with it.
  const auto x = e.knownGpr32(in.rs), y = e.knownGpr32(in.rt);
  e.setGpr(in.rd, e.gpr(in.rs) + " | " + e.gpr(in.rt));
  // The note is limited to the move case: an OR of two known registers, neither of them r0, emits
  // correct code but records nothing.
  if (x && y && (in.rs == 0 || in.rt == 0)) e.noteGprConstant(in.rd, *x | *y);
  return true;
}
bool xor_(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.gpr(I(e).rs) + " ^ " + e.gpr(I(e).rt)), true; }
// NOR with r0 is the usual way to write a bitwise NOT; the complement covers all 64 bits.
bool nor(InstructionEmitter& e) { return e.setGpr(I(e).rd, "~(" + e.gpr(I(e).rs) + " | " + e.gpr(I(e).rt) + ")"), true; }
// The zero-extended immediates keep a sign-extended 32-bit value
// sign-extended, so constants survive them.
bool andi(InstructionEmitter& e) {
  const Instruction& in = I(e);
  const auto x = e.knownGpr32(in.rs);
  e.setGpr(in.rt, e.gpr(in.rs) + " & " + u64(in.imm));
  if (x) e.noteGprConstant(in.rt, *x & static_cast<uint32_t>(in.imm));
  return true;
}
bool ori(InstructionEmitter& e) {
  const Instruction& in = I(e);
  const auto x = e.knownGpr32(in.rs);
  e.setGpr(in.rt, e.gpr(in.rs) + " | " + u64(in.imm));
  // With 0x80120000 known, ORI 0x3400 notes 0x80123400. The immediate cannot reach bit 31 or
  // above, so the upper half stays a copy of bit 31 as a noted constant needs.
  if (x) e.noteGprConstant(in.rt, *x | static_cast<uint32_t>(in.imm));
  return true;
}
bool xori(InstructionEmitter& e) {
  const Instruction& in = I(e);
  const auto x = e.knownGpr32(in.rs);
  e.setGpr(in.rt, e.gpr(in.rs) + " ^ " + u64(in.imm));
  if (x) e.noteGprConstant(in.rt, *x ^ static_cast<uint32_t>(in.imm));
  return true;
}

// ---- comparisons ------------------------------------------------------------------------
bool slt(InstructionEmitter& e) {
  // The comparison covers all 64 bits, and the outer cast makes its outcome the doubleword 0 or 1.
  return e.setGpr(I(e).rd, "(uint64_t)(" + s64(e.gpr(I(e).rs)) + " < " + s64(e.gpr(I(e).rt)) + ")"), true;
}
bool sltu(InstructionEmitter& e) {
  return e.setGpr(I(e).rd, "(uint64_t)(" + e.gpr(I(e).rs) + " < " + e.gpr(I(e).rt) + ")"), true;
}
bool slti(InstructionEmitter& e) {
  return e.setGpr(I(e).rt, "(uint64_t)(" + s64(e.gpr(I(e).rs)) + " < INT64_C(" + std::to_string(I(e).imm) + "))"), true;
}
bool sltiu(InstructionEmitter& e) {
  // The immediate is sign-extended first and compared unsigned afterwards. So -1 stands for the
  // largest 64-bit value, while an immediate of 1 tests whether rs is zero.
  return e.setGpr(I(e).rt, "(uint64_t)(" + e.gpr(I(e).rs) + " < " + u64(I(e).imm) + ")"), true;
}

// ---- shifts -------------------------------------------------------------------------------
bool sll(InstructionEmitter& e) {
  const Instruction& in = I(e);
  if (in.rd == 0) return true;  // NOP and its relatives
  const auto x = e.knownGpr32(in.rt);
  // A shift by 0 is not a plain copy: it takes the low word of rt and sign-extends it, discarding
  // the old upper half.
  e.setGprS32(in.rd, e.gpr32(in.rt) + " << " + std::to_string(in.sa));
  if (x) e.noteGprConstant(in.rd, *x << in.sa);
  return true;
}
bool srl(InstructionEmitter& e) {
  // The shift works on the unsigned low word, so zeros enter from the left. Only a shift by 0 can
  // leave bit 31 set and so give a negative result.
  return e.setGprS32(I(e).rd, e.gpr32(I(e).rt) + " >> " + std::to_string(I(e).sa)), true;
}
bool sra(InstructionEmitter& e) {
  // The signed cast makes the host shift copy the sign bit: 0x80000000 shifted by 4 gives
  // 0xF8000000, where SRL gives 0x08000000.
  return e.setGprS32(I(e).rd, "(uint32_t)((int32_t)" + e.gpr32(I(e).rt) + " >> " + std::to_string(I(e).sa) + ")"), true;
}
bool sllv(InstructionEmitter& e) {
  // The mask matches the CPU, which uses only five bits of rs, so 33 shifts by 1. Without it a
  // count of 32 or more would be undefined behaviour in the generated C++.
  return e.setGprS32(I(e).rd, e.gpr32(I(e).rt) + " << (" + e.gpr32(I(e).rs) + " & 31u)"), true;
}
bool srlv(InstructionEmitter& e) {
  return e.setGprS32(I(e).rd, e.gpr32(I(e).rt) + " >> (" + e.gpr32(I(e).rs) + " & 31u)"), true;
}
bool srav(InstructionEmitter& e) {
  return e.setGprS32(I(e).rd, "(uint32_t)((int32_t)" + e.gpr32(I(e).rt) + " >> (" + e.gpr32(I(e).rs) + " & 31u))"),
         true;
}
// Builds the expression for all the doubleword shifts. The amount is pasted in as given, so the
// caller must keep it within 0..63; op is ignored when arithmetic is set.
std::string dshift(InstructionEmitter& e, const char* op, bool arithmetic, const std::string& amount) {
  const std::string v = e.gpr(I(e).rt);
  if (arithmetic) return "(uint64_t)((int64_t)" + v + " >> " + amount + ")";
  return v + " " + op + " " + amount;
}
bool dsll(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, "<<", false, std::to_string(I(e).sa))), true; }
bool dsrl(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, ">>", false, std::to_string(I(e).sa))), true; }
bool dsra(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, ">>", true, std::to_string(I(e).sa))), true; }
// The instruction's shift field holds five bits, so this form covers the counts 32 to 63: a field
// of 4 shifts by 36.
bool dsll32(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, "<<", false, std::to_string(I(e).sa + 32))), true; }
bool dsrl32(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, ">>", false, std::to_string(I(e).sa + 32))), true; }
bool dsra32(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, ">>", true, std::to_string(I(e).sa + 32))), true; }
// Six bits of rs count for doubleword shifts, so the low word is enough to read: 65 shifts by 1.
std::string varAmount64(InstructionEmitter& e) { return "(" + e.gpr32(I(e).rs) + " & 63u)"; }
bool dsllv(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, "<<", false, varAmount64(e))), true; }
bool dsrlv(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, ">>", false, varAmount64(e))), true; }
bool dsrav(InstructionEmitter& e) { return e.setGpr(I(e).rd, dshift(e, ">>", true, varAmount64(e))), true; }

// ---- conditional moves -----------------------------------------------------------------------
bool movz(InstructionEmitter& e) {
  const Instruction& in = I(e);
  if (in.rd == 0) return true;
  // The test looks at the whole doubleword of rt, so a value with a zero low word but a non-zero
  // upper half does not count as zero.
  e.line("if (" + e.gpr(in.rt) + " == 0) {");
  e.setGpr(in.rd, e.gpr(in.rs));
  e.line("}");
  return true;
}
bool movn(InstructionEmitter& e) {
  const Instruction& in = I(e);
  if (in.rd == 0) return true;
  e.line("if (" + e.gpr(in.rt) + " != 0) {");
  // Written inside the generated if, so rd keeps its old value when rt is zero.
  e.setGpr(in.rd, e.gpr(in.rs));
  e.line("}");
  return true;
}

// ---- multiply and divide (pipeline 0) ------------------------------------------------------
void writeHiLoFromProduct(InstructionEmitter& e, const std::string& product) {
  // The product must be the name of a temporary: the casts bind to it directly, and the text is
  // used in several places. Each 32-bit half is sign-extended on its own, so 0x00000001FFFFFFFE
  // gives LO 0xFFFFFFFFFFFFFFFE and HI 1.
  const std::string low = "(uint64_t)(int64_t)(int32_t)(uint32_t)" + product;
  e.setLo(low);
  e.setHi("(uint64_t)(int64_t)(int32_t)(uint32_t)(" + product + " >> 32)");
  // The R5900 multiplies also copy LO to rd; rd = 0 is the ordinary two-operand form.
  if (I(e).rd != 0) e.setGpr(I(e).rd, low);
}
bool mult(InstructionEmitter& e) {
  const std::string p = e.temporary();
  // Both factors are widened as signed before multiplying, so the product always fits: -1 times 2
  // gives LO -2 and HI -1.
  e.line("const uint64_t " + p + " = (uint64_t)((int64_t)(int32_t)" + e.gpr32(I(e).rs) + " * (int64_t)(int32_t)" +
         e.gpr32(I(e).rt) + ");");
  writeHiLoFromProduct(e, p);
  return true;
}
bool multu(InstructionEmitter& e) {
  const std::string p = e.temporary();
  e.line("const uint64_t " + p + " = (uint64_t)" + e.gpr32(I(e).rs) + " * (uint64_t)" + e.gpr32(I(e).rt) + ";");
  writeHiLoFromProduct(e, p);
  return true;
}
// Signedness affects only the product; the 64-bit addition wraps the same way for both.
bool madd(InstructionEmitter& e, bool isSigned) {
  const std::string acc = e.temporary();
  const std::string product = isSigned ? "(uint64_t)((int64_t)(int32_t)" + e.gpr32(I(e).rs) + " * (int64_t)(int32_t)" +
                                             e.gpr32(I(e).rt) + ")"
                                       : "(uint64_t)" + e.gpr32(I(e).rs) + " * (uint64_t)" + e.gpr32(I(e).rt);
  // The accumulator is joined from the low words of HI and LO. The uint32_t cast on LO strips its
  // sign extension, which would otherwise overwrite the HI half: HI 0 and LO all ones mean
  // 0xFFFFFFFF, and adding 1 gives HI 1, LO 0. Both are read into the temporary before either is
  // rewritten.
  e.line("const uint64_t " + acc + " = (((uint64_t)(uint32_t)" + e.hi() + " << 32) | (uint32_t)" + e.lo() + ") + " +
         product + ";");
  writeHiLoFromProduct(e, acc);
  return true;
}
bool maddSigned(InstructionEmitter& e) { return madd(e, true); }
bool maddUnsigned(InstructionEmitter& e) { return madd(e, false); }

// The R5900's results for a zero divisor and for INT32_MIN / -1 come from
// the runtime header's division helpers, which never divide where the host
// would trap.
bool div(InstructionEmitter& e) {
  const std::string q = e.temporary(), r = e.temporary();
  // Declared without const or a value because the helper fills both in; HI and LO are written only
  // after it returns.
  e.line("int32_t " + q + ", " + r + ";");
  e.line("eeDivide32((int32_t)" + e.gpr32(I(e).rs) + ", (int32_t)" + e.gpr32(I(e).rt) + ", " + q + ", " + r + ");");
  e.setLo("(uint64_t)(int64_t)" + q);
  e.setHi("(uint64_t)(int64_t)" + r);
  return true;
}
bool divu(InstructionEmitter& e) {
  const std::string q = e.temporary(), r = e.temporary();
  e.line("uint32_t " + q + ", " + r + ";");
  e.line("eeDivide32u(" + e.gpr32(I(e).rs) + ", " + e.gpr32(I(e).rt) + ", " + q + ", " + r + ");");
  // Even the unsigned results are sign-extended from bit 31: a quotient of 0x80000000 is stored as
  // 0xFFFFFFFF80000000.
  e.setLo("(uint64_t)(int64_t)(int32_t)" + q);
  e.setHi("(uint64_t)(int64_t)(int32_t)" + r);
  return true;
}
bool mfhi(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.hi()), true; }
bool mflo(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.lo()), true; }
// All 64 bits are copied, though a following MADD reads only the low word.
bool mthi(InstructionEmitter& e) { return e.setHi(e.gpr(I(e).rs)), true; }
bool mtlo(InstructionEmitter& e) { return e.setLo(e.gpr(I(e).rs)), true; }

// ---- branch conditions (64-bit compares) ------------------------------------------------------
std::string condEq(InstructionEmitter& e) { return e.gpr(I(e).rs) + " == " + e.gpr(I(e).rt); }
std::string condNe(InstructionEmitter& e) { return e.gpr(I(e).rs) + " != " + e.gpr(I(e).rt); }
std::string condLez(InstructionEmitter& e) { return s64(e.gpr(I(e).rs)) + " <= 0"; }
std::string condGtz(InstructionEmitter& e) { return s64(e.gpr(I(e).rs)) + " > 0"; }
// Without the signed cast the comparison would be unsigned and never true.
std::string condLtz(InstructionEmitter& e) { return s64(e.gpr(I(e).rs)) + " < 0"; }
std::string condGez(InstructionEmitter& e) { return s64(e.gpr(I(e).rs)) + " >= 0"; }

}  // namespace

void addIntegerTranslators(TranslatorTable& t) {
  t.set(O::ADDU, addu);
  t.set(O::ADDIU, addiu);
  t.set(O::SUBU, subu);
  t.set(O::LUI, lui);
  t.set(O::ADD, add);
  t.set(O::ADDI, addi);
  t.set(O::SUB, sub);
  t.set(O::DADD, dadd);
  t.set(O::DADDI, daddi);
  t.set(O::DSUB, dsub);
  t.set(O::DADDU, daddu);
  t.set(O::DADDIU, daddiu);
  t.set(O::DSUBU, dsubu);
  t.set(O::AND, and_);
  t.set(O::OR, or_);
  t.set(O::XOR, xor_);
  t.set(O::NOR, nor);
  t.set(O::ANDI, andi);
  t.set(O::ORI, ori);
  t.set(O::XORI, xori);
  t.set(O::SLT, slt);
  t.set(O::SLTU, sltu);
  t.set(O::SLTI, slti);
  t.set(O::SLTIU, sltiu);
  t.set(O::SLL, sll);
  t.set(O::SRL, srl);
  t.set(O::SRA, sra);
  t.set(O::SLLV, sllv);
  t.set(O::SRLV, srlv);
  t.set(O::SRAV, srav);
  t.set(O::DSLL, dsll);
  t.set(O::DSRL, dsrl);
  t.set(O::DSRA, dsra);
  t.set(O::DSLL32, dsll32);
  t.set(O::DSRL32, dsrl32);
  t.set(O::DSRA32, dsra32);
  t.set(O::DSLLV, dsllv);
  t.set(O::DSRLV, dsrlv);
  t.set(O::DSRAV, dsrav);
  t.set(O::MOVZ, movz);
  t.set(O::MOVN, movn);
  t.set(O::MULT, mult);
  t.set(O::MULTU, multu);
  // The shared madd takes an extra argument, so one-argument wrappers are registered for its two
  // forms.
  t.set(O::MADD, maddSigned);
  t.set(O::MADDU, maddUnsigned);
  t.set(O::DIV, div);
  t.set(O::DIVU, divu);
  t.set(O::MFHI, mfhi);
  t.set(O::MFLO, mflo);
  t.set(O::MTHI, mthi);
  t.set(O::MTLO, mtlo);
}

void addIntegerBranchConditions(TranslatorTable& t) {
  // The likely forms share the condition of the plain branch; they differ in what happens to the
  // delay slot when the branch is not taken, which is not decided here.
  for (O op : {O::BEQ, O::BEQL}) t.setCondition(op, condEq);
  for (O op : {O::BNE, O::BNEL}) t.setCondition(op, condNe);
  for (O op : {O::BLEZ, O::BLEZL}) t.setCondition(op, condLez);
  for (O op : {O::BGTZ, O::BGTZL}) t.setCondition(op, condGtz);
  // The linking forms test rs the same way; the condition does not write the return address.
  for (O op : {O::BLTZ, O::BLTZL, O::BLTZAL, O::BLTZALL}) t.setCondition(op, condLtz);
  for (O op : {O::BGEZ, O::BGEZL, O::BGEZAL, O::BGEZALL}) t.setCondition(op, condGez);
}

}  // namespace eegen
