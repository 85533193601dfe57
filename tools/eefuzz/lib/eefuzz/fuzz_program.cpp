/*
 * Writes random R5900 assembly for fuzzing, and a fixed program that spells out instruction forms.
 * The random writer deals the chosen group's catalogue entries into one long shuffled sequence,
 * mixes in entries of other groups, and cuts the sequence into functions of random length. Each
 * entry becomes text through its shape, with operands from a small per-function register set so
 * that instructions depend on one another. All choices draw on one seeded source, so adding,
 * removing or reordering a draw changes every program that follows from a seed.
 */
#include "eefuzz/fuzz_program.h"

#include <cstdio>

#include "eefuzz/random_source.h"
#include "eegen/r5900_decoder.h"

namespace eefuzz {
namespace {

using eegen::Opcode;

std::string reg(unsigned n) { return "$" + std::to_string(n & 31); }
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}
std::string mnemonic(Opcode op) { return std::string(eegen::opcodeInfo(op).spelling); }

// The registers one function works with.
class Registers {
 public:
  explicit Registers(RandomSource& r) : r_(r) {
    // The five draws may repeat a register, so the set can hold fewer distinct ones. Register 0
    // joins it in about a third of the functions.
    for (int i = 0; i < 5; ++i) hot_.push_back(1 + r_.below(31));
    if (r_.chance(30)) hot_.push_back(0);
  }
  // About 70 in 100 picks come from the hot set, 8 are register 0, and 22 range over all 32
  // registers.
  unsigned any() {
    const uint32_t roll = r_.below(100);
    if (roll < 70) return r_.pick(hot_);
    if (roll < 78) return 0;
    return r_.below(32);
  }
  // A zero is replaced by a fresh draw from 1 to 31 rather than by drawing again, so there is no
  // loop.
  unsigned nonZero() {
    const unsigned n = any();
    return n != 0 ? n : 1 + r_.below(31);
  }

