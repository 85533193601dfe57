#include "eegen/code_pointers.h"

#include <unordered_map>

#include "eegen/code_constants.h"
#include "eegen/control_flow.h"
#include "eegen/guest_program.h"

namespace eegen {
namespace {

constexpr int kV1 = 3, kA0 = 4, kA1 = 5, kSp = 29;
// Registers a called function leaves as it found them: s0-s7, gp, sp, fp.
constexpr uint32_t kCalleeSaved = 0xFFu << 16 | 1u << 28 | 1u << 29 | 1u << 30;
// How many instructions one LUI's value is followed through, over all paths.
constexpr int kFollowBudget = 4096;

// The kernel's calls that run a guest function later, by system call number.
struct KernelEntryCall {
  const char* handler;
  int32_t numbers[4];
  KernelEntryArgument how;
};
constexpr KernelEntryCall kKernelEntryCalls[] = {
    {"ps2_syscalls::AddIntcHandler", {0x10}, KernelEntryArgument::kA1},
    {"ps2_syscalls::AddDmacHandler", {0x12}, KernelEntryArgument::kA1},
    {"ps2_syscalls::SetAlarm", {0x18, 0xFC, -0x1E, -0xFD}, KernelEntryArgument::kA1},
    {"ps2_syscalls::CreateThread", {0x20}, KernelEntryArgument::kThreadParamEntry},
    {"ps2_syscalls::SetSyscall", {0x74}, KernelEntryArgument::kA1},
};

uint32_t bit(int reg) { return reg > 0 && reg < 32 ? 1u << reg : 0u; }

// Whether `hi` (a LUI's value) plus some 16-bit low half, added
// sign-extended or or-ed in, can be a code address.
bool upperHalfReachesCode(const CodeMap& code, uint32_t hi) {
  const uint64_t low = hi >= 0x8000u ? hi - 0x8000u : 0u;
  const uint64_t high = uint64_t{hi} + 0xFFFFu;
  for (const CodeRange& r : code.ranges()) {
    if (r.start <= high && r.end > low) return true;
  }
  return false;
}

// Follows the value of one LUI along the control flow after it.
class LuiFollower {
 public:
  LuiFollower(const CodeMap& code, uint32_t hi, std::vector<CodePointer>& out) : code_(code), hi_(hi), out_(out) {}

  void start(uint32_t lui, int reg) {
    const uint32_t regs = bit(reg);
    // A LUI in a delay slot: the value goes on along its branch's paths.
    const Instruction* before = lui >= 4 ? code_.at(lui - 4) : nullptr;
    if (before && before->valid() && before->has(kFlagDelaySlot)) {
      successorsOfBranch(*before, regs);
    } else {
      push(lui + 4, regs);
    }
    while (!work_.empty() && budget_ > 0) {
      const auto [a, r] = work_.back();
      work_.pop_back();
      step(a, r);
    }
  }

 private:
  void push(uint32_t a, uint32_t regs) {
    if (regs == 0 || !code_.contains(a)) return;
    uint32_t& seen = seen_[a];
    if ((regs & ~seen) == 0) return;
    seen |= regs;
    work_.push_back({a, regs});
  }

  void found(uint32_t value, uint32_t at) {
    if (code_.contains(value)) out_.push_back({value, kStartCodePointer, at});
  }

  // What the instruction does with the registers that hold the upper half:
  // a completed address is reported; the set after it is returned.
  uint32_t apply(const Instruction& in, uint32_t regs) {
    --budget_;
    using O = Opcode;
    const bool s = (regs & bit(in.rs)) != 0, t = (regs & bit(in.rt)) != 0;
    bool copies = false;
    switch (in.opcode) {
      case O::ADDIU: case O::DADDIU:
        if (s) found(hi_ + static_cast<uint32_t>(in.imm), in.address);
        break;
      case O::ORI:
        if (s) found(hi_ | static_cast<uint32_t>(in.imm), in.address);
        break;
      case O::ADDU: case O::DADDU: case O::OR:
        if (s != t) {
          const int other = s ? in.rt : in.rs;
          if (other == 0) {
            copies = true;
          } else if (auto low = constantBuiltBefore(code_, other, in.address, rangeStart(in.address))) {
            found(in.opcode == O::OR ? (hi_ | *low) : hi_ + *low, in.address);
          }
        }
        break;
      default:
        break;
    }
    const int w = writtenGpr(in);
    if (w > 0) regs = copies ? regs | bit(w) : regs & ~bit(w);
    return regs;
  }

  uint32_t rangeStart(uint32_t a) const {
    for (const CodeRange& r : code_.ranges()) {
      if (a >= r.start && a < r.end) return r.start;
    }
    return a;
  }

  void step(uint32_t a, uint32_t regs) {
    const Instruction* in = code_.at(a);
    if (!in || !in->valid()) return;
    if (!in->has(kFlagDelaySlot)) {
      regs = apply(*in, regs);
      if (in->opcode == Opcode::ERET) return;
      if (in->opcode == Opcode::SYSCALL) regs &= kCalleeSaved;
      push(a + 4, regs);
      return;
    }
    const Instruction* slot = code_.at(a + 4);
    if (!slot || !slot->valid()) return;
    regs = apply(*slot, apply(*in, regs));
    successorsOfBranch(*in, regs);
  }

  // Where the value goes on after a branch or jump and its delay slot.
  void successorsOfBranch(const Instruction& in, uint32_t regs) {
    const uint32_t after = in.address + 8;
    if (in.opcode == Opcode::JR) return;
    if (in.opcode == Opcode::J) return push(in.target, regs);
    if (in.opcode == Opcode::JAL || in.opcode == Opcode::JALR || isLinkingBranch(in)) {
      return push(after, regs & kCalleeSaved);
    }
    if (!in.has(kFlagBranch)) return;
    if (!branchNeverTaken(in)) push(in.target, regs);
    if (!branchAlwaysTaken(in)) push(after, regs);
  }

