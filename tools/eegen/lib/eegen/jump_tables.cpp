/*
 * Recovers the code addresses a register jump can reach, either from a configured hint or by
 * walking back from the jump through its load, its address sum, and the constant base and scaled
 * index that were added. The table's words are then read from the ELF and reduced to a sorted list
 * of distinct addresses inside the caller's range. A hint for the jump is looked up first and ends
 * the search.
 */
#include "eegen/jump_tables.h"

#include <algorithm>

#include "eegen/code_constants.h"

namespace eegen {
namespace {

// The bound N of an `sltiu k, reg, N` before `before`, if there is one.
std::optional<uint32_t> boundOf(const CodeMap& code, int reg, uint32_t before, uint32_t lowest) {
  for (int n = 0; n < kConstantSearchWindow && before >= lowest + 4; ++n) {
    before -= 4;
    const Instruction* in = code.at(before);
    if (!in) return std::nullopt;
    // A compare of i against 8 lets indices 0 to 7 through, so the constant itself is the entry
    // count.
    if (in->opcode == Opcode::SLTIU && in->rs == reg && in->imm > 0) return static_cast<uint32_t>(in->imm) & 0xFFFFu;
    // Once the register is rewritten here, an earlier compare would have tested a different value.
    if (writtenGpr(*in) == reg) return std::nullopt;
  }
  return std::nullopt;
}

void readTargets(const ElfImage& elf, const CodeMap& code, JumpTable& t, uint32_t lowest, uint32_t limit,
                 bool stopAtFirstStranger) {
  std::vector<uint32_t> targets;
  uint32_t read = 0;
  for (uint32_t i = 0; i < t.count; ++i) {
    uint32_t w = 0;
    const bool inCode = elf.readWord(t.table + 4 * i, w) && code.contains(w) && w >= lowest && w < limit;
    if (!inCode) {
      // Without a known count the first word that is not an accepted address marks the table's
      // end; with one, the word is skipped but still counted.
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
    t.bounded = true;
    readTargets(elf, code, t, lowest, limit, false);
    // A hinted table is returned even when none of its words is accepted.
    return t;
  }

  uint32_t loadAt = 0;
  const Instruction* load = lastWriterBefore(code, jr->rs, jump, lowest, loadAt);
  if (!load || load->opcode != Opcode::LW) return std::nullopt;
  uint32_t sumAt = 0;
  const Instruction* sum = lastWriterBefore(code, load->rs, loadAt, lowest, sumAt);
  if (!sum || (sum->opcode != Opcode::ADDU && sum->opcode != Opcode::DADDU)) return std::nullopt;

  // One operand is the table's base, the other the index scaled by 4.
  for (int side = 0; side < 2; ++side) {
    const int baseReg = side == 0 ? sum->rs : sum->rt;
    const int indexReg = side == 0 ? sum->rt : sum->rs;
    const std::optional<uint32_t> base = constantBuiltBefore(code, baseReg, sumAt, lowest);
    if (!base) continue;
    uint32_t shiftAt = 0;
    const Instruction* shift = lastWriterBefore(code, indexReg, sumAt, lowest, shiftAt);
    if (!shift || shift->opcode != Opcode::SLL || shift->sa != 2) continue;
    JumpTable t;
    t.jump = jump;
    // The load offset may be negative: base 0x00350000 with offset -0x7FF0 gives 0x00348010
    // through unsigned wraparound.
    t.table = *base + static_cast<uint32_t>(load->imm);
    const std::optional<uint32_t> bound = boundOf(code, shift->rt, shiftAt, lowest);
    t.count = bound ? *bound : kMaxJumpTableEntries;
    t.bounded = bound.has_value();
    readTargets(elf, code, t, lowest, limit, !bound);
    if (t.targets.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

}  // namespace eegen
