// The FPU (coprocessor 1) with the EE's own float arithmetic.
//
// FPRs, the FPU accumulator and FCR31 stay in the context: no helper of
// ee_float.h touches the context or memory, so the host compiler keeps a
// run of FPU instructions in host registers by itself. Operands are read
// before the destination is written. Arithmetic stores the pc first (the
// float-trap report names it); bit copies, sign changes, conversions and
// comparisons cannot trap and store nothing.
//
// FCR31: C (bit 23) is set or cleared by every comparison; the divide flag
// (bit 20) is sticky, set by DIV.S and RSQRT.S when ft compares equal to
// 0.0. CTC1 to FCR31 writes C and can set, never clear, the divide flag:
// those are the only bits the FPU here ever keeps.
#include <string>

#include "eegen/translator_table.h"

namespace eegen {
namespace {

using O = Opcode;

constexpr uint32_t kConditionBit = 0x00800000u;
constexpr uint32_t kDivideFlag = 0x00100000u;
// FCR0: implementation 0x2E (the EE's FPU), revision 0x30.
constexpr uint32_t kFcr0 = 0x00002E30u;

std::string regIndex(unsigned n) { return std::to_string(n & 31); }
std::string fprBits(unsigned n) { return "ctx->fpr[" + regIndex(n) + "]"; }
std::string fpr(unsigned n) { return "ps2FloatFromBits(ctx->fpr[" + regIndex(n) + "])"; }

void setFpr(InstructionEmitter& e, unsigned n, const std::string& floatExpr) {
  e.line(fprBits(n) + " = ps2FloatBits(" + floatExpr + ");");
}
void setFprBits(InstructionEmitter& e, unsigned n, const std::string& bitsExpr) {
  e.line(fprBits(n) + " = " + bitsExpr + ";");
}

void storePc(InstructionEmitter& e) { e.line("ctx->pc = " + hexLiteral(e.instruction().address) + ";"); }

// ---- arithmetic -----------------------------------------------------------------------------
template <const char* Helper>
bool binary(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  setFpr(e, in.fd(), std::string(Helper) + "(" + fpr(in.fs()) + ", " + fpr(in.ft()) + ")");
  return true;
}

template <const char* Helper>
bool binaryToAcc(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  e.line("ctx->fpuAcc = " + std::string(Helper) + "(" + fpr(in.fs()) + ", " + fpr(in.ft()) + ");");
  return true;
}

constexpr char kAdd[] = "fpuAdd";
constexpr char kSub[] = "fpuSub";
constexpr char kMul[] = "fpuMul";

// MADD.S, MSUB.S, MADDA.S, MSUBA.S: the product is a complete, clamped EE
// value before the second step; never one fused operation.
template <const char* Step, bool ToAcc>
bool multiplyAccumulate(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  const std::string p = e.temporary();
  e.line("const float " + p + " = fpuMul(" + fpr(in.fs()) + ", " + fpr(in.ft()) + ");");
  const std::string r = std::string(Step) + "(ctx->fpuAcc, " + p + ")";
  if (ToAcc) {
    e.line("ctx->fpuAcc = " + r + ";");
  } else {
    setFpr(e, in.fd(), r);
  }
  return true;
}

void setDivideFlagOnZero(InstructionEmitter& e, unsigned ft) {
  e.line("if (fpuDivisorIsZero(" + fpr(ft) + ")) ctx->fcr31 |= " + hexLiteral(kDivideFlag) + ";");
}

bool divide(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  setDivideFlagOnZero(e, in.ft());
  setFpr(e, in.fd(), "fpuDiv(" + fpr(in.fs()) + ", " + fpr(in.ft()) + ")");
  return true;
}

bool squareRoot(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  setFpr(e, in.fd(), "fpuSqrt(" + fpr(in.sqrtOperand()) + ")");
  return true;
}

bool reciprocalRoot(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  setDivideFlagOnZero(e, in.ft());
  setFpr(e, in.fd(), "fpuRsqrt(" + fpr(in.fs()) + ", " + fpr(in.ft()) + ")");
  return true;
}

// ---- bit copies, sign changes, order, conversions -------------------------------------------
bool move(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  if (in.fd() != in.fs()) setFprBits(e, in.fd(), fprBits(in.fs()));
  return true;
}

bool negate(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  setFprBits(e, in.fd(), fprBits(in.fs()) + " ^ 0x80000000u");
  return true;
}

bool absolute(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  setFprBits(e, in.fd(), fprBits(in.fs()) + " & 0x7FFFFFFFu");
  return true;
}

bool maximum(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  setFpr(e, in.fd(), "fpuMax(" + fpr(in.fs()) + ", " + fpr(in.ft()) + ")");
  return true;
}

bool minimum(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  setFpr(e, in.fd(), "fpuMin(" + fpr(in.fs()) + ", " + fpr(in.ft()) + ")");
  return true;
}

bool convertToWord(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  setFprBits(e, in.fd(), "(uint32_t)fpuCvtWS(" + fpr(in.fs()) + ")");
  return true;
}

bool convertToSingle(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  setFpr(e, in.fd(), "fpuCvtSW((int32_t)" + fprBits(in.fs()) + ")");
  return true;
}

// ---- comparisons and branches ---------------------------------------------------------------
void writeCondition(InstructionEmitter& e, const std::string& cond) {
  e.line("ctx->fcr31 = (ctx->fcr31 & ~" + hexLiteral(kConditionBit) + ") | ((" + cond + ") ? " +
         hexLiteral(kConditionBit) + " : 0u);");
}

template <const char* Relation>
bool compare(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  writeCondition(e, "fpuCompareKey(" + fpr(in.fs()) + ") " + Relation + " fpuCompareKey(" + fpr(in.ft()) + ")");
  return true;
}

constexpr char kEq[] = "==";
constexpr char kLt[] = "<";
constexpr char kLe[] = "<=";

bool compareFalse(InstructionEmitter& e) {
  e.line("ctx->fcr31 &= ~" + hexLiteral(kConditionBit) + ";");
  return true;
}

std::string conditionSet(InstructionEmitter&) { return "((ctx->fcr31 & " + hexLiteral(kConditionBit) + ") != 0u)"; }
std::string conditionClear(InstructionEmitter&) { return "((ctx->fcr31 & " + hexLiteral(kConditionBit) + ") == 0u)"; }

// ---- moves between the units ----------------------------------------------------------------
bool moveToFpr(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  setFprBits(e, in.fs(), e.gpr32(in.rt));
  return true;
}

bool moveFromFpr(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  e.setGprS32(in.rt, fprBits(in.fs()));
  return true;
}

// The EE's FPU has two control registers: FCR0 (read only) and FCR31.
bool controlFrom(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  if (in.fs() == 31) {
    e.setGprS32(in.rt, "ctx->fcr31");
  } else if (in.fs() == 0) {
    e.setGprS32(in.rt, hexLiteral(kFcr0));
    e.noteGprConstant(in.rt, kFcr0);
  } else {
    return false;
  }
  return true;
}

bool controlTo(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  if (in.fs() == 0) return true;  // FCR0 is read only
  if (in.fs() != 31) return false;
  e.line("ctx->fcr31 = (ctx->fcr31 & ~" + hexLiteral(kConditionBit) + ") | (" + e.gpr32(in.rt) + " & " +
         hexLiteral(kConditionBit | kDivideFlag) + ");");
  return true;
}

}  // namespace

void addFpuTranslators(TranslatorTable& t) {
  t.set(O::ADD_S, binary<kAdd>);
  t.set(O::SUB_S, binary<kSub>);
  t.set(O::MUL_S, binary<kMul>);
  t.set(O::DIV_S, divide);
  t.set(O::SQRT_S, squareRoot);
  t.set(O::RSQRT_S, reciprocalRoot);
  t.set(O::ADDA_S, binaryToAcc<kAdd>);
  t.set(O::SUBA_S, binaryToAcc<kSub>);
  t.set(O::MULA_S, binaryToAcc<kMul>);
  t.set(O::MADD_S, multiplyAccumulate<kAdd, false>);
  t.set(O::MSUB_S, multiplyAccumulate<kSub, false>);
  t.set(O::MADDA_S, multiplyAccumulate<kAdd, true>);
  t.set(O::MSUBA_S, multiplyAccumulate<kSub, true>);
  t.set(O::MOV_S, move);
  t.set(O::NEG_S, negate);
  t.set(O::ABS_S, absolute);
  t.set(O::MAX_S, maximum);
  t.set(O::MIN_S, minimum);
  t.set(O::CVT_W_S, convertToWord);
  t.set(O::CVT_S_W, convertToSingle);
  t.set(O::C_F_S, compareFalse);
  t.set(O::C_EQ_S, compare<kEq>);
  t.set(O::C_LT_S, compare<kLt>);
  t.set(O::C_LE_S, compare<kLe>);
  t.set(O::MTC1, moveToFpr);
  t.set(O::MFC1, moveFromFpr);
  t.set(O::CFC1, controlFrom);
  t.set(O::CTC1, controlTo);
}

void addFpuBranchConditions(TranslatorTable& t) {
  for (O op : {O::BC1T, O::BC1TL}) t.setCondition(op, conditionSet);
  for (O op : {O::BC1F, O::BC1FL}) t.setCondition(op, conditionClear);
}

}  // namespace eegen
