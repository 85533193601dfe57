// The FPU rules of the reference interpreter: each instruction read
// straight off its row, with the arithmetic of ee_float.h (the helpers
// generated code uses, checked on their own against the EE's definitions).
#include "ee_float.h"
#include "eeref/reference_machine.h"

namespace eeref {

using eegen::Instruction;
using O = eegen::Opcode;

namespace {

constexpr uint32_t kConditionBit = 0x00800000u;
constexpr uint32_t kDivideFlag = 0x00100000u;
constexpr uint32_t kFcr0 = 0x00002E30u;

float asFloat(uint32_t w) { return ps2FloatFromBits(w); }
uint32_t asWord(float f) { return ps2FloatBits(f); }

}  // namespace

// The result has three meanings. An empty optional says there is no rule here, and execute() then
// stops with kUnsupported. True means the instruction is done; false comes only from a branch
// whose delay slot failed, with the stop reason already set.
std::optional<bool> ReferenceMachine::executeFpu(const Instruction& in) {
  RefFpuState& f = s_.fpu;
  const float fs = asFloat(f.fpr[in.fs()]);
  const float ft = asFloat(f.fpr[in.ft()]);
  const float acc = asFloat(f.acc);
  // fd may name the same register as fs or ft. That works because both operands were copied above,
  // before anything is written through this reference.
  uint32_t& fd = f.fpr[in.fd()];
  auto setCondition = [&](bool c) { f.fcr31 = c ? (f.fcr31 | kConditionBit) : (f.fcr31 & ~kConditionBit); };
  const bool condition = (f.fcr31 & kConditionBit) != 0;
  switch (in.opcode) {
    case O::ADD_S: fd = asWord(fpuAdd(fs, ft)); return true;
    case O::SUB_S: fd = asWord(fpuSub(fs, ft)); return true;
    case O::MUL_S: fd = asWord(fpuMul(fs, ft)); return true;
    case O::DIV_S:
      // The divisor's raw word is tested before the quotient is stored, since fd can overwrite ft.
      if (f.fpr[in.ft()] == 0x00000000u || f.fpr[in.ft()] == 0x80000000u) f.fcr31 |= kDivideFlag;
      fd = asWord(fpuDiv(fs, ft));
      return true;
    case O::SQRT_S: fd = asWord(fpuSqrt(asFloat(f.fpr[in.sqrtOperand()]))); return true;
    case O::RSQRT_S:
      if (f.fpr[in.ft()] == 0x00000000u || f.fpr[in.ft()] == 0x80000000u) f.fcr31 |= kDivideFlag;
      fd = asWord(fpuDiv(fs, fpuSqrt(ft)));
      return true;
    case O::ADDA_S: f.acc = asWord(fpuAdd(fs, ft)); return true;
    case O::SUBA_S: f.acc = asWord(fpuSub(fs, ft)); return true;
    case O::MULA_S: f.acc = asWord(fpuMul(fs, ft)); return true;
    // Two separate steps, not a fused operation: the product is a finished single before it meets
    // the accumulator.
    case O::MADD_S: fd = asWord(fpuAdd(acc, fpuMul(fs, ft))); return true;
    case O::MSUB_S: fd = asWord(fpuSub(acc, fpuMul(fs, ft))); return true;
    case O::MADDA_S: f.acc = asWord(fpuAdd(acc, fpuMul(fs, ft))); return true;
    case O::MSUBA_S: f.acc = asWord(fpuSub(acc, fpuMul(fs, ft))); return true;
    // Moves, negation and absolute value work on the raw word, so exponent-255 patterns keep their
    // other bits: negating 0x7FFFFFFF gives 0xFFFFFFFF.
    case O::MOV_S: fd = f.fpr[in.fs()]; return true;
    case O::NEG_S: fd = f.fpr[in.fs()] ^ 0x80000000u; return true;
    case O::ABS_S: fd = f.fpr[in.fs()] & 0x7FFFFFFFu; return true;
    case O::MAX_S: fd = asWord(fpuMax(fs, ft)); return true;
    case O::MIN_S: fd = asWord(fpuMin(fs, ft)); return true;
    case O::CVT_W_S: fd = static_cast<uint32_t>(fpuCvtWS(fs)); return true;
    // Rounds in the host's current mode: 16777219 becomes 16777218 toward zero but 16777220 to
    // nearest.
    case O::CVT_S_W: fd = asWord(static_cast<float>(static_cast<int32_t>(f.fpr[in.fs()]))); return true;
    case O::C_F_S: setCondition(false); return true;
    case O::C_EQ_S: setCondition(fpuCompareKey(fs) == fpuCompareKey(ft)); return true;
    case O::C_LT_S: setCondition(fpuCompareKey(fs) < fpuCompareKey(ft)); return true;
    case O::C_LE_S: setCondition(fpuCompareKey(fs) <= fpuCompareKey(ft)); return true;
    // The condition was sampled on entry, so a compare in the delay slot cannot change this
    // branch.
    case O::BC1T: return branch(in, condition, false);
    case O::BC1F: return branch(in, !condition, false);
    case O::BC1TL: return branch(in, condition, true);
    case O::BC1FL: return branch(in, !condition, true);
    case O::MTC1: f.fpr[in.fs()] = static_cast<uint32_t>(reg(in.rt)); return true;
    case O::MFC1: setReg32(in.rt, f.fpr[in.fs()]); return true;
    case O::CFC1:
      if (in.fs() == 31) {
        setReg32(in.rt, f.fcr31);
      } else if (in.fs() == 0) {
        setReg32(in.rt, kFcr0);
      } else {
        return std::nullopt;
      }
      return true;
    case O::CTC1:
      // A write to control register 0 is accepted and has no effect.
      if (in.fs() == 0) return true;
      if (in.fs() != 31) return std::nullopt;
      {
        const uint32_t v = static_cast<uint32_t>(reg(in.rt));
        f.fcr31 = (f.fcr31 & ~kConditionBit) | (v & kConditionBit) | (v & kDivideFlag);
      }
      return true;
    default:
      return std::nullopt;
  }
}

}  // namespace eeref
