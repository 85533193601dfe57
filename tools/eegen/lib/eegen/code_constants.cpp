/*
 * Finds register values by reading decoded instructions backwards; nothing is executed. A StepBack
 * function decides which instruction comes earlier, either plain address order or the paths that
 * FunctionPaths marks. lastWriterBefore walks with it, asking writtenGpr about each word, and
 * constantOf repeats that walk for the operands of the writer it finds. A break in the chain gives
 * an empty result, not a partial value.
 */
#include "eegen/code_constants.h"

#include <algorithm>

#include "eegen/control_flow.h"

namespace eegen {
namespace {

// Bounds the recursion, which can split in two at every ADDU or OR. Depths 0 to 6 are evaluated,
// so a chain may hold seven writers.
constexpr int kMaxDepth = 6;

std::optional<uint32_t> constantOf(const CodeMap& code, int reg, uint32_t before, const StepBack& step, int depth) {
  if (reg == 0) return 0u;
  if (depth > kMaxDepth) return std::nullopt;
  uint32_t at = 0;
  const Instruction* in = lastWriterBefore(code, reg, before, step, at);
  if (!in) return std::nullopt;
  // The operand search starts at the writer, not at the point of use: in addiu a0, a0, 4 the
  // source is the a0 from before that instruction.
  auto operand = [&](int r) { return constantOf(code, r, at, step, depth + 1); };
  using O = Opcode;
  switch (in->opcode) {
    case O::LUI: return static_cast<uint32_t>(in->imm) << 16;
    case O::ADDIU: case O::DADDIU:
      // The sum wraps modulo 2^32, so a negative immediate subtracts: LUI 0x12 and then ADDIU
      // -0x10 give 0x120000 - 0x10 = 0x11FFF0.
      if (auto v = operand(in->rs)) return *v + static_cast<uint32_t>(in->imm);
      return std::nullopt;
    case O::ORI:
      if (auto v = operand(in->rs)) return *v | static_cast<uint32_t>(in->imm);
      return std::nullopt;
    case O::ADDU: case O::DADDU: case O::OR: {
      // Moves need no case of their own, because r0 evaluates to 0 and leaves the other operand
      // unchanged.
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

// The order of the tests matters. Coprocessor moves into rt and linking calls are answered first,
// since the flag tests below would report them as writing nothing. An opcode that no test names
// falls through to rd, so a new one that writes no register has to be excluded here.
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
  // A result of 0 (rd is r0) matches no search, as lastWriterBefore turns r0 away.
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

StepBack stepBackInOrder(uint32_t lowest) {
  return [lowest](uint32_t a) -> std::optional<uint32_t> {
    if (a < lowest + 4) return std::nullopt;
    return a - 4;
  };
}

// Walks forward from start with a work list, marking reached words and noting the source of each
// jump. Clamping end to at least start keeps the size of reached_ from wrapping below zero.
FunctionPaths::FunctionPaths(const CodeMap& code, uint32_t start, uint32_t end)
    : code_(code), start_(start), end_(std::max(start, end)), reached_((end_ - start_) / 4) {
  std::vector<uint32_t> work{start_};
  auto inside = [&](uint32_t a) { return a >= start_ && a < end_; };
  while (!work.empty()) {
    const uint32_t a = work.back();
    work.pop_back();
    // Expanding a word only once ends the walk on loops and records each branch once per target.
    if (!inside(a) || reached_[(a - start_) / 4]) continue;
    reached_[(a - start_) / 4] = 1;
    const Instruction* in = code_.at(a);
    if (!in || !in->valid()) continue;
    if (!in->has(kFlagDelaySlot)) {
      if (in->opcode != Opcode::ERET) work.push_back(a + 4);
      continue;
    }
    // The slot is marked but not queued, because the branch decides where control goes after it.
    if (inside(a + 4)) reached_[(a + 4 - start_) / 4] = 1;
    // A call's target is not recorded as a path; the walk treats the call as returning behind its
    // delay slot.
    const bool call = in->opcode == Opcode::JAL || in->opcode == Opcode::JALR || isLinkingBranch(*in);
    const bool jumps = in->opcode == Opcode::J || (in->has(kFlagBranch) && !call && !branchNeverTaken(*in));
    if (jumps && inside(in->target)) {
      branchesTo_[in->target].push_back(a);
      work.push_back(in->target);
    }
    if (!endsStraightLine(*in)) work.push_back(a + 8);
  }
}

// When a - 4 is a delay slot, the branch at a - 8 decides. After a J at 0x200, the slot 0x204 is
// reached, yet 0x208 is not fallen into.
bool FunctionPaths::fallsInto(uint32_t a) const {
  if (!reached(a - 4)) return false;
  const Instruction* prev = code_.at(a - 4);
  if (prev && prev->opcode == Opcode::ERET) return false;
  const Instruction* branch = reached(a - 8) ? code_.at(a - 8) : nullptr;
  if (branch && branch->valid() && branch->has(kFlagDelaySlot)) return !endsStraightLine(*branch);
  return true;
}

// Ways in are counted, not distinct predecessors. A conditional branch at 0x100 to 0x108 enters
// 0x108 both by falling through and by jumping, so the answer is empty although both come from
// 0x104.
std::optional<uint32_t> FunctionPaths::before(uint32_t a) const {
  if (!reached(a)) return std::nullopt;
  // A delay slot runs right after its branch.
  if (reached(a - 4)) {
    const Instruction* prev = code_.at(a - 4);
    if (prev && prev->valid() && prev->has(kFlagDelaySlot)) return a - 4;
  }
  std::optional<uint32_t> from;
  int ways = 0;
  if (fallsInto(a)) {
    from = a - 4;
    ++ways;
  }
  if (auto it = branchesTo_.find(a); it != branchesTo_.end()) {
    for (uint32_t b : it->second) {
      from = b + 4;  // the branch's delay slot ran last
      ++ways;
    }
  }
  if (ways != 1) return std::nullopt;
  return from;
}

// The instruction at `before` itself is not examined, and `at` is set only on success.
const Instruction* lastWriterBefore(const CodeMap& code, int reg, uint32_t before, const StepBack& step, uint32_t& at) {
  if (reg == 0) return nullptr;
  uint32_t a = before;
  for (int n = 0; n < kConstantSearchWindow; ++n) {
    const std::optional<uint32_t> p = step(a);
    if (!p) return nullptr;
    a = *p;
    const Instruction* in = code.at(a);
    if (!in) return nullptr;
    if (writtenGpr(*in) == reg) {
      at = a;
      return in;
    }
  }
  return nullptr;
}

const Instruction* lastWriterBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest, uint32_t& at) {
  return lastWriterBefore(code, reg, before, stepBackInOrder(lowest), at);
}

std::optional<uint32_t> constantBuiltBefore(const CodeMap& code, int reg, uint32_t before, const StepBack& step) {
  return constantOf(code, reg, before, step, 0);
}

std::optional<uint32_t> constantBuiltBefore(const CodeMap& code, int reg, uint32_t before, uint32_t lowest) {
  return constantOf(code, reg, before, stepBackInOrder(lowest), 0);
}

// Stores are matched by base register number and exact offset.
std::optional<uint32_t> constantStoredBefore(const CodeMap& code, int base, int32_t offset, uint32_t before,
                                             const StepBack& step) {
  uint32_t a = before;
  for (int n = 0; n < kConstantSearchWindow; ++n) {
    const std::optional<uint32_t> p = step(a);
    if (!p) return std::nullopt;
    a = *p;
    const Instruction* in = code.at(a);
    if (!in) return std::nullopt;
    if (in->opcode == Opcode::SW && in->rs == base && in->imm == offset) {
      // The stored register is evaluated as of the store, so later writes to it do not matter.
      return constantBuiltBefore(code, in->rt, a, step);
    }
    // Before this write the same offset(base) could name a different address, so an older store
    // proves nothing.
    if (writtenGpr(*in) == base) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace eegen
