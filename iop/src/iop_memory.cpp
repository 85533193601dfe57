/*
 * Holds the IOP's RAM, scratchpad, hardware registers and heap. An access masks its address and
 * tries RAM, then scratchpad, then registers, which live in a sparse map apart from three
 * interrupt registers with fields of their own. A register store that starts sound DMA completes
 * it on the spot and leaves an interrupt for takeDmaCompletion to hand over. Beside RAM, touched_
 * holds one flag per byte, set by writes and allocations and cleared by free.
 */
#include "kiln/iop/detail/iop_memory.h"

#include <algorithm>
#include <cstring>

namespace kiln::iop::detail {
namespace {

// Register words are kept only for the hardware windows guest code can reach;
// stray stores elsewhere would otherwise grow the map without bound.
struct RegisterWindow {
    uint32_t begin;
    uint32_t end;
};
constexpr RegisterWindow kRegisterWindows[] = {
    {0x1D000000, 0x1D001000},  // SIF registers
    {0x1F402000, 0x1F402100},  // CD/DVD drive registers
    {0x1F801000, 0x1FA00000},  // IOP hardware: interrupts, DMA, timers, SIO2, SPU2
    {0x1FFE0000, 0x1FFE1000},  // cache and bus control
};

bool inRegisterWindow(uint32_t maskedAddress) {
    for (const RegisterWindow& window : kRegisterWindows) {
        if (maskedAddress >= window.begin && maskedAddress < window.end) return true;
    }
    return false;
}

// The base is compared first so the subtraction cannot wrap, and the whole access must fit.
bool inScratchpad(uint32_t masked, uint32_t width) {
    return masked >= kIopScratchpadBase && masked - kIopScratchpadBase + width <= kIopScratchpadSize;
}

bool wordReadsRegister(uint32_t masked) {
    return (masked >= 0x1F801000 && masked < 0x1FA00000) || (masked >= 0x1D000000 && masked < 0x1D001000);
}

// Works for any nonzero multiple, not just powers of two: 20 rounded to 16 gives 32.
uint64_t roundUp(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

IopMemory::IopMemory()
    : ram_(kIopRamSize, 0), touched_(kIopRamSize, 0), scratchpad_(kIopScratchpadSize, 0) {}

void IopMemory::reset() {
    std::fill(ram_.begin(), ram_.end(), 0);
    std::fill(touched_.begin(), touched_.end(), 0);
    std::fill(scratchpad_.begin(), scratchpad_.end(), 0);
    ioRegisters_.clear();
    allocations_.clear();
    heapCursor_ = kIopHeapBase;
    interruptStatus_ = 0;
    interruptMask_ = 0;
    // Interrupts start out enabled. dmaInterrupt_ and dmaDelay_ may keep old values, which mean
    // nothing while dmaPending_ is false.
    interruptControl_ = 1;
    dmaPending_ = false;
}

uint32_t IopMemory::read8(uint32_t address) const {
    uint32_t masked = physical(address);
    if (masked < kIopRamSize) return ram_[masked];
    if (inScratchpad(masked, 1)) return scratchpad_[masked - kIopScratchpadBase];
    // Registers are stored as aligned words, so a byte is cut out by shift: an address ending in
    // binary 10 takes bits 16 to 23.
    return (readRegisterWord(masked & ~3u) >> (8 * (masked & 3))) & 0xFF;
}

uint32_t IopMemory::read16(uint32_t address) const {
    uint32_t masked = physical(address);
    // Both bytes must be in RAM. At the last RAM byte the access is split, and the second byte
    // finds its own region.
    if (masked + 1 < kIopRamSize) return ram_[masked] | (ram_[masked + 1] << 8);
    return read8(address) | (read8(address + 1) << 8);
}

uint32_t IopMemory::read32(uint32_t address) const {
    uint32_t masked = physical(address);
    if ((masked & 3) == 0) {
        uint32_t word;
        if (masked < kIopRamSize) {
            std::memcpy(&word, &ram_[masked], 4);
            return word;
        }
        if (inScratchpad(masked, 4)) {
            std::memcpy(&word, &scratchpad_[masked - kIopScratchpadBase], 4);
            return word;
        }
        // Other aligned words are put together from four bytes below, which gives the same value
        // because read8 takes them from the same register word.
        if (wordReadsRegister(masked)) return readRegisterWord(masked);
    }
    return read8(address) | (read8(address + 1) << 8) | (read8(address + 2) << 16) | (read8(address + 3) << 24);
}

void IopMemory::write8(uint32_t address, uint32_t value) {
    uint32_t masked = physical(address);
    uint8_t byte = static_cast<uint8_t>(value);
    if (masked < kIopRamSize) {
        ram_[masked] = byte;
        touched_[masked] = 1;
        return;
    }
    if (inScratchpad(masked, 1)) {
        scratchpad_[masked - kIopScratchpadBase] = byte;
        return;
    }
    uint32_t aligned = masked & ~3u;
    uint32_t shift = 8 * (masked & 3);
    // A byte store rewrites the whole register word. For the interrupt status the other three
    // bytes go back as they were, so the AND in writeRegisterWord clears bits in this byte only.
    uint32_t word = readRegisterWord(aligned);
    word = (word & ~(0xFFu << shift)) | (uint32_t{byte} << shift);
    writeRegisterWord(aligned, word);
}

void IopMemory::write16(uint32_t address, uint32_t value) {
    uint32_t masked = physical(address);
    if (masked + 1 < kIopRamSize) {
        ram_[masked] = static_cast<uint8_t>(value);
        ram_[masked + 1] = static_cast<uint8_t>(value >> 8);
        touched_[masked] = 1;
        touched_[masked + 1] = 1;
        return;
    }
    write8(address, value);
    write8(address + 1, value >> 8);
}

void IopMemory::write32(uint32_t address, uint32_t value) {
    uint32_t masked = physical(address);
    if ((masked & 3) != 0) {
        // Each byte is routed by its own address, so an unaligned store may cross from one region
        // into another.
        for (uint32_t i = 0; i < 4; ++i) write8(address + i, value >> (8 * i));
        return;
    }
    if (masked < kIopRamSize) {
        std::memcpy(&ram_[masked], &value, 4);
        markTouched(masked, 4, 1);
        return;
    }
    if (inScratchpad(masked, 4)) {
        std::memcpy(&scratchpad_[masked - kIopScratchpadBase], &value, 4);
        return;
    }
    writeRegisterWord(masked, value);
}

std::string IopMemory::readString(uint32_t address, size_t maximumLength) const {
    std::string text;
    for (size_t i = 0; i < maximumLength; ++i) {
        char c = static_cast<char>(read8(address + static_cast<uint32_t>(i)));
        if (c == '\0') break;
        text += c;
    }
    return text;
}

// Testing masked first keeps the subtraction from wrapping. An offset equal to the RAM size passes
// with length 0, which is why the block functions return on an empty length before they index
// ram_.
bool IopMemory::ramRange(uint32_t address, size_t length, uint32_t* offset) const {
    uint32_t masked = physical(address);
    if (masked > kIopRamSize || length > kIopRamSize - masked) return false;
    *offset = masked;
    return true;
}

bool IopMemory::readBlock(uint32_t address, void* destination, size_t length) const {
    uint32_t offset;
    if (!ramRange(address, length, &offset)) return false;
    if (length == 0) return true;
    if (destination == nullptr) return false;
    std::memcpy(destination, &ram_[offset], length);
    return true;
}

bool IopMemory::writeBlock(uint32_t address, const void* source, size_t length) {
    uint32_t offset;
    if (!ramRange(address, length, &offset)) return false;
    if (length == 0) return true;
    if (source == nullptr) return false;
    std::memcpy(&ram_[offset], source, length);
    markTouched(offset, length, 1);
    return true;
}

bool IopMemory::zeroBlock(uint32_t address, size_t length) {
    uint32_t offset;
    if (!ramRange(address, length, &offset)) return false;
    if (length == 0) return true;
    std::memset(&ram_[offset], 0, length);
    markTouched(offset, length, 1);
    return true;
}

// True only if every byte in the range is marked; an empty range inside RAM counts as touched.
bool IopMemory::isTouched(uint32_t address, size_t length) const {
    uint32_t offset;
    if (!ramRange(address, length, &offset)) return false;
    return std::all_of(touched_.begin() + offset, touched_.begin() + offset + length,
                       [](uint8_t flag) { return flag != 0; });
}

void IopMemory::markTouched(uint32_t offset, size_t length, uint8_t flag) {
    std::memset(&touched_[offset], flag, length);
}

// writeRegisterWord does not put the three interrupt registers in the map, so they reach the
// switch. A register that was never written reads 0.
uint32_t IopMemory::readRegisterWord(uint32_t maskedAddress) const {
    auto found = ioRegisters_.find(maskedAddress);
    if (found != ioRegisters_.end()) return found->second;
    switch (maskedAddress) {
    case kIopInterruptStatus: return interruptStatus_;
    case kIopInterruptMask: return interruptMask_;
    case kIopInterruptControl: return interruptControl_;
    default: return 0;
    }
}

void IopMemory::storeRegister(uint32_t maskedAddress, uint32_t value) {
    if (inRegisterWindow(maskedAddress)) ioRegisters_[maskedAddress] = value;
}

void IopMemory::writeRegisterWord(uint32_t maskedAddress, uint32_t value) {
    switch (maskedAddress) {
    case kIopInterruptStatus:
        // Status 0x12 written with 0xFFFFFFFD becomes 0x10: bits written as 1 keep their state and
        // cannot raise an interrupt.
        interruptStatus_ &= value;  // writing 0 bits acknowledges
        return;
    case kIopInterruptMask:
        interruptMask_ = value;
        return;
    case kIopInterruptControl:
        interruptControl_ = value & 1;
        return;
    default:
        break;
    }
    storeRegister(maskedAddress, value);
    // Bit 24 starts the channel. The value is stored first, and completeSoundDma then stores it
    // again with the bit cleared, so a guest polling for the end sees it at once.
    if ((maskedAddress == kIopDma4Control || maskedAddress == kIopDma7Control) && (value & (1u << 24)) != 0) {
        completeSoundDma(maskedAddress, value);
    }
}

// Sound DMA finishes at once; only its interrupt is delayed, by roughly the
// time the block would take.
void IopMemory::completeSoundDma(uint32_t controlAddress, uint32_t value) {
    bool channel4 = controlAddress == kIopDma4Control;
    storeRegister(controlAddress, value & ~(1u << 24));
    uint32_t statusAddress = channel4 ? kIopSpuCore0DmaStatus : kIopSpuCore1DmaStatus;
    storeRegister(statusAddress, readRegisterWord(statusAddress) | 0x80);
    // The word below the control register holds the block size in its low half and the block count
    // in its high half. 0x00100010 means 16 times 16, a delay of 512 cycles; a zero half counts as
    // 1, and the delay is at least 64.
    uint32_t block = readRegisterWord(controlAddress - 4);
    uint64_t size = block & 0xFFFF;
    uint64_t count = block >> 16;
    if (size == 0) size = 1;
    if (count == 0) count = 1;
    dmaInterrupt_ = channel4 ? kIopDma4Interrupt : kIopDma7Interrupt;
    dmaDelay_ = std::max<uint64_t>(64, 2 * size * count);
    dmaPending_ = true;
}

// Both ranges exclude their end, so blocks that merely touch do not overlap. 64-bit ends avoid
// wrapping.
bool IopMemory::overlapsAllocation(uint64_t start, uint64_t end) const {
    for (const IopAllocation& block : allocations_) {
        uint64_t blockEnd = uint64_t{block.address} + block.size;
        if (start < blockEnd && block.address < end) return true;
    }
    return false;
}

// Returns 0 on failure. Sizes are rounded up to 16 bytes, and a request for 0 still gets 16, so
// each block has its own address. The rounding is done in 64 bits, so a size near 4 GiB cannot
// wrap to a small one.
uint32_t IopMemory::allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress) {
    uint64_t rounded = size == 0 ? 16 : roundUp(size, 16);
    if (rounded > kIopHeapEnd) return 0;
    if (fixedAddress) {
        // A fixed block is placed exactly as asked or refused. It does not move heapCursor_; the
        // search below steps around it instead.
        uint64_t start = *fixedAddress;
        if (start < kIopHeapBase || start + rounded > kIopHeapEnd || overlapsAllocation(start, start + rounded)) {
            return 0;
        }
        allocations_.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(rounded)});
        markTouched(static_cast<uint32_t>(start), rounded, 1);
        return static_cast<uint32_t>(start);
    }
    uint64_t align = std::max<uint32_t>(alignment, 4);
    // The search starts at the cursor, which free does not lower, so space released below it can
    // be had again only through a fixed address.
    uint64_t candidate = roundUp(heapCursor_, align);
    bool moved = true;
    // The list is not sorted, so stepping past one block may land on another, and the scan
    // restarts until nothing overlaps. The candidate only grows, so the loop ends.
    while (moved && candidate <= kIopHeapEnd) {
        moved = false;
        for (const IopAllocation& block : allocations_) {
            uint64_t blockEnd = uint64_t{block.address} + block.size;
            if (candidate < blockEnd && block.address < candidate + rounded) {
                candidate = roundUp(blockEnd, align);
                moved = true;
                break;
            }
        }
    }
    // Written as a subtraction after the first test, so it cannot go below zero.
    if (candidate > kIopHeapEnd || kIopHeapEnd - candidate < rounded) return 0;
    allocations_.push_back({static_cast<uint32_t>(candidate), static_cast<uint32_t>(rounded)});
    markTouched(static_cast<uint32_t>(candidate), rounded, 1);
    heapCursor_ = std::max<uint32_t>(heapCursor_, static_cast<uint32_t>(candidate + rounded));
    return static_cast<uint32_t>(candidate);
}

