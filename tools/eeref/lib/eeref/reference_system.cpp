// The reference rules of the system instructions: COP0 moves, DI and EI,
// ERET, the TLB writes, the conditional traps, and the loads and stores of
// the FPU and VU0 registers. Written from the instruction definitions, not
// from the generator's translations.
#include <cstring>

#include "eeref/reference_machine.h"

namespace eeref {

using eegen::Instruction;
using O = eegen::Opcode;

namespace {

constexpr uint32_t kReserved = 10, kTrap = 13;

// The writable bits of each COP0 register and whether a move keeps the
// others (bits the hardware owns) or clears them. Registers that cannot be
// written have a mask of 0.
struct Cop0Rule {
  uint32_t mask;
  bool keepOthers;
};

Cop0Rule cop0Rule(unsigned reg) {
  switch (reg) {
    case 0: return {0x3Fu, false};           // Index
    case 2: case 3: return {0x3FFFFFFFu, false};  // EntryLo0, EntryLo1
    case 4: return {0xFF800000u, true};      // Context: PTEBase
    case 5: return {0x01FFE000u, false};     // PageMask
    case 6: return {0x3Fu, false};           // Wired
    case 10: return {0xFFFFE0FFu, false};    // EntryHi: VPN2 and ASID
    case 12: return {0xFF57FFFFu, false};    // Status
    case 13: return {0x300u, true};          // Cause: software interrupts
    case 16: return {0x00073007u, true};     // Config
    case 23: return {0xFFFFFFF0u, true};     // BadPAddr
    case 9: case 11: case 14: case 24: case 25: case 28: case 29: case 30:
      return {0xFFFFFFFFu, false};           // Count, Compare, EPC, Debug, Perf, TagLo, TagHi, ErrorEPC
    default: return {0, true};               // Random, BadVAddr, PRId and the reserved numbers
  }
}

}  // namespace

// The field of a COP0 register, or `none` (which reads 0) for a number that
// has none.
uint32_t& ReferenceMachine::cop0Field(unsigned reg, uint32_t& none) {
  switch (reg & 31) {
    case 0: return s_.cop0Index;
    case 1: return s_.cop0Random;
    case 2: return s_.cop0EntryLo0;
    case 3: return s_.cop0EntryLo1;
    case 4: return s_.cop0Context;
    case 5: return s_.cop0PageMask;
    case 6: return s_.cop0Wired;
    case 8: return s_.cop0BadVAddr;
    case 9: return s_.cop0Count;
    case 10: return s_.cop0EntryHi;
    case 11: return s_.cop0Compare;
    case 12: return s_.cop0Status;
    case 13: return s_.cop0Cause;
    case 14: return s_.cop0Epc;
    case 15: return s_.cop0PrId;
    case 16: return s_.cop0Config;
    case 23: return s_.cop0BadPAddr;
    case 24: return s_.cop0Debug;
    case 25: return s_.cop0Perf;
    case 28: return s_.cop0TagLo;
    case 29: return s_.cop0TagHi;
    case 30: return s_.cop0ErrorEpc;
    default: none = 0; return none;
  }
}

bool ReferenceMachine::executeSystem(const Instruction& in, bool& ok) {
  ok = true;
  const uint64_t rs = reg(in.rs), rt = reg(in.rt);
  const int64_t srs = static_cast<int64_t>(rs), srt = static_cast<int64_t>(rt);
  const int64_t imm = in.imm;
  const uint32_t ea = static_cast<uint32_t>(rs) + static_cast<uint32_t>(in.imm);
  auto trapWhen = [&](bool c) {
    if (c) raise(kTrap);
    return true;
  };
  auto moveFrom = [&](unsigned n) {
    uint32_t none = 0;
    setReg32(in.rt, cop0Field(n, none));
    return true;
  };
  auto moveTo = [&](unsigned n) {
    uint32_t none = 0;
    uint32_t& f = cop0Field(n, none);
    const Cop0Rule r = cop0Rule(n);
    const uint32_t v = static_cast<uint32_t>(rt);
    f = r.keepOthers ? ((f & ~r.mask) | (v & r.mask)) : (v & r.mask);
    if (n == 6) s_.cop0Random = 47;
    return true;
  };
  switch (in.opcode) {
    // ---- conditional traps: doubleword compares
    case O::TGE: return trapWhen(srs >= srt);
    case O::TGEU: return trapWhen(rs >= rt);
    case O::TLT: return trapWhen(srs < srt);
    case O::TLTU: return trapWhen(rs < rt);
    case O::TEQ: return trapWhen(rs == rt);
    case O::TNE: return trapWhen(rs != rt);
    case O::TGEI: return trapWhen(srs >= imm);
    case O::TGEIU: return trapWhen(rs >= static_cast<uint64_t>(imm));
    case O::TLTI: return trapWhen(srs < imm);
    case O::TLTIU: return trapWhen(rs < static_cast<uint64_t>(imm));
    case O::TEQI: return trapWhen(srs == imm);
    case O::TNEI: return trapWhen(srs != imm);

    // ---- COP0 moves; BPC is the Debug register, PCCR the Perf register
    case O::MFC0: return moveFrom(in.rd);
    case O::MTC0: return moveTo(in.rd);
    case O::MFBPC: return moveFrom(24);
    case O::MTBPC: return moveTo(24);
    case O::MFPS: return moveFrom(25);
    case O::MTPS: return moveTo(25);
    case O::MFIAB: case O::MFIABM: case O::MFDAB: case O::MFDABM: case O::MFDVB: case O::MFDVBM: case O::MFPC:
      setReg(in.rt, 0);
      return true;
    case O::MTIAB: case O::MTIABM: case O::MTDAB: case O::MTDABM: case O::MTDVB: case O::MTDVBM: case O::MTPC:
      return true;
    case O::DI: s_.cop0Status &= ~0x10000u; return true;
    case O::EI: s_.cop0Status |= 0x10000u; return true;

    case O::ERET:
      if (s_.cop0Status & 4u) {
        nextPc_ = s_.cop0ErrorEpc;
        s_.cop0Status &= ~4u;
      } else {
        nextPc_ = s_.cop0Epc;
        s_.cop0Status &= ~2u;
      }
      s_.eretScratch[0] = s_.eretScratch[1] = 0;
      return true;

    // ---- TLB writes: TLBWR writes entry Random, which then counts down to
    // Wired and starts again at 47
    case O::TLBWI: case O::TLBWR: {
      const uint32_t index = (in.opcode == O::TLBWI ? s_.cop0Index : s_.cop0Random) & 0x3Fu;
      if (index < RefState::kTlbEntries) {
        s_.tlb[index] = RefTlbEntry{s_.cop0EntryHi & 0xFFFFF000u, (s_.cop0EntryLo0 >> 6) & 0xFFFFFu,
                                    s_.cop0PageMask & 0x01FFE000u, (s_.cop0EntryLo0 & 2u) != 0};
      } else {
        raise(kReserved);
      }
      if (in.opcode == O::TLBWR) s_.cop0Random = s_.cop0Random <= s_.cop0Wired ? 47 : s_.cop0Random - 1;
      return true;
    }

    // ---- FPU and VU0 registers: raw bits; VF0 is never written
    case O::LWC1: {
      uint32_t v;
      if (!load(ea, v)) return ok = false, true;
      s_.fpu.fpr[in.ft()] = v;
      return true;
    }
    case O::SWC1: ok = store(ea, s_.fpu.fpr[in.ft()]); return true;
    case O::LQC2: {
      uint64_t lo, hi;
      if (!load(ea & ~0xFu, lo) || !load((ea & ~0xFu) + 8, hi)) return ok = false, true;
      if (in.ft() != 0) {
        std::memcpy(&s_.vu0.vf[in.ft()][0], &lo, 8);
        std::memcpy(&s_.vu0.vf[in.ft()][2], &hi, 8);
      }
      return true;
    }
    case O::SQC2: {
      uint64_t lo, hi;
      std::memcpy(&lo, &s_.vu0.vf[in.ft()][0], 8);
      std::memcpy(&hi, &s_.vu0.vf[in.ft()][2], 8);
      ok = store(ea & ~0xFu, lo) && store((ea & ~0xFu) + 8, hi);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace eeref
