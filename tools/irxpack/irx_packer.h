// Builds an IOP relocatable module from a MIPS executable linked at 0 whose
// relocation sections were kept by the linker. The module has one loadable
// segment (the allocated sections, from address 0), the module information of
// the .iopmod section as its own program header, and relocations that all
// name symbol 0: the loader adds the module's base to every word they mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiln::irxpack {

struct PackResult {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> module;
};

PackResult packIrx(const std::vector<uint8_t>& linkedElf);

}  // namespace kiln::irxpack