// Needs the exact start of a block; an address inside it is refused. The contents stay in RAM, but
// the touched flags are cleared, and that has to happen before erase invalidates found.
bool IopMemory::free(uint32_t address) {
    auto found = std::find_if(allocations_.begin(), allocations_.end(),
                              [address](const IopAllocation& block) { return block.address == address; });
    if (found == allocations_.end()) return false;
    markTouched(found->address, found->size, 0);
    allocations_.erase(found);
    return true;
}

// Unlike free, this accepts any address inside the block.
std::optional<IopAllocation> IopMemory::findAllocation(uint32_t address) const {
    for (const IopAllocation& block : allocations_) {
        if (address >= block.address && uint64_t{address} < uint64_t{block.address} + block.size) return block;
    }
    return std::nullopt;
}

// Measured from the cursor, so neither freed blocks below it nor fixed blocks above it change the
// figure.
uint32_t IopMemory::heapBytesLeft() const {
    return heapCursor_ < kIopHeapEnd ? kIopHeapEnd - heapCursor_ : 0;
}

// Hands over a completion once: the fields are copied before the pending flag is cleared, and a
// second call reports nothing pending.
IopDmaCompletion IopMemory::takeDmaCompletion() {
    IopDmaCompletion completion{dmaInterrupt_, dmaDelay_, dmaPending_};
    dmaPending_ = false;
    return completion;
}

}  // namespace kiln::iop::detail
