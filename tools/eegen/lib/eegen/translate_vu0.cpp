// VU0 macro instructions (coprocessor 2) on the VF registers, ACC and Q of
// the context, with the four-lane steps of ee_vu0.h.
//
// Every operand vector is read whole before anything is written; the step
// tests all four result lanes and only then is the result written under
// the dest mask, so a lane outside the mask still sends the vector through
// the slow path. VF0 is never written. Arithmetic stores the pc first for
// the float-trap report.
//
// What the context has no state for is left untranslated and so reported:
// the I register (the *i forms), the integer registers (VIADD ... VISWR,
// VLQI ... VSQD, VMTIR, VMFIR), the clip flags (VCLIPw), the random-number
// register (VRNEXT ... VRXOR), micro mode (VCALLMS, VCALLMSR), the VU0
// condition of BC2F/BC2T, and the control registers other than Q,
// FBRST and VPU-STAT (CFC2) or other than Q and VPU-STAT (CTC2: a write to
// FBRST would reset a unit).
#include <string>

#include "eegen/translator_table.h"

namespace eegen {
namespace {

using O = Opcode;

// COP2 control registers the context holds.
constexpr unsigned kControlQ = 22;
constexpr unsigned kControlFbrst = 28;
constexpr unsigned kControlVpuStat = 29;

std::string vf(unsigned n) { return "ctx->vf[" + std::to_string(n & 31) + "]"; }

void storePc(InstructionEmitter& e) { e.line("ctx->pc = " + hexLiteral(e.instruction().address) + ";"); }

// Writes `value` (a temporary) to `target` under the instruction's dest mask.
void writeMasked(InstructionEmitter& e, const std::string& target, unsigned dest, const std::string& value) {
  dest &= 15;
  if (dest == 0) return;
  if (dest == 15) {
    e.line(target + " = " + value + ";");
    return;
  }
  e.line(target + " = vu0WriteMasked<" + std::to_string(dest) + "u>(" + target + ", " + value + ");");
}

void writeVf(InstructionEmitter& e, unsigned n, unsigned dest, const std::string& value) {
  if ((n & 31) == 0) return;  // VF0 is constant
  writeMasked(e, vf(n), dest, value);
}

std::string declareVector(InstructionEmitter& e, const std::string& expr) {
  const std::string t = e.temporary();
  e.line("const __m128 " + t + " = " + expr + ";");
  return t;
}

// ---- upper-style arithmetic -----------------------------------------------------------------
enum class Step { kAdd, kSub, kMul, kMulAdd, kMulSub, kMax, kMin };
enum class Second { kFt, kBroadcast, kQ };

struct Arith {
  Opcode op;
  Step step;
  Second second;
  bool toAcc;
};

// clang-format off
constexpr Arith kArith[] = {
  {O::VADD, Step::kAdd, Second::kFt, false},     {O::VADDbc, Step::kAdd, Second::kBroadcast, false},
  {O::VADDq, Step::kAdd, Second::kQ, false},
  {O::VSUB, Step::kSub, Second::kFt, false},     {O::VSUBbc, Step::kSub, Second::kBroadcast, false},
  {O::VSUBq, Step::kSub, Second::kQ, false},
  {O::VMUL, Step::kMul, Second::kFt, false},     {O::VMULbc, Step::kMul, Second::kBroadcast, false},
  {O::VMULq, Step::kMul, Second::kQ, false},
  {O::VMADD, Step::kMulAdd, Second::kFt, false}, {O::VMADDbc, Step::kMulAdd, Second::kBroadcast, false},
  {O::VMADDq, Step::kMulAdd, Second::kQ, false},
  {O::VMSUB, Step::kMulSub, Second::kFt, false}, {O::VMSUBbc, Step::kMulSub, Second::kBroadcast, false},
  {O::VMSUBq, Step::kMulSub, Second::kQ, false},
  {O::VMAX, Step::kMax, Second::kFt, false},     {O::VMAXbc, Step::kMax, Second::kBroadcast, false},
  {O::VMINI, Step::kMin, Second::kFt, false},    {O::VMINIbc, Step::kMin, Second::kBroadcast, false},
  {O::VADDA, Step::kAdd, Second::kFt, true},     {O::VADDAbc, Step::kAdd, Second::kBroadcast, true},
  {O::VADDAq, Step::kAdd, Second::kQ, true},
  {O::VSUBA, Step::kSub, Second::kFt, true},     {O::VSUBAbc, Step::kSub, Second::kBroadcast, true},
  {O::VSUBAq, Step::kSub, Second::kQ, true},
  {O::VMULA, Step::kMul, Second::kFt, true},     {O::VMULAbc, Step::kMul, Second::kBroadcast, true},
  {O::VMULAq, Step::kMul, Second::kQ, true},
  {O::VMADDA, Step::kMulAdd, Second::kFt, true}, {O::VMADDAbc, Step::kMulAdd, Second::kBroadcast, true},
  {O::VMADDAq, Step::kMulAdd, Second::kQ, true},
  {O::VMSUBA, Step::kMulSub, Second::kFt, true}, {O::VMSUBAbc, Step::kMulSub, Second::kBroadcast, true},
  {O::VMSUBAq, Step::kMulSub, Second::kQ, true},
};
// clang-format on

const Arith* arithOf(Opcode op) {
  for (const Arith& a : kArith) {
    if (a.op == op) return &a;
  }
  return nullptr;
}

std::string stepExpr(Step step, const std::string& a, const std::string& b) {
  switch (step) {
    case Step::kAdd: return "vu0Add(" + a + ", " + b + ")";
    case Step::kSub: return "vu0Sub(" + a + ", " + b + ")";
    case Step::kMul: return "vu0Mul(" + a + ", " + b + ")";
    case Step::kMulAdd: return "vu0MulAdd(ctx->acc, " + a + ", " + b + ")";
    case Step::kMulSub: return "vu0MulSub(ctx->acc, " + a + ", " + b + ")";
    case Step::kMax: return "vu0Max(" + a + ", " + b + ")";
    case Step::kMin: return "vu0Min(" + a + ", " + b + ")";
  }
  return {};
}

bool arithmetic(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const Arith* form = arithOf(in.opcode);
  if (form == nullptr) return false;
  if (form->step != Step::kMax && form->step != Step::kMin) storePc(e);
  const std::string a = declareVector(e, vf(in.fs()));
  std::string second;
  switch (form->second) {
    case Second::kFt: second = vf(in.ft()); break;
    case Second::kBroadcast: second = "vu0BroadcastLane<" + std::to_string(in.bc & 3) + ">(" + vf(in.ft()) + ")"; break;
    case Second::kQ: second = "_mm_set1_ps(ctx->q)"; break;
  }
  const std::string b = declareVector(e, second);
  const std::string r = declareVector(e, stepExpr(form->step, a, b));
  if (form->toAcc) {
    writeMasked(e, "ctx->acc", in.dest, r);
  } else {
    writeVf(e, in.fd(), in.dest, r);
  }
  return true;
}

// VOPMULA ACC.xyz and VOPMSUB fd.xyz: the outer-product halves of a cross
// product (the dest field is xyz by encoding).
bool outerProductToAcc(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  const std::string r = declareVector(e, "vu0OuterProduct(" + vf(in.fs()) + ", " + vf(in.ft()) + ")");
  writeMasked(e, "ctx->acc", in.dest, r);
  return true;
}

bool outerProductSub(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  const std::string r = declareVector(e, "vu0OuterProductSub(ctx->acc, " + vf(in.fs()) + ", " + vf(in.ft()) + ")");
  writeVf(e, in.fd(), in.dest, r);
  return true;
}

// ---- one-source forms: ft = f(fs) under the mask, no exponent test --------------------------
template <const char* Helper>
bool unary(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string r = declareVector(e, std::string(Helper) + "(" + vf(in.fs()) + ")");
  writeVf(e, in.ft(), in.dest, r);
  return true;
}

constexpr char kMove[] = "";
constexpr char kRotate[] = "vu0Yzwx";
constexpr char kAbs[] = "vu0Abs";
constexpr char kFtoi0[] = "vu0Ftoi<0>";
constexpr char kFtoi4[] = "vu0Ftoi<4>";
constexpr char kFtoi12[] = "vu0Ftoi<12>";
constexpr char kFtoi15[] = "vu0Ftoi<15>";
constexpr char kItof0[] = "vu0Itof<0>";
constexpr char kItof4[] = "vu0Itof<4>";
constexpr char kItof12[] = "vu0Itof<12>";
constexpr char kItof15[] = "vu0Itof<15>";

// ---- Q ----------------------------------------------------------------------------------------
std::string laneOf(unsigned reg, unsigned lane) {
  return "vu0LaneOf<" + std::to_string(lane & 3) + ">(" + vf(reg) + ")";
}

bool divide(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  e.line("ctx->q = vu0Div(" + laneOf(in.fs(), in.fsf) + ", " + laneOf(in.ft(), in.ftf) + ");");
  return true;
}

bool squareRoot(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  e.line("ctx->q = vu0Sqrt(" + laneOf(in.ft(), in.ftf) + ");");
  return true;
}

bool reciprocalRoot(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  storePc(e);
  e.line("ctx->q = vu0Rsqrt(" + laneOf(in.fs(), in.fsf) + ", " + laneOf(in.ft(), in.ftf) + ");");
  return true;
}

// Q is written at once, so there is nothing to wait for; VNOP does nothing.
bool nothing(InstructionEmitter&) { return true; }

// ---- moves between the EE and VU0 ---------------------------------------------------------
// The interlock forms (.I, .NI) wait for a VU0 micro program, which never
// runs here: they move exactly as the plain forms.
bool moveFromVf(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  e.setGpr128(in.rt, "_mm_castps_si128(" + vf(in.fs()) + ")");
  return true;
}

bool moveToVf(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  if (in.fs() == 0) return true;
  e.line(vf(in.fs()) + " = _mm_castsi128_ps(" + e.gpr128(in.rt) + ");");
  return true;
}

bool controlFrom(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  switch (in.fs()) {
    // The VU1 run updates VPU-STAT from the VIF1 worker with a plain store.
    case kControlVpuStat: e.setGprS32(in.rt, "__atomic_load_n(&ctx->vpuStat, __ATOMIC_RELAXED)"); return true;
    case kControlFbrst: e.setGprS32(in.rt, "ctx->fbrst"); return true;
    case kControlQ: e.setGprS32(in.rt, "ps2FloatBits(ctx->q)"); return true;
    default: return false;
  }
}

bool controlTo(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  switch (in.fs()) {
    case kControlVpuStat: return true;  // read only
    case kControlQ: e.line("ctx->q = ps2FloatFromBits(" + e.gpr32(in.rt) + ");"); return true;
    default: return false;
  }
}

}  // namespace

void addVu0Translators(TranslatorTable& t) {
  for (const Arith& a : kArith) t.set(a.op, arithmetic);
  t.set(O::VOPMULA, outerProductToAcc);
  t.set(O::VOPMSUB, outerProductSub);
  t.set(O::VMOVE, unary<kMove>);
  t.set(O::VMR32, unary<kRotate>);
  t.set(O::VABS, unary<kAbs>);
  t.set(O::VFTOI0, unary<kFtoi0>);
  t.set(O::VFTOI4, unary<kFtoi4>);
  t.set(O::VFTOI12, unary<kFtoi12>);
  t.set(O::VFTOI15, unary<kFtoi15>);
  t.set(O::VITOF0, unary<kItof0>);
  t.set(O::VITOF4, unary<kItof4>);
  t.set(O::VITOF12, unary<kItof12>);
  t.set(O::VITOF15, unary<kItof15>);
  t.set(O::VDIV, divide);
  t.set(O::VSQRT, squareRoot);
  t.set(O::VRSQRT, reciprocalRoot);
  t.set(O::VWAITQ, nothing);
  t.set(O::VNOP, nothing);
  t.set(O::QMFC2, moveFromVf);
  t.set(O::QMTC2, moveToVf);
  t.set(O::CFC2, controlFrom);
  t.set(O::CTC2, controlTo);
}

}  // namespace eegen
