// Text form of decoded R5900 instructions, in the syntax of the GNU tools
// for -march=r5900 with numeric general registers: "addiu\t$29,$29,-16",
// "vmulax.xyzw\t$ACCxyzw,$vf2xyzw,$vf3x", ".word\t0x74000000" for a word that
// is no instruction. Branch and jump targets are printed as absolute
// addresses, so the text depends on the instruction's address.
#pragma once

#include <string>

#include "eegen/r5900_decoder.h"

namespace eegen {

// "mnemonic\toperands", or the bare mnemonic for instructions without
// operands. The aliases of the GNU disassembler are used where it uses them
// (nop, move, li, b, beqz, neg, ...).
std::string formatInstruction(const Instruction& in);

// The mnemonic alone, with the dest, lane and interlock suffixes of the VU0
// and COP2 forms ("vaddx.xyz", "qmfc2.i").
std::string formatMnemonic(const Instruction& in);

// Names the disassembler uses for COP0 registers ("c0_sr" for Status) and
// the FPU control registers ("c1_fcsr" for FCR31); "$n" where there is none.
std::string cop0RegisterName(unsigned reg);
std::string cop1ControlName(unsigned reg);

}  // namespace eegen
