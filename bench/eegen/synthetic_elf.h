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

}  // namespace synthetic