  const CodeMap& code_;
  uint32_t hi_;
  std::vector<CodePointer>& out_;
  std::vector<std::pair<uint32_t, uint32_t>> work_;
  std::unordered_map<uint32_t, uint32_t> seen_;
  int budget_ = kFollowBudget;
};

// k when the instruction sets its register to sp + k (a move is k = 0).
std::optional<int32_t> stackOffset(const Instruction& in) {
  using O = Opcode;
  if ((in.opcode == O::ADDIU || in.opcode == O::DADDIU) && in.rs == kSp) return in.imm;
  const bool move = in.opcode == O::ADDU || in.opcode == O::DADDU || in.opcode == O::OR;
  if (move && ((in.rs == kSp && in.rt == 0) || (in.rs == 0 && in.rt == kSp))) return 0;
  return std::nullopt;
}

// The guest function handed over at a kernel call whose argument registers
// hold their values at `site`.
std::optional<uint32_t> kernelEntryAt(const ElfImage& elf, const CodeMap& code, KernelEntryArgument how, uint32_t site,
                                      const StepBack& step) {
  if (how == KernelEntryArgument::kA1) return constantBuiltBefore(code, kA1, site, step);
  // The parameter block: on the stack (a0 = sp + k, word 1 stored before the
  // call) or in data (a0 a constant).
  uint32_t at = 0;
  const Instruction* w = lastWriterBefore(code, kA0, site, step, at);
  if (auto offset = w ? stackOffset(*w) : std::nullopt) return constantStoredBefore(code, kSp, *offset + 4, site, step);
  if (auto block = constantBuiltBefore(code, kA0, site, step)) {
    uint32_t entry = 0;
    if (elf.readWord(*block + 4, entry)) return entry;
  }
  return std::nullopt;
}

}  // namespace

std::optional<KernelEntryArgument> KernelCalls::forSyscall(int32_t number) {
  for (const KernelEntryCall& c : kKernelEntryCalls) {
    for (int32_t n : c.numbers) {
      if (n != 0 && n == number) return c.how;
    }
  }
  return std::nullopt;
}

std::optional<KernelEntryArgument> KernelCalls::forHandler(std::string_view handler) {
  for (const KernelEntryCall& c : kKernelEntryCalls) {
    if (handler == c.handler) return c.how;
  }
  return std::nullopt;
}

std::optional<KernelEntryArgument> KernelCalls::forCallTarget(uint32_t address) const {
  auto it = functions_.find(address);
  if (it == functions_.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> syscallStubNumber(const CodeMap& code, uint32_t start) {
  for (uint32_t a = start; a < start + 16; a += 4) {
    const Instruction* in = code.at(a);
    if (!in || !in->valid()) return std::nullopt;
    if (in->opcode == Opcode::SYSCALL) {
      if (auto v = constantBuiltBefore(code, kV1, a, start)) return static_cast<int32_t>(*v);
      return std::nullopt;
    }
    if (in->has(kFlagDelaySlot)) return std::nullopt;
  }
  return std::nullopt;
}

std::vector<CodePointer> dataWordPointers(const ElfImage& elf, const CodeMap& code) {
  std::vector<CodePointer> out;
  for (const ElfSegment& s : elf.segments()) {
    for (uint32_t off = (4 - (s.vaddr & 3u)) & 3u; off + 4 <= s.fileSize; off += 4) {
      const uint32_t a = s.vaddr + off;
      if (code.contains(a)) continue;
      uint32_t w = 0;
      if (elf.readWord(a, w) && code.contains(w)) out.push_back({w, kStartDataWord, a});
    }
  }
  return out;
}

void collectCodePointers(const CodeMap& code, uint32_t lui, std::vector<CodePointer>& out) {
  const Instruction* in = code.at(lui);
  if (!in || in->opcode != Opcode::LUI || in->rt == 0) return;
  const uint32_t hi = static_cast<uint32_t>(in->imm) << 16;
  if (!upperHalfReachesCode(code, hi)) return;
  LuiFollower(code, hi, out).start(lui, in->rt);
}

void collectKernelEntries(const ElfImage& elf, const CodeMap& code, const KernelCalls& kernel, uint32_t start,
                          uint32_t end, std::vector<CodePointer>& out) {
  std::optional<FunctionPaths> paths;  // made at the first kernel call
  for (uint32_t a = start; a < end; a += 4) {
    const Instruction* in = code.at(a);
    if (!in || !in->valid()) continue;
    std::optional<KernelEntryArgument> how;
    uint32_t site = a + 8;  // the arguments as the callee sees them, after the delay slot
    if (in->opcode == Opcode::JAL || in->opcode == Opcode::J) {
      how = kernel.forCallTarget(in->target);
    } else if (in->opcode == Opcode::SYSCALL) {
      site = a;
      if (auto n = constantBuiltBefore(code, kV1, a, start)) how = KernelCalls::forSyscall(static_cast<int32_t>(*n));
    }
    if (!how) continue;
    if (!paths) paths.emplace(code, start, end);
    // A call's delay slot is what runs last before the callee.
    const StepBack step = [&](uint32_t x) -> std::optional<uint32_t> {
      if (x == site && site == a + 8) return a + 4;
      return paths->before(x);
    };
    if (auto entry = kernelEntryAt(elf, code, *how, site, step); entry && code.contains(*entry)) {
      out.push_back({*entry, kStartKernelEntry, a});
    }
  }
}

}  // namespace eegen
