/*
 * Decides whether an address holds an import stub and which library function it stands for. A stub
 * is a jr ra whose next instruction carries the function number in its low half; name and version
 * come from the table header, found by searching backwards.
 */
#include "kiln/iop/detail/iop_import_stub.h"

#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kImportHeaderSize = 20;
constexpr uint32_t kSearchReach = 65516;

// k is the first stub of a table: is s one of its stubs before the end pair?
bool tableReaches(const IopMemory& memory, uint32_t k, uint32_t s) {
    // Stubs take eight bytes each and a pair of zero words ends the table, so a header whose table
    // ends before s belongs to other stubs.
    if (s < k || (s - k) % 8 != 0) return false;
    for (uint32_t pair = k; pair <= s && pair + 8 <= kIopRamSize; pair += 8) {
        if (memory.read32(pair) == 0 && memory.read32(pair + 4) == 0) return false;
        if (pair == s) return true;
    }
    return false;
}

}  // namespace

IopImportStub resolveImportStub(const IopMemory& memory, uint32_t address) {
    IopImportStub stub;
    uint32_t next = memory.read32(address + 4);
    if (memory.read32(address) != kJrRa || (next >> 16) != 0x2400) return stub;
    uint32_t s = address & kIopAddressMask;
    // 65516 is 65536 minus 20, so the header may begin at most 64 KiB before the stub. Near the
    // start of RAM the limit of 20 keeps k - 20 from going below zero.
    uint32_t limit = s <= 0x10000 ? kImportHeaderSize : s - kSearchReach;
    uint32_t start = s & ~3u;
    if (start < limit) return stub;
    for (uint32_t k = start;; k -= 4) {
        if (memory.read32(k - kImportHeaderSize) == kImportTableMagic && tableReaches(memory, k, s)) {
            stub.libraryName = memory.readString(k - 8, 8);
            stub.functionIndex = static_cast<uint16_t>(next & 0xFFFF);
            stub.version = static_cast<uint16_t>(memory.read16(k - 12));
            stub.found = true;
            return stub;
        }
        if (k - 4 < limit || k < 4) break;
    }
    return stub;
}

}  // namespace kiln::iop::detail
