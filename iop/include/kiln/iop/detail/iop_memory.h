// The emulated IOP's address space: 2 MiB of RAM, the 1 KiB scratchpad, the
// I/O registers of the known hardware windows, the interrupt controller's
// three registers, the completion of the two sound DMA channels, and the
// allocator that hands RAM to modules, heaps, stacks and the front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiln::iop::detail {

inline constexpr uint32_t kIopAddressMask = 0x1FFFFFFF;
inline constexpr uint32_t kIopRamSize = 0x200000;
inline constexpr uint32_t kIopScratchpadBase = 0x1F800000;
inline constexpr uint32_t kIopScratchpadSize = 0x400;

inline constexpr uint32_t kIopModuleArenaBase = 0x10000;
inline constexpr uint32_t kIopHeapBase = 0xA0000;
inline constexpr uint32_t kIopHeapEnd = 0x1F0000;  // guest-call stacks above

inline constexpr uint32_t kIopInterruptStatus = 0x1F801070;   // I_STAT
inline constexpr uint32_t kIopInterruptMask = 0x1F801074;     // I_MASK
inline constexpr uint32_t kIopInterruptControl = 0x1F801078;  // I_CTRL
inline constexpr uint32_t kIopDma4Block = 0x1F8010C4;
inline constexpr uint32_t kIopDma4Control = 0x1F8010C8;
inline constexpr uint32_t kIopDma7Block = 0x1F801504;
inline constexpr uint32_t kIopDma7Control = 0x1F801508;
inline constexpr uint32_t kIopSpuCore0DmaStatus = 0x1F900344;
inline constexpr uint32_t kIopSpuCore1DmaStatus = 0x1F900744;
inline constexpr uint32_t kIopDma4Interrupt = 36;
inline constexpr uint32_t kIopDma7Interrupt = 40;

struct IopAllocation {
    uint32_t address = 0;
    uint32_t size = 0;
};

struct IopDmaCompletion {
    uint32_t interrupt = 0;
    uint64_t delay = 0;  // IOP cycles
    bool pending = false;
};

class IopMemory {
public:
    IopMemory();

    void reset();

    uint32_t read8(uint32_t address) const;
    uint32_t read16(uint32_t address) const;
    uint32_t read32(uint32_t address) const;
    void write8(uint32_t address, uint32_t value);
    void write16(uint32_t address, uint32_t value);
    void write32(uint32_t address, uint32_t value);

    std::string readString(uint32_t address, size_t maximumLength) const;

    // RAM only; a failing call does nothing.
    bool readBlock(uint32_t address, void* destination, size_t length) const;
    bool writeBlock(uint32_t address, const void* source, size_t length);
    bool zeroBlock(uint32_t address, size_t length);

    bool isTouched(uint32_t address, size_t length) const;
    static uint32_t physical(uint32_t address) { return address & kIopAddressMask; }

    // 0 on refusal; 0 is never an allocation address.
    uint32_t allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress = std::nullopt);
    bool free(uint32_t address);
    std::optional<IopAllocation> findAllocation(uint32_t address) const;
    uint32_t heapBytesLeft() const;
    const std::vector<IopAllocation>& allocations() const { return allocations_; }

    IopDmaCompletion takeDmaCompletion();
    bool dmaCompletionPending() const { return dmaPending_; }

    // I_CTRL bit 0: whether the CPU takes interrupts.
    uint32_t interruptControl() const { return interruptControl_; }
    // Tests only: no device sets I_STAT bits, so a test seeds them here to see
    // the acknowledging write clear them.
    void seedInterruptStatusForTest(uint32_t bits) { interruptStatus_ = bits; }

    // Number of register words stored; bounded by the known windows.
    size_t storedRegisterCount() const { return ioRegisters_.size(); }

private:
    uint32_t readRegisterWord(uint32_t maskedAddress) const;
    void writeRegisterWord(uint32_t maskedAddress, uint32_t value);
    void storeRegister(uint32_t maskedAddress, uint32_t value);
    void completeSoundDma(uint32_t controlAddress, uint32_t value);
    void markTouched(uint32_t offset, size_t length, uint8_t flag);
    bool ramRange(uint32_t address, size_t length, uint32_t* offset) const;
    bool overlapsAllocation(uint64_t start, uint64_t end) const;

    std::vector<uint8_t> ram_;
    std::vector<uint8_t> touched_;
    std::vector<uint8_t> scratchpad_;
    std::unordered_map<uint32_t, uint32_t> ioRegisters_;
    std::vector<IopAllocation> allocations_;
    uint32_t heapCursor_ = kIopHeapBase;
    uint32_t interruptStatus_ = 0;
    uint32_t interruptMask_ = 0;
    uint32_t interruptControl_ = 1;
    uint32_t dmaInterrupt_ = 0;
    uint64_t dmaDelay_ = 0;
    bool dmaPending_ = false;
};

}  // namespace kiln::iop::detail
