// Random straight-line guest functions as GNU assembler text.
//
// A program concentrates on one instruction group: the group's
// instructions are dealt like cards, every one of them once per round in a
// shuffled order, for as many rounds as each must appear; instructions of
// the other groups and loads/stores into two data windows (RDRAM and the
// scratchpad) are mixed in between. The sequence is cut into functions of
// random length, each ending in "jr $ra" with a random instruction or a NOP
// in its delay slot. Registers come mostly from a small working set per
// function, so values flow from one instruction into the next, with
// deliberate aliasing (rd = rs, rs = rt, ...) and r0 as source and
// destination.
//
// writeFormsProgram instead lists every catalogue instruction once in each
// of its assembler forms, for the --strict check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "eefuzz/instruction_catalogue.h"

namespace eefuzz {

// The data windows loads and stores reach; both are compared after every run.
inline constexpr uint32_t kRdramWindow = 0x00400000u;
inline constexpr uint32_t kScratchpadWindow = 0x70000000u;
inline constexpr uint32_t kWindowBytes = 0x1000u;

struct ProgramOptions {
  uint64_t seed = 1;
  Group group = Group::kInteger;
  int rounds = 200;       // appearances of every instruction of the group
  int minLength = 16;     // instructions per function before the return
  int maxLength = 80;
  int gluePercent = 15;   // share of instructions from other groups
};

struct FuzzFunction {
  std::string name;
  std::vector<std::string> lines;  // the instructions, the return and its slot included
};

struct FuzzProgram {
  std::string assembly;
  std::vector<FuzzFunction> functions;
  // How often each opcode was written.
  std::array<uint32_t, eegen::kOpcodeCount> written{};
};

FuzzProgram writeFuzzProgram(const ProgramOptions& options);
FuzzProgram writeFormsProgram();

}  // namespace eefuzz