 private:
  RandomSource& r_;
  std::vector<unsigned> hot_;
};

struct Operands {
  unsigned rd, rs, rt;
};

// Makes operands coincide on purpose: in 100 draws about 12 have rd = rs, 12 rs = rt, 8 rd = rt
// and 4 all three equal. The other 64 stay as drawn, though they may still match by chance.
Operands operands(RandomSource& r, Registers& regs) {
  Operands o{regs.any(), regs.any(), regs.any()};
  const uint32_t roll = r.below(100);
  if (roll < 12) {
    o.rd = o.rs;
  } else if (roll < 24) {
    o.rs = o.rt;
  } else if (roll < 32) {
    o.rd = o.rt;
  } else if (roll < 36) {
    o.rs = o.rt = o.rd;
  }
  return o;
}

int memoryWidth(Opcode op) { return eegen::opcodeInfo(op).memoryWidth; }

// One instruction (two for a load or store: the base register is pointed at
// a data window first) appended to `out`.
void writeInstruction(const CatalogueEntry& e, RandomSource& r, Registers& regs, std::vector<std::string>& out,
                      std::array<uint32_t, eegen::kOpcodeCount>& written) {
  const std::string m = mnemonic(e.op);
  // Drawn for every shape, including those that use only one or two of the three registers.
  const Operands o = operands(r, regs);
  const std::string d = reg(o.rd), s = reg(o.rs), t = reg(o.rt);
  ++written[static_cast<size_t>(e.op)];
  switch (e.shape) {
    case Shape::kRdRsRt: out.push_back(m + " " + d + ", " + s + ", " + t); break;
    case Shape::kRdRtRs: out.push_back(m + " " + d + ", " + t + ", " + s); break;
    case Shape::kRdRtSa: out.push_back(m + " " + d + ", " + t + ", " + std::to_string(r.shiftAmount())); break;
    case Shape::kRtRsImm: out.push_back(m + " " + t + ", " + s + ", " + std::to_string(r.simm16())); break;
    case Shape::kRtRsUimm: out.push_back(m + " " + t + ", " + s + ", " + hex(r.uimm16())); break;
    case Shape::kRtUimm: out.push_back(m + " " + t + ", " + hex(r.uimm16())); break;
    case Shape::kRdRs: out.push_back(m + " " + d + ", " + s); break;
    case Shape::kRdRt: out.push_back(m + " " + d + ", " + t); break;
    case Shape::kRd: out.push_back(m + " " + d); break;
    case Shape::kRs: out.push_back(m + " " + s); break;
    case Shape::kMulDiv:
      // The two-operand spelling is the three-operand form with rd = r0.
      if (r.chance(25)) {
        out.push_back(m + " " + s + ", " + t);
      } else {
        out.push_back(m + " " + d + ", " + s + ", " + t);
      }
      break;
    // With $0 as destination, MIPS assemblers take the bare divide instruction instead of a macro
    // with added checks.
    case Shape::kDivide: out.push_back(m + " $0, " + s + ", " + t); break;
    case Shape::kRsRt: out.push_back(m + " " + s + ", " + t); break;
    case Shape::kRsImm: out.push_back(m + " " + s + ", " + std::to_string(r.simm16())); break;
    case Shape::kMemory: {
      // The base must not be register 0, which would ignore the lui and leave the access at a low
      // address.
      const unsigned base = regs.nonZero();
      const bool scratch = r.chance(30);
      const uint32_t width = static_cast<uint32_t>(memoryWidth(e.op));
      // Picks a slot and scales it by the access width, so the access is aligned and stays inside
      // the window: width 16 and slot 3 give offset 48.
      const uint32_t offset = r.below(kWindowBytes / width) * width;
      // lui sets the upper half and clears the lower one, so a single instruction is enough only
      // for a window address whose low 16 bits are zero.
      out.push_back("lui " + reg(base) + ", " + hex((scratch ? kScratchpadWindow : kRdramWindow) >> 16));
      ++written[static_cast<size_t>(Opcode::LUI)];
      out.push_back(m + " " + t + ", " + std::to_string(offset) + "(" + reg(base) + ")");
      break;
    }
  }
}

std::string functionText(const FuzzFunction& f) {
  std::string s = "  .globl " + f.name + "\n  .type " + f.name + ", @function\n  .ent " + f.name + "\n" + f.name + ":\n";
  for (const std::string& l : f.lines) s += "  " + l + "\n";
  s += "  .end " + f.name + "\n  .size " + f.name + ", . - " + f.name + "\n\n";
  return s;
}

// noreorder keeps the assembler from moving or filling delay slots, so the line after each jump
// stays its slot. noat allows $1 as an ordinary operand, which the register draw can produce. The
// entry point just returns.
std::string prelude() {
  return "# Written by eefuzz.\n  .set noreorder\n  .set noat\n  .set nomacro\n  .text\n"
         "  .globl _start\n  .type _start, @function\n_start:\n  jr $ra\n  nop\n  .size _start, . - _start\n\n";
}

std::string functionName(size_t i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "fz_%05zu", i);
  return buf;
}

}  // namespace

