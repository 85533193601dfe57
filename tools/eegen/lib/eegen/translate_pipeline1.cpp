// The second multiply/divide pipeline: MULT1, MULTU1, DIV1, DIVU1, MADD1,
// MADDU1 and the moves of HI1 and LO1. The rules are those of the first
// pipeline (products and quotients of word 0, sign-extended 32-bit halves,
// rd := the new LO1 for the three-operand forms) on HI1 and LO1, which HI
// and LO never see.
#include <string>

#include "eegen/translator_table.h"

namespace eegen {
namespace {

using O = Opcode;

const Instruction& I(InstructionEmitter& e) { return e.instruction(); }

std::string sx32(const std::string& e32) { return "(uint64_t)(int64_t)(int32_t)(uint32_t)(" + e32 + ")"; }

std::string signedProduct(InstructionEmitter& e) {
  return "(uint64_t)((int64_t)(int32_t)" + e.gpr32(I(e).rs) + " * (int64_t)(int32_t)" + e.gpr32(I(e).rt) + ")";
}
std::string unsignedProduct(InstructionEmitter& e) {
  return "(uint64_t)" + e.gpr32(I(e).rs) + " * (uint64_t)" + e.gpr32(I(e).rt);
}

// HI1:LO1 := the 64-bit value split into sign-extended words; rd := LO1.
void writeHiLo1(InstructionEmitter& e, const std::string& value) {
  const std::string p = e.temporary();
  e.line("const uint64_t " + p + " = " + value + ";");
  e.setLo1(sx32(p));
  e.setHi1(sx32(p + " >> 32"));
  if (I(e).rd != 0) e.setGpr(I(e).rd, sx32(p));
}

// HI1 word 0 : LO1 word 0, the accumulator of MADD1 and MADDU1.
std::string accumulator1(InstructionEmitter& e) {
  return "(((uint64_t)(uint32_t)" + e.hi1() + " << 32) | (uint32_t)" + e.lo1() + ")";
}

bool mult1(InstructionEmitter& e) { return writeHiLo1(e, signedProduct(e)), true; }
bool multu1(InstructionEmitter& e) { return writeHiLo1(e, unsignedProduct(e)), true; }
bool madd1(InstructionEmitter& e) { return writeHiLo1(e, accumulator1(e) + " + " + signedProduct(e)), true; }
bool maddu1(InstructionEmitter& e) { return writeHiLo1(e, accumulator1(e) + " + " + unsignedProduct(e)), true; }

bool div1(InstructionEmitter& e) {
  const std::string q = e.temporary(), r = e.temporary();
  e.line("int32_t " + q + ", " + r + ";");
  e.line("eeDivide32((int32_t)" + e.gpr32(I(e).rs) + ", (int32_t)" + e.gpr32(I(e).rt) + ", " + q + ", " + r + ");");
  e.setLo1("(uint64_t)(int64_t)" + q);
  e.setHi1("(uint64_t)(int64_t)" + r);
  return true;
}
bool divu1(InstructionEmitter& e) {
  const std::string q = e.temporary(), r = e.temporary();
  e.line("uint32_t " + q + ", " + r + ";");
  e.line("eeDivide32u(" + e.gpr32(I(e).rs) + ", " + e.gpr32(I(e).rt) + ", " + q + ", " + r + ");");
  e.setLo1(sx32(q));
  e.setHi1(sx32(r));
  return true;
}

bool mfhi1(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.hi1()), true; }
bool mflo1(InstructionEmitter& e) { return e.setGpr(I(e).rd, e.lo1()), true; }
bool mthi1(InstructionEmitter& e) { return e.setHi1(e.gpr(I(e).rs)), true; }
bool mtlo1(InstructionEmitter& e) { return e.setLo1(e.gpr(I(e).rs)), true; }

}  // namespace

void addPipeline1Translators(TranslatorTable& t) {
  t.set(O::MULT1, mult1);
  t.set(O::MULTU1, multu1);
  t.set(O::MADD1, madd1);
  t.set(O::MADDU1, maddu1);
  t.set(O::DIV1, div1);
  t.set(O::DIVU1, divu1);
  t.set(O::MFHI1, mfhi1);
  t.set(O::MFLO1, mflo1);
  t.set(O::MTHI1, mthi1);
  t.set(O::MTLO1, mtlo1);
}

}  // namespace eegen
