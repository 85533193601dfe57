// Decoder of R5900 (EE core) instruction words.
//
//   Instruction in = eegen::decode(word, address);
//   if (!in.valid()) ...                 // no R5900 instruction has this encoding
//   in.opcode                            // which instruction (r5900_opcode.h)
//   in.rs, in.rt, in.rd, in.sa, in.imm   // its operand fields
//   in.has(kFlagBranch | kFlagLikely)    // how it affects control flow and memory
//
// The decoder is a pure function of (word, address): the address only enters
// the static branch and jump targets. Every encoding it accepts is accepted
// with exactly the reserved fields zero that the architecture requires, so a
// word with stray bits in a reserved field decodes as invalid rather than as a
// neighbouring instruction. The opcode maps live in one definition table
// (r5900_decoder.cpp); the disassembler (r5900_disasm.h) prints from the same
// record.
#pragma once

#include <cstdint>
#include <string_view>

#include "eegen/r5900_opcode.h"

namespace eegen {

// Properties of an instruction, fixed per opcode.
enum InstructionFlag : uint32_t {
  // PC-relative branch (B*, BC0*/BC1*/BC2*) with a delay slot; `target` holds
  // the branch target.
  kFlagBranch = 1u << 0,
  // J or JAL: absolute jump inside the current 256 MiB region; `target` set.
  kFlagJump = 1u << 1,
  // JR or JALR: the target is the low word of GPR rs.
  kFlagRegisterJump = 1u << 2,
  // Branch-likely: the delay slot runs only when the branch is taken.
  kFlagLikely = 1u << 3,
  // Writes a return address (ra for JAL and the *AL branches, rd for JALR).
  kFlagLink = 1u << 4,
  // Followed by a delay slot (every branch and jump).
  kFlagDelaySlot = 1u << 5,
  // The branch depends on a register or condition flag (not J/JAL/JR/JALR).
  kFlagConditional = 1u << 6,
  // Ends a block of straight-line code: after its delay slot for branches and
  // jumps, right after itself for SYSCALL (the thread may resume at +4) and
  // ERET (control goes to EPC or ErrorEPC).
  kFlagBlockEnd = 1u << 7,
  // Needs the guest pc stored before it runs: it may call into the runtime,
  // take a slow memory path, raise an EE exception, leave the function, or
  // (FPU and VU0 arithmetic) be named by the float-trap report.
  kFlagPcObserver = 1u << 8,
  kFlagLoad = 1u << 9,
  kFlagStore = 1u << 10,
  // Unaligned-access halves (LWL/LWR/LDL/LDR/SWL/SWR/SDL/SDR): one aligned
  // access of `memoryWidth` bytes merged with the register.
  kFlagPartialWord = 1u << 11,
  // May raise an EE exception of its own (SYSCALL, BREAK, the traps and the
  // trapping arithmetic ADD, ADDI, SUB, DADD, DADDI, DSUB).
  kFlagMayTrap = 1u << 12,
  // Reads or writes bits 64..127 of a GPR: the parallel (P*) instructions,
  // QFSRV, LQ/SQ, QMFC2/QMTC2.
  kFlagWide = 1u << 13,
  // Touches HI/LO (or HI1/LO1 for pipeline 1).
  kFlagHiLo = 1u << 14,
  kFlagPipeline1 = 1u << 15,
  // Coprocessor unit the instruction belongs to.
  kFlagCop0 = 1u << 16,
  kFlagCop1 = 1u << 17,
  kFlagCop2 = 1u << 18,
  // The multimedia instructions (P* forms and QFSRV) and the SA register
  // instructions (MFSA, MTSA, MTSAB, MTSAH). MADD, MULT1 and the other
  // pipeline-1 forms share opcode 0x1C but are integer instructions.
  kFlagMmi = 1u << 19,
  // Reads the broadcast-lane field `bc` (VU0 *bc forms).
  kFlagBroadcast = 1u << 20,
  // Reads the interlock bit `interlock` (QMFC2, QMTC2, CFC2, CTC2 .I/.NI).
  kFlagInterlock = 1u << 21,
};

// Per-opcode facts shared by every encoding of the instruction.
struct OpcodeInfo {
  Opcode opcode;
  // Spelling as the GNU assembler for -march=r5900 accepts it ("trunc.w.s"
  // for CVT.W.S); *bc forms omit the lane letter ("vadd" for VADDbc).
  std::string_view spelling;
  uint32_t flags;
  // Bytes moved by a load or store (1, 2, 4, 8, 16); 0 for everything else
  // (CACHE and PREF move nothing).
  uint8_t memoryWidth;
};

const OpcodeInfo& opcodeInfo(Opcode op);

struct Instruction {
  uint32_t address = 0;
  uint32_t word = 0;
  Opcode opcode = Opcode::Invalid;
  uint32_t flags = 0;
  uint8_t memoryWidth = 0;

