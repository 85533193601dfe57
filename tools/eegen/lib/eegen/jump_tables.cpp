#include "eegen/jump_tables.h"

#include <algorithm>

namespace eegen {
namespace {

constexpr int kSearchWindow = 40;  // instructions looked at before the JR

// The general register an instruction writes (rd of the R-type integer and
// multimedia forms, rt of the immediate forms and loads, the link register
// of calls); -1 for instructions that write none.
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

struct Scan {
  const CodeMap& code;
  uint32_t lowest;

  // The last instruction before `before` that writes `reg`, within the window.
  const Instruction* writerOf(int reg, uint32_t before, uint32_t& at) const {
    if (reg == 0) return nullptr;
    for (int n = 0; n < kSearchWindow && before >= lowest + 4; ++n) {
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

  // The value `reg` holds at `before`, when straight code builds it from
  // constants.
  std::optional<uint32_t> constantOf(int reg, uint32_t before, int depth = 0) const {
    if (reg == 0) return 0u;
    if (depth > 6) return std::nullopt;
    uint32_t at = 0;
    const Instruction* in = writerOf(reg, before, at);
    if (!in) return std::nullopt;
    using O = Opcode;
    switch (in->opcode) {
      case O::LUI: return static_cast<uint32_t>(in->imm) << 16;
      case O::ADDIU: case O::DADDIU:
        if (auto v = constantOf(in->rs, at, depth + 1)) return *v + static_cast<uint32_t>(in->imm);
        return std::nullopt;
      case O::ORI:
        if (auto v = constantOf(in->rs, at, depth + 1)) return *v | static_cast<uint32_t>(in->imm);
        return std::nullopt;
      case O::ADDU: case O::DADDU: case O::OR:
        if (in->rt == 0) return constantOf(in->rs, at, depth + 1);
        if (in->rs == 0) return constantOf(in->rt, at, depth + 1);
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // The bound N of an `sltiu k, reg, N` before `before`, if there is one.
  std::optional<uint32_t> boundOf(int reg, uint32_t before) const {
    for (int n = 0; n < kSearchWindow && before >= lowest + 4; ++n) {
      before -= 4;
      const Instruction* in = code.at(before);
      if (!in) return std::nullopt;
      if (in->opcode == Opcode::SLTIU && in->rs == reg && in->imm > 0) return static_cast<uint32_t>(in->imm) & 0xFFFFu;
      if (writtenGpr(*in) == reg) return std::nullopt;
    }
    return std::nullopt;
  }
};

void readTargets(const ElfImage& elf, const CodeMap& code, JumpTable& t, uint32_t lowest, uint32_t limit,
                 bool stopAtFirstStranger) {
  std::vector<uint32_t> targets;
  uint32_t read = 0;
  for (uint32_t i = 0; i < t.count; ++i) {
    uint32_t w = 0;
    const bool inCode = elf.readWord(t.table + 4 * i, w) && code.contains(w) && w >= lowest && w < limit;
    if (!inCode) {
      if (stopAtFirstStranger) break;
      ++read;
      continue;
    }
    targets.push_back(w);
    ++read;
  }
  t.count = read;
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  t.targets = std::move(targets);
}

}  // namespace

std::optional<uint32_t> constantBuiltBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest) {
  return Scan{code, lowest}.constantOf(reg, before);
}

std::optional<JumpTable> resolveJumpTable(const ElfImage& elf, const CodeMap& code, uint32_t jump, uint32_t lowest,
                                          uint32_t limit, const std::vector<JumpTableHint>& hints) {
  const Instruction* jr = code.at(jump);
  if (!jr || jr->opcode != Opcode::JR || jr->rs == 31) return std::nullopt;
  for (const JumpTableHint& h : hints) {
    if (h.jump != jump) continue;
    JumpTable t;
    t.jump = jump;
    t.table = h.table;
    t.count = h.count;
    t.fromConfig = true;
    readTargets(elf, code, t, lowest, limit, false);
    return t;
  }

  const Scan scan{code, lowest};
  uint32_t loadAt = 0;
  const Instruction* load = scan.writerOf(jr->rs, jump, loadAt);
  if (!load || load->opcode != Opcode::LW) return std::nullopt;
  uint32_t sumAt = 0;
  const Instruction* sum = scan.writerOf(load->rs, loadAt, sumAt);
  if (!sum || (sum->opcode != Opcode::ADDU && sum->opcode != Opcode::DADDU)) return std::nullopt;

  // One operand is the table's base, the other the index scaled by 4.
  for (int side = 0; side < 2; ++side) {
    const int baseReg = side == 0 ? sum->rs : sum->rt;
    const int indexReg = side == 0 ? sum->rt : sum->rs;
    const std::optional<uint32_t> base = scan.constantOf(baseReg, sumAt);
    if (!base) continue;
    uint32_t shiftAt = 0;
    const Instruction* shift = scan.writerOf(indexReg, sumAt, shiftAt);
    if (!shift || shift->opcode != Opcode::SLL || shift->sa != 2) continue;
    JumpTable t;
    t.jump = jump;
    t.table = *base + static_cast<uint32_t>(load->imm);
    const std::optional<uint32_t> bound = scan.boundOf(shift->rt, shiftAt);
    t.count = bound ? *bound : kMaxJumpTableEntries;
    readTargets(elf, code, t, lowest, limit, !bound);
    if (t.targets.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

}  // namespace eegen
