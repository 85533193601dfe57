// Import and export tables written straight into IOP memory, for tests that
// run hand-assembled guest code against the library emulations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kiln/iop/detail/iop_export_registry.h"
#include "kiln/iop/detail/iop_import_stub.h"
#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail::testing {

inline uint32_t stubWord(uint32_t index) { return 0x24000000u | index; }

inline void writeLibraryName(IopMemory& memory, uint32_t address, const char* name) {
    for (uint32_t i = 0; i < 8; ++i) memory.write8(address + i, 0);
    for (uint32_t i = 0; i < 8 && name[i] != '\0'; ++i) memory.write8(address + i, name[i]);
}

// An import table at address: header, then one stub per index; 0xFFFF in the
// list writes the zero pair that ends the table. Answers the first stub.
inline uint32_t writeImportTable(IopMemory& memory, uint32_t address, const char* name, uint16_t version,
                                 std::initializer_list<uint32_t> indices) {
    memory.write32(address, kImportTableMagic);
    memory.write32(address + 4, 0);
    memory.write16(address + 8, version);
    memory.write16(address + 10, 0);
    writeLibraryName(memory, address + 12, name);
    uint32_t at = address + 20;
    for (uint32_t index : indices) {
        memory.write32(at, index == 0xFFFF ? 0 : kJrRa);
        memory.write32(at + 4, index == 0xFFFF ? 0 : stubWord(index));
        at += 8;
    }
    return address + 20;
}

inline uint32_t writeExportTable(IopMemory& memory, uint32_t address, const char* name, uint16_t version,
                                 std::vector<uint32_t> functions, uint16_t flags = 0) {
    memory.write32(address, kExportTableMagic);
    memory.write32(address + 4, 0);
    memory.write16(address + 8, version);
    memory.write16(address + 10, flags);
    writeLibraryName(memory, address + 12, name);
    uint32_t at = address + 20;
    for (uint32_t f : functions) {
        memory.write32(at, f);
        at += 4;
    }
    memory.write32(at, 0);
    return address;
}

// Import stubs handed out one table each, upwards from a base address.
class StubArea {
public:
    StubArea(IopMemory& memory, uint32_t base) : memory_(memory), next_(base) {}

    // The address to call for function index of library.
    uint32_t stub(const char* library, uint32_t index, uint16_t version = 0x0101) {
        uint32_t first = writeImportTable(memory_, next_, library, version, {index, 0xFFFF});
        next_ += 20 + 16;
        return first;
    }

private:
    IopMemory& memory_;
    uint32_t next_;
};

}  // namespace kiln::iop::detail::testing