  // Raw fields, present for every word (bits 25..21, 20..16, 15..11, 10..6, 5..0).
  uint8_t rs = 0;
  uint8_t rt = 0;
  uint8_t rd = 0;
  uint8_t sa = 0;
  uint8_t funct = 0;

  // The immediate as the instruction reads it: sign-extended 16 bits for
  // arithmetic, compare, trap, MTSAB/MTSAH and memory offsets; zero-extended
  // for ANDI, ORI, XORI and LUI (LUI's value before the shift by 16); the
  // sign-extended 5-bit field of VIADDI; 0 otherwise.
  int32_t imm = 0;
  // Static target of branches (address + 4 + offset * 4) and of J/JAL.
  uint32_t target = 0;
  // SYSCALL: the 20-bit code; BREAK: the 20-bit code (bits 25..6); traps:
  // the 10-bit code; CACHE: the operation; PREF: the hint; SYNC: the stype;
  // VCALLMS: the VU0 micro-memory byte address; MFPS/MFPC/MTPS/MTPC: the
  // performance-counter register; 0 otherwise.
  uint32_t code = 0;

  // VU0 macro fields: dest mask as encoded (x = 8, y = 4, z = 2, w = 1),
  // broadcast lane (0 = x ... 3 = w), fs and ft lane selectors of VDIV,
  // VSQRT, VRSQRT, VMTIR, VRINIT, VRXOR. interlock: bit 0 of QMFC2, QMTC2,
  // CFC2 and CTC2 (1 = the .I form).
  uint8_t dest = 0;
  uint8_t bc = 0;
  uint8_t fsf = 0;
  uint8_t ftf = 0;
  uint8_t interlock = 0;

  bool valid() const { return opcode != Opcode::Invalid; }
  bool has(uint32_t flagMask) const { return (flags & flagMask) != 0; }
  bool isLoad() const { return has(kFlagLoad); }
  bool isStore() const { return has(kFlagStore); }
  // Address of the instruction after the delay slot (the return address of a
  // link, and where a not-taken likely branch continues).
  uint32_t fallThroughAddress() const { return address + (has(kFlagDelaySlot) ? 8u : 4u); }

  // Register roles of the coprocessor forms, as the manuals name them.
  uint8_t fs() const { return rd; }   // COP1/COP2 source register (bits 15..11)
  uint8_t ft() const { return rt; }   // COP1/COP2 second source / target (bits 20..16)
  uint8_t fd() const { return sa; }   // COP1/COP2 destination (bits 10..6)
  uint8_t base() const { return rs; } // memory base register
  // SQRT.S comes in two encodings, the operand in ft with fs zero (the
  // R5900's own) or in fs with ft zero (what the GNU assembler emits); the
  // operand register is whichever field is set.
  uint8_t sqrtOperand() const { return static_cast<uint8_t>(rt | rd); }
  int16_t offset() const { return static_cast<int16_t>(word & 0xFFFF); }
};

// Decodes one instruction word found at `address`.
Instruction decode(uint32_t word, uint32_t address);

}  // namespace eegen
