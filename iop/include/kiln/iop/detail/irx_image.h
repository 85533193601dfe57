// IRX images: checking, placing and relocating a module's ELF image in IOP
// RAM. Placement yields the module's place, entry point and gp.
#pragma once

#include <cstdint>
#include <vector>

namespace kiln::iop::detail {

class IopMemory;

inline constexpr uint32_t kIrxModuleArenaEnd = 0xA0000;  // where the IOP heap begins

enum IrxImageStatus : uint8_t {
    kIrxPlaced = 0,
    kIrxNotMipsElf = 1,
    kIrxArenaExhausted = 2,
    kIrxDoesNotFit = 3,
    // A fixed-address executable whose linked range lies on modules already
    // placed, on heap blocks or on the guest-call stacks.
    kIrxFixedRangeInUse = 4,
};

struct IrxImageLayout {
    uint8_t status = kIrxNotMipsElf;
    uint32_t base = 0;
    uint32_t span = 0;
    uint32_t entry = 0;
    uint32_t gp = 0;
    uint32_t arenaCursor = 0;
    bool relocationsOk = true;
};

// A range of IOP RAM that a fixed-address executable occupies, [begin, end).
struct IrxReservedRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};

// Places the image in IOP memory, then relocates it. Fixed executables go to
// their linked addresses, which must be free (not below the arena cursor, on
// another fixed image, on heap blocks or on the guest-call stacks); their range
// is added to fixedRanges and, where it lies in the heap, allocated there.
// Everything else goes to the module arena from arenaCursor, stepping over
// fixed ranges.
IrxImageLayout placeIrxImage(const std::vector<uint8_t>& file, IopMemory& memory, uint32_t arenaCursor,
                             std::vector<IrxReservedRange>& fixedRanges);

}  // namespace kiln::iop::detail
