// The listing that `eegen disasm` prints: the executable's entry and
// segments, then every word of each executable segment with its address,
// its encoding and its instruction text, under the symbols that name it.
#pragma once

#include <ostream>

#include "eegen/elf_reader.h"

namespace eegen {

void writeDisassembly(const ElfImage& elf, std::ostream& out);

}  // namespace eegen