FuzzProgram writeFuzzProgram(const ProgramOptions& options) {
  RandomSource r(options.seed);
  // Entries of the requested group are dealt in full and may also fill delay slots; entries of the
  // other groups serve only as filler between them.
  std::vector<const CatalogueEntry*> deck, others, slotCandidates;
  for (const CatalogueEntry& e : catalogue()) {
    if (e.group == options.group) {
      deck.push_back(&e);
      slotCandidates.push_back(&e);
    } else {
      others.push_back(&e);
    }
  }
  std::vector<const CatalogueEntry*> sequence;
  // Each round deals every entry of the group exactly once in a new order, so the number of rounds
  // is the least number of times each one is written.
  for (int round = 0; round < options.rounds; ++round) {
    std::vector<const CatalogueEntry*> hand = deck;
    r.shuffle(hand);
    // Filler is added for as long as the chance keeps coming up: at 50 percent that is one entry
    // per dealt entry on average. The percentage must stay below 100 for the loop to end.
    for (const CatalogueEntry* e : hand) {
      while (r.chance(static_cast<uint32_t>(options.gluePercent))) sequence.push_back(r.pick(others));
      sequence.push_back(e);
    }
  }

  FuzzProgram p;
  p.assembly = prelude();
  size_t next = 0;
  while (next < sequence.size()) {
    // Both bounds are included: a minimum of 4 and a maximum of 10 give a span of 7 and lengths 4
    // to 10. The maximum must not be below the minimum.
    const int span = options.maxLength - options.minLength + 1;
    const size_t length = static_cast<size_t>(options.minLength + static_cast<int>(r.below(static_cast<uint32_t>(span))));
    FuzzFunction f;
    f.name = functionName(p.functions.size());
    Registers regs(r);
    // Length counts catalogue entries, not lines, as a load or store takes two lines. The last
    // function may be shorter when the sequence runs out.
    for (size_t i = 0; i < length && next < sequence.size(); ++i) {
      writeInstruction(*sequence[next++], r, regs, f.lines, p.written);
    }
    f.lines.push_back("jr $31");
    ++p.written[static_cast<size_t>(Opcode::JR)];
    // The return needs a line for its delay slot; about half the functions put an entry of the
    // tested group there, the others a nop.
    if (r.chance(50)) {
      std::vector<std::string> slot;
      writeInstruction(*r.pick(slotCandidates), r, regs, slot, p.written);
      f.lines.push_back(slot.front());
    } else {
      f.lines.push_back("nop");
    }
    p.assembly += functionText(f);
    // Moved only after its text has been made. The list's size also numbers the next function, so
    // a name's number is its index here.
    p.functions.push_back(std::move(f));
  }
  return p;
}

// No randomness here: one function holds fixed spellings of every shape except memory accesses,
// with distinct registers for distinct roles so that a swapped operand is visible in the encoding.
FuzzProgram writeFormsProgram() {
  FuzzProgram p;
  p.assembly = prelude();
  FuzzFunction f;
  f.name = "forms";
  auto add = [&](Opcode op, const std::string& operandsText) {
    f.lines.push_back(mnemonic(op) + " " + operandsText);
    ++p.written[static_cast<size_t>(op)];
  };
  for (const CatalogueEntry& e : catalogue()) {
    switch (e.shape) {
      // The second form writes to register 0, whose value must stay zero.
      case Shape::kRdRsRt: add(e.op, "$3, $4, $5"); add(e.op, "$0, $4, $5"); break;
      case Shape::kRdRtRs: add(e.op, "$3, $5, $4"); break;
      // Shift amounts 0 and 31 are the two ends of the five-bit field.
      case Shape::kRdRtSa: add(e.op, "$3, $5, 0"); add(e.op, "$3, $5, 31"); break;
      // The two ends of the signed 16-bit immediate; the unsigned shape below uses 0xFFFF, its
      // largest value.
      case Shape::kRtRsImm: add(e.op, "$3, $4, -32768"); add(e.op, "$3, $4, 32767"); break;
      case Shape::kRtRsUimm: add(e.op, "$3, $4, 0xFFFF"); break;
      case Shape::kRtUimm: add(e.op, "$3, 0x8000"); break;
      case Shape::kRdRs: add(e.op, "$3, $4"); break;
      case Shape::kRdRt: add(e.op, "$3, $5"); break;
      case Shape::kRd: add(e.op, "$3"); break;
      case Shape::kRs: add(e.op, "$4"); break;
      case Shape::kMulDiv: add(e.op, "$3, $4, $5"); add(e.op, "$4, $5"); break;
      case Shape::kDivide: add(e.op, "$0, $4, $5"); break;
      case Shape::kRsRt: add(e.op, "$4, $5"); break;
      case Shape::kRsImm: add(e.op, "$4, 5"); add(e.op, "$4, -1"); break;
      case Shape::kMemory: break;  // not part of this group of instructions
    }
  }
  f.lines.push_back("jr $31");
  f.lines.push_back("nop");
  p.assembly += functionText(f);
  p.functions.push_back(std::move(f));
  return p;
}

}  // namespace eefuzz
