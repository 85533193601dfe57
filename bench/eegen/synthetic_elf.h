// A synthetic guest executable of a chosen code size, shaped like compiled
// code: functions with prologues and epilogues, integer arithmetic, stack
// and data accesses, forward branches, counted loops, calls, switch jump
// tables in the data segment, and a few very large functions. It has no
// symbol table, so the generator finds its functions from the entry point,
// call targets and the function pointers in its data, as it must for a
// stripped game executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synthetic {

struct Layout {
  uint32_t codeBytes = 0;
  uint32_t functions = 0;
  uint32_t hugeFunctions = 0;
  uint32_t jumpTables = 0;
};

// Writes the executable; false when the file cannot be written.
bool writeSyntheticElf(const std::string& path, uint32_t codeBytes, uint32_t seed, Layout& layout);

// The supported game's shape: code over [codeBase, codeEnd) with a function
// starting at every address the game's profile binds, data references to
// the addresses its data lines name, jump tables as dense as in the
// executable above, and an entry (at codeBase + 8) that runs: it reads each
// data address, calls `leafCalls` functions spread over the code that make
// no calls of their own, and then calls `exitCall` (a function the profile
// binds, whose handler ends the run).
struct GameShape {
  uint32_t codeBase = 0x100000;
  uint32_t codeEnd = 0;
  std::vector<uint32_t> functionStarts;
  std::vector<uint32_t> dataAddresses;
  uint32_t leafCalls = 64;
  uint32_t exitCall = 0;
};

// False, with `error` set, when the shape cannot be laid out (a start or a
// data address outside guest memory, an exit call that is no start) or the
// file cannot be written.
bool writeGameShapedElf(const std::string& path, const GameShape& shape, uint32_t seed, Layout& layout,
                        std::string& error);

}  // namespace synthetic
