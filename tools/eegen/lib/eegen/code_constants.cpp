#include "eegen/code_constants.h"

namespace eegen {
namespace {

constexpr int kMaxDepth = 6;

std::optional<uint32_t> constantOf(const CodeMap& code, int reg, uint32_t before, uint32_t lowest, int depth) {
  if (reg == 0) return 0u;
  if (depth > kMaxDepth) return std::nullopt;
  uint32_t at = 0;
  const Instruction* in = lastWriterBefore(code, reg, before, lowest, at);
  if (!in) return std::nullopt;
  auto operand = [&](int r) { return constantOf(code, r, at, lowest, depth + 1); };
  using O = Opcode;
  switch (in->opcode) {
    case O::LUI: return static_cast<uint32_t>(in->imm) << 16;
    case O::ADDIU: case O::DADDIU:
      if (auto v = operand(in->rs)) return *v + static_cast<uint32_t>(in->imm);
      return std::nullopt;
    case O::ORI:
      if (auto v = operand(in->rs)) return *v | static_cast<uint32_t>(in->imm);
      return std::nullopt;
    case O::ADDU: case O::DADDU: case O::OR: {
      const auto s = operand(in->rs);
      if (!s) return std::nullopt;
      const auto t = operand(in->rt);
      if (!t) return std::nullopt;
      return in->opcode == O::OR ? (*s | *t) : *s + *t;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

int writtenGpr(const Instruction& in) {
  using O = Opcode;
  switch (in.opcode) {
    case O::LUI: case O::ADDIU: case O::DADDIU: case O::ORI: case O::ANDI: case O::XORI: case O::SLTI:
    case O::SLTIU: case O::ADDI: case O::DADDI: case O::LB: case O::LBU: case O::LH: case O::LHU: case O::LW:
    case O::LWU: case O::LD: case O::LWL: case O::LWR: case O::LDL: case O::LDR: case O::LQ: case O::MFC0:
    case O::MFC1: case O::CFC1: case O::QMFC2: case O::CFC2:
      return in.rt;
    case O::JAL: case O::BLTZAL: case O::BGEZAL: case O::BLTZALL: case O::BGEZALL:
      return 31;
    case O::JALR:
      return in.rd;
    default:
      break;
  }
  if (in.has(kFlagBranch) || in.has(kFlagJump) || in.isStore() || in.opcode == O::JR) return -1;
  if (in.opcode == O::MULT || in.opcode == O::MULTU || in.opcode == O::MADD || in.opcode == O::MADDU ||
      in.opcode == O::MULT1 || in.opcode == O::MULTU1 || in.opcode == O::MADD1 || in.opcode == O::MADDU1) {
    return in.rd;
  }
  if (in.has(kFlagCop1) || in.has(kFlagCop2) || in.has(kFlagCop0)) return -1;
  if (in.opcode == O::DIV || in.opcode == O::DIVU || in.opcode == O::DIV1 || in.opcode == O::DIVU1 ||
      in.opcode == O::MTHI || in.opcode == O::MTLO || in.opcode == O::MTHI1 || in.opcode == O::MTLO1 ||
      in.opcode == O::MTSA || in.opcode == O::MTSAB || in.opcode == O::MTSAH || in.opcode == O::SYNC ||
      in.opcode == O::CACHE || in.opcode == O::PREF || in.opcode == O::SYSCALL || in.opcode == O::BREAK ||
      (in.has(kFlagMayTrap) && in.opcode != O::ADD && in.opcode != O::SUB && in.opcode != O::DADD &&
       in.opcode != O::DSUB)) {
    return -1;
  }
  // The remaining R-type integer and MMI instructions write rd.
  return in.rd;
}

const Instruction* lastWriterBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest, uint32_t& at) {
  if (reg == 0) return nullptr;
  for (int n = 0; n < kConstantSearchWindow && before >= lowest + 4; ++n) {
    before -= 4;
    const Instruction* in = code.at(before);
    if (!in) return nullptr;
    if (writtenGpr(*in) == reg) {
      at = before;
      return in;
    }
  }
  return nullptr;
}

std::optional<uint32_t> constantBuiltBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest) {
  return constantOf(code, reg, before, lowest, 0);
}

std::optional<uint32_t> constantStoredBefore(const CodeMap& code, int base, int32_t offset, uint32_t before,
                                             uint32_t lowest) {
  for (int n = 0; n < kConstantSearchWindow && before >= lowest + 4; ++n) {
    before -= 4;
    const Instruction* in = code.at(before);
    if (!in) return std::nullopt;
    if (in->opcode == Opcode::SW && in->rs == base && in->imm == offset) {
      return constantBuiltBefore(code, in->rt, before, lowest);
    }
    if (writtenGpr(*in) == base) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace eegen
