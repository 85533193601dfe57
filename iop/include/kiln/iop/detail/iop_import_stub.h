// Import stubs of IRX modules. Each imported function is an 8-byte stub (JR ra,
// then ADDIU r0, r0, index) in a table that names its library; stubs are never
// patched, so a call is recognised when the guest reaches the stub.
#pragma once

#include <cstdint>
#include <string>

namespace kiln::iop::detail {

class IopMemory;

inline constexpr uint32_t kImportTableMagic = 0x41E00000;
inline constexpr uint32_t kJrRa = 0x03E00008;

struct IopImportStub {
    std::string libraryName;  // at most 8 characters
    uint16_t functionIndex = 0;
    uint16_t version = 0;
    bool found = false;
};

// address: a word that holds JR ra. Found only when it is a stub of an import
// table whose header lies within 64 KiB below it.
IopImportStub resolveImportStub(const IopMemory& memory, uint32_t address);

}  // namespace kiln::iop::detail
