// Instruction words for interpreter tests, and a small machine that runs
// them: the program goes to IOP RAM at 0x1000 and each step is one
// interpretR3000 call.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kiln/iop/detail/iop_cpu_context.h"
#include "kiln/iop/detail/iop_memory.h"
#include "kiln/iop/detail/r3000_interpreter.h"

namespace kiln::iop::detail::testing {

// Builds MIPS instruction words at compile time and steps an interpreter through them. The named
// encoders put their operands into one of three field layouts (special, immediate, jump), taking
// registers in assembler order, destination first where there is one. A test passes the words to
// R3000Machine, sets registers through its index operator, calls step, then inspects registers,
// memory or the cause. Enumerators are the hardware register numbers and convert straight into
// instruction fields, so their values must not change.
enum Reg : uint32_t {
    zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, s0 = 16, s1 = 17, s2 = 18, gp = 28, sp = 29, ra = 31,
};

// Register-format word with major opcode 0. Nothing is masked, so registers and sa must be below
// 32 and function below 64, or they spill into the next field. ADDU(v0, a0, a1) gives 0x00851021.
constexpr uint32_t special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t function) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | function;
}
// The mask stops a negative immediate from overwriting the upper fields: ADDIU(sp, sp, -4) gives
// 0x27BDFFFC.
constexpr uint32_t immediate(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// Stores a word index; the top four address bits are dropped because the CPU takes them from the
// program counter. JAL(0x1000) gives 0x0C000400.
constexpr uint32_t jump(uint32_t op, uint32_t address) { return (op << 26) | ((address >> 2) & 0x03FFFFFF); }

// The all-zero word is SLL(zero, zero, 0), which changes nothing and can fill a delay slot.
constexpr uint32_t NOP = 0;
constexpr uint32_t SLL(Reg rd, Reg rt, uint32_t sa) { return special(0, rt, rd, sa, 0); }
constexpr uint32_t SRL(Reg rd, Reg rt, uint32_t sa) { return special(0, rt, rd, sa, 2); }
constexpr uint32_t JR(Reg rs) { return special(rs, 0, 0, 0, 8); }
constexpr uint32_t JALR(Reg rd, Reg rs) { return special(rs, 0, rd, 0, 9); }
constexpr uint32_t SYSCALL() { return special(0, 0, 0, 0, 12); }
constexpr uint32_t BREAK() { return special(0, 0, 0, 0, 13); }
constexpr uint32_t MFHI(Reg rd) { return special(0, 0, rd, 0, 16); }
constexpr uint32_t MFLO(Reg rd) { return special(0, 0, rd, 0, 18); }
constexpr uint32_t MULT(Reg rs, Reg rt) { return special(rs, rt, 0, 0, 24); }
// The quotient goes to LO and the remainder to HI, so read them with MFLO and MFHI.
constexpr uint32_t DIV(Reg rs, Reg rt) { return special(rs, rt, 0, 0, 26); }
constexpr uint32_t DIVU(Reg rs, Reg rt) { return special(rs, rt, 0, 0, 27); }
// Raises an overflow exception on signed overflow, leaving rd unwritten; ADDU wraps instead.
constexpr uint32_t ADD(Reg rd, Reg rs, Reg rt) { return special(rs, rt, rd, 0, 32); }
constexpr uint32_t ADDU(Reg rd, Reg rs, Reg rt) { return special(rs, rt, rd, 0, 33); }
constexpr uint32_t SUB(Reg rd, Reg rs, Reg rt) { return special(rs, rt, rd, 0, 34); }
// Here the rt field selects the branch condition and is not a register, hence the plain integer.
constexpr uint32_t REGIMM(Reg rs, uint32_t rt, int32_t offset) { return immediate(1, rs, rt, offset); }
// Writes the return address to ra even when the branch is not taken.
constexpr uint32_t BLTZAL(Reg rs, int32_t offset) { return REGIMM(rs, 16, offset); }
constexpr uint32_t J(uint32_t address) { return jump(2, address); }
constexpr uint32_t JAL(uint32_t address) { return jump(3, address); }
// offset counts instructions from the delay slot, not bytes from the branch: 2 at address 0x1000
// leads to 0x1004 + 8 = 0x100C.
constexpr uint32_t BEQ(Reg rs, Reg rt, int32_t offset) { return immediate(4, rs, rt, offset); }
constexpr uint32_t BNE(Reg rs, Reg rt, int32_t offset) { return immediate(5, rs, rt, offset); }
constexpr uint32_t ADDI(Reg rt, Reg rs, int32_t imm) { return immediate(8, rs, rt, imm); }
constexpr uint32_t ADDIU(Reg rt, Reg rs, int32_t imm) { return immediate(9, rs, rt, imm); }
constexpr uint32_t SLTI(Reg rt, Reg rs, int32_t imm) { return immediate(10, rs, rt, imm); }
// The CPU zero-extends this immediate, unlike that of ADDI or SLTI, so 0xFFFF stays 0x0000FFFF.
constexpr uint32_t ANDI(Reg rt, Reg rs, uint32_t imm) { return immediate(12, rs, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t ORI(Reg rt, Reg rs, uint32_t imm) { return immediate(13, rs, rt, static_cast<int32_t>(imm)); }
// Fills the upper half and clears the lower; following it with ORI builds a full constant, as
// 0x1234 then 0x5678 for 0x12345678.
constexpr uint32_t LUI(Reg rt, uint32_t imm) { return immediate(15, 0, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t MFC0(Reg rt, uint32_t rd) { return (16u << 26) | (rt << 16) | (rd << 11); }
// The 4 in the rs field marks the move to coprocessor 0; MFC0 has 0 there. rd is a coprocessor
// register number, so it is not a Reg.
constexpr uint32_t MTC0(Reg rt, uint32_t rd) { return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t RFE() { return 0x42000010; }
constexpr uint32_t LB(Reg rt, int32_t offset, Reg base) { return immediate(32, base, rt, offset); }
constexpr uint32_t LH(Reg rt, int32_t offset, Reg base) { return immediate(33, base, rt, offset); }
// Pairs with LWR for unaligned words: in little-endian order, LWR takes the address itself and LWL
// the address plus 3.
constexpr uint32_t LWL(Reg rt, int32_t offset, Reg base) { return immediate(34, base, rt, offset); }
constexpr uint32_t LW(Reg rt, int32_t offset, Reg base) { return immediate(35, base, rt, offset); }
constexpr uint32_t LWR(Reg rt, int32_t offset, Reg base) { return immediate(38, base, rt, offset); }
constexpr uint32_t LBU(Reg rt, int32_t offset, Reg base) { return immediate(36, base, rt, offset); }
constexpr uint32_t SB(Reg rt, int32_t offset, Reg base) { return immediate(40, base, rt, offset); }
constexpr uint32_t SH(Reg rt, int32_t offset, Reg base) { return immediate(41, base, rt, offset); }
constexpr uint32_t SW(Reg rt, int32_t offset, Reg base) { return immediate(43, base, rt, offset); }

inline constexpr uint32_t kProgramBase = 0x1000;

struct R3000Machine {
    IopMemory memory;
    IopCpuContext context;

    // Words go to consecutive addresses from base, and pc starts at the first. The local at hides
    // the register of that name.
    explicit R3000Machine(std::initializer_list<uint32_t> program, uint32_t base = kProgramBase) {
        uint32_t at = base;
        for (uint32_t word : program) {
            memory.write32(at, word);
            at += 4;
        }
        context.pc = base;
    }

    void step(int count = 1) {
        // There is no check for the end of the program: a larger count goes on executing whatever
        // memory holds next.
        for (int i = 0; i < count; ++i) interpretR3000(memory, context);
    }

    // Returns a reference, so tests can both preset and read registers.
    uint32_t& operator[](Reg r) { return context.gpr[r]; }
    uint32_t cause() const { return context.cop0[kCop0Cause]; }
    // The code sits in bits 2 to 6 of the cause register: 0x30 yields 12, arithmetic overflow.
    uint32_t exceptionCode() const { return (context.cop0[kCop0Cause] >> 2) & 0x1F; }
};

}  // namespace kiln::iop::detail::testing
