/*
 * Exercises IopMemory alone, mostly through stores whose effect is read back at the same or a
 * mirrored address. Segment bits are folded away first, and the physical address then selects RAM,
 * the scratchpad, the live interrupt registers or a map of stored register words. A store that
 * starts a sound DMA also leaves a pending completion, which takeDmaCompletion hands over once.
 * Block calls and the allocator work on RAM and share a record of touched bytes: writing or
 * allocating marks them, freeing unmarks them. Each case builds a fresh object, so no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

TEST(IopMemory, KsegMirrorsReachRamAndOtherAddressesReachRegisters) {
    IopMemory memory;
    memory.write32(0x1000, 0x11223344);
    EXPECT_EQ(memory.read32(0x80001000), 0x11223344u);
    EXPECT_EQ(memory.read32(0xA0001000), 0x11223344u);
    EXPECT_EQ(memory.read32(0x200000), 0u) << "just past RAM is the register map";
    memory.write32(0x1F801450, 0xCAFE);
    EXPECT_EQ(memory.read32(0xBF801450), 0xCAFEu);
    EXPECT_EQ(memory.read16(0x1F801452), 0u);
    // Little-endian lanes: 0xCAFE puts 0xFE at 0x1F801450 and 0xCA at 0x1F801451.
    EXPECT_EQ(memory.read8(0x1F801451), 0xCAu);
    // Offset 2 in the word is bits 16 to 23, so 0x0000CAFE becomes 0x0077CAFE rather than being
    // replaced.
    memory.write8(0x1F801452, 0x77);
    EXPECT_EQ(memory.read32(0x1F801450), 0x77CAFEu) << "byte stores merge into the register word";
}

TEST(IopMemory, UnalignedAccessesAssembleLittleEndianBytes) {
    IopMemory memory;
    const uint8_t bytes[] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65};
    ASSERT_TRUE(memory.writeBlock(0x1000, bytes, sizeof bytes));
    // The four bytes from 0x1001 are 21 32 43 54, lowest first, which gives 0x54433221.
    EXPECT_EQ(memory.read32(0x1001), 0x54433221u);
    EXPECT_EQ(memory.read16(0x1003), 0x5443u);
    memory.write32(0x1001, 0xAABBCCDD);
    EXPECT_EQ(memory.read8(0x1001), 0xDDu);
    EXPECT_EQ(memory.read8(0x1004), 0xAAu);
    EXPECT_EQ(memory.read8(0x1000), 0x10u);
    // A halfword that straddles the end of RAM reads its second byte from the register map.
    memory.write8(0x1FFFFF, 0x5A);
    // The register word at 0x200000 was never written and reads 0, so only the low byte, 0x5A, is
    // set.
    EXPECT_EQ(memory.read16(0x1FFFFF), 0x005Au);
}

TEST(IopMemory, ScratchpadIsItsOwnKilobyte) {
    IopMemory memory;
    memory.write32(0x1F8003FC, 0xFEEDBEEF);
    // 0x9F8003FC is the KSEG0 view of 0x1F8003FC, the last word of the scratchpad.
    EXPECT_EQ(memory.read32(0x9F8003FC), 0xFEEDBEEFu);
    // RAM at the same offset must stay zero and untouched, or the scratchpad would be an alias of
    // low memory.
    EXPECT_EQ(memory.read32(0x3FC), 0u);
    EXPECT_FALSE(memory.isTouched(0x3FC, 4));
    EXPECT_EQ(memory.readString(0x1F800000, 16), "");
}

TEST(IopMemory, InterruptRegistersBehaveAsTheControllerDoes) {
    IopMemory memory;
    EXPECT_EQ(memory.read32(kIopInterruptControl), 1u);
    // Nothing sets I_STAT bits on its own, so seed them the way the store allows: it only clears.
    memory.write32(kIopInterruptStatus, 0xFFFFFFFF);
    EXPECT_EQ(memory.read32(kIopInterruptStatus), 0u);
    memory.write32(kIopInterruptMask, 0x1234);
    // 0x6 has bit 0 clear, and the register then reads 0 rather than 6, so the higher bits are not
    // kept.
    memory.write32(kIopInterruptControl, 0x6);
    EXPECT_EQ(memory.read32(kIopInterruptMask), 0x1234u);
    EXPECT_EQ(memory.read32(kIopInterruptControl), 0u);
    EXPECT_EQ(memory.storedRegisterCount(), 0u) << "the three live outside the register map";
}

TEST(IopMemory, AnInterruptStatusWriteClearsOnlyItsZeroBits) {
    IopMemory memory;
    // An ordinary store can only clear status bits, so the starting value needs this hook. The
    // stores then AND it down: 0xF00F loses bit 2 to give 0xF00B, and 0xFFF7 removes bit 3 to give
    // 0xF003.
    memory.seedInterruptStatusForTest(0x0000F00F);
    memory.write32(kIopInterruptStatus, 0xFFFFFFFB);
    EXPECT_EQ(memory.read32(kIopInterruptStatus), 0x0000F00Bu) << "bit 2 acknowledged, the rest kept";
    memory.write16(kIopInterruptStatus, 0xFFF7);
    EXPECT_EQ(memory.read32(kIopInterruptStatus), 0x0000F003u) << "a halfword store acknowledges too";
    // This byte covers bits 8 to 15: 0xF0 & 0x0F is 0, and the low byte 0x03 survives.
    memory.write8(kIopInterruptStatus + 1, 0x0F);
    EXPECT_EQ(memory.read32(kIopInterruptStatus), 0x00000003u) << "the byte store keeps the other bytes";
    memory.reset();
    EXPECT_EQ(memory.read32(kIopInterruptStatus), 0u);
}

TEST(IopMemory, SoundDmaCompletesAtOnceAndArmsItsInterrupt) {
    struct Case {
        uint32_t blockAddress;
        uint32_t controlAddress;
        uint32_t statusAddress;
        uint32_t block;
        uint32_t interrupt;
        uint64_t delay;
    };
    // The delays fit two cycles per word with a floor of 64, the words being the product of the
    // block register's halves. 0x00100010 is 16 * 16 = 256 words, so 512 cycles; 0x00010008 is 8
    // words and is raised to 64. A zero low half counts as 1: 0x00400000 is 64 words, so 128.
    const Case cases[] = {
        {kIopDma4Block, kIopDma4Control, kIopSpuCore0DmaStatus, 0x00100010, 36, 512},
        {kIopDma4Block, kIopDma4Control, kIopSpuCore0DmaStatus, 0, 36, 64},
        {kIopDma7Block, kIopDma7Control, kIopSpuCore1DmaStatus, 0x00010008, 40, 64},
        {kIopDma7Block, kIopDma7Control, kIopSpuCore1DmaStatus, 0x00200004, 40, 256},
        {kIopDma7Block, kIopDma7Control, kIopSpuCore1DmaStatus, 0x00400000, 40, 128},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        memory.write32(c.statusAddress, 0x1);
        memory.write32(c.blockAddress, c.block);
        // Bit 24 starts the transfer. It is already clear when the store returns, leaving 0x200,
        // and the status register gains bit 7, so 0x1 becomes 0x81.
        memory.write32(c.controlAddress, 0x01000200);
        EXPECT_EQ(memory.read32(c.controlAddress), 0x00000200u);
        EXPECT_EQ(memory.read32(c.statusAddress), 0x81u);
        IopDmaCompletion completion = memory.takeDmaCompletion();
        EXPECT_TRUE(completion.pending);
        EXPECT_EQ(completion.interrupt, c.interrupt);
        EXPECT_EQ(completion.delay, c.delay);
        // Taking the completion also clears it, so one transfer cannot raise its interrupt twice.
        EXPECT_FALSE(memory.takeDmaCompletion().pending);
    }
    IopMemory idle;
    idle.write32(kIopDma4Control, 0x00000200);
    EXPECT_FALSE(idle.takeDmaCompletion().pending) << "no start bit, no transfer";
}

TEST(IopMemory, RegisterStoresOutsideKnownWindowsAreDropped) {
    IopMemory memory;
    // 50,000 different addresses would show up as map entries if stray guest stores were kept.
    for (uint32_t address = 0x10000000; address < 0x10000000 + 4 * 50000; address += 4) {
        memory.write32(address, address);
    }
    memory.write8(0x1F000123, 0xFF);
    EXPECT_EQ(memory.storedRegisterCount(), 0u);
    EXPECT_EQ(memory.read32(0x10000040), 0u);
    memory.write32(0x1D000010, 0x99);
    memory.write32(0x1F402004, 0x98);
    EXPECT_EQ(memory.read32(0x1D000010), 0x99u);
    EXPECT_EQ(memory.read32(0x1F402004), 0x98u);
    EXPECT_EQ(memory.storedRegisterCount(), 2u);
}

TEST(IopMemory, BlockOperationsStayInRamAndMarkBytesTouched) {
    IopMemory memory;
    uint8_t bytes[16] = {1, 2, 3};
    uint8_t back[16] = {};
    // The KSEG0 address folds to 0x1FFFF0, and 16 bytes from there end exactly at the end of RAM,
    // which is still allowed.
    EXPECT_TRUE(memory.writeBlock(0x801FFFF0, bytes, 16));
    EXPECT_TRUE(memory.isTouched(0x1FFFF0, 16));
    // A range counts as touched only if its every byte is; 0x1FFFEF was never written.
    EXPECT_FALSE(memory.isTouched(0x1FFFEF, 2));
    EXPECT_TRUE(memory.readBlock(0x1FFFF0, back, 16));
    EXPECT_EQ(std::memcmp(bytes, back, 16), 0);
    EXPECT_FALSE(memory.writeBlock(0x1FFFF1, bytes, 16));
    EXPECT_FALSE(memory.readBlock(0x1000, nullptr, 4));
    // The bounds check applies even to a length of 0, since the start already lies past RAM.
    EXPECT_FALSE(memory.zeroBlock(0x200001, 0));
    EXPECT_FALSE(memory.isTouched(0x1FFFF8, 16));
    EXPECT_TRUE(memory.zeroBlock(0x1FFFF0, 4));
    EXPECT_EQ(memory.read32(0x1FFFF0), 0u);
    EXPECT_FALSE(memory.isTouched(0x1F800000, 4)) << "isTouched covers RAM only";
}

TEST(IopMemory, AllocatorHandsOutAlignedHeapBlocksAboveItsCursor) {
    IopMemory memory;
    // A request for 0 bytes still yields a real block, which can be freed below.
    EXPECT_EQ(memory.allocate(0, 0), 0xA0000u);
    EXPECT_EQ(memory.allocate(1, 64), 0xA0040u);
    // The 1-byte request is rounded up to 16 bytes, so the cursor moves to 0xA0050.
    EXPECT_TRUE(memory.isTouched(0xA0040, 16));
    ASSERT_TRUE(memory.free(0xA0000));
    EXPECT_FALSE(memory.free(0xA0000));
    EXPECT_FALSE(memory.isTouched(0xA0000, 1));
    EXPECT_EQ(memory.allocate(16, 16), 0xA0050u) << "freed space below the cursor is not reused";
    // 0xA005F is the last byte of the block at 0xA0050; 0xA0060 is the first one outside it.
    ASSERT_TRUE(memory.findAllocation(0xA005F).has_value());
    EXPECT_EQ(memory.findAllocation(0xA005F)->address, 0xA0050u);
    EXPECT_FALSE(memory.findAllocation(0xA0060).has_value());
    EXPECT_EQ(memory.heapBytesLeft(), 0x1F0000u - 0xA0060u);
    EXPECT_EQ(memory.allocate(0x200000, 16), 0u);
    // Rounding this size up to 16 in 32 bits would wrap to 0, so it must be refused before it can
    // pass as a tiny request.
    EXPECT_EQ(memory.allocate(0xFFFFFFFF, 16), 0u);
}

TEST(IopMemory, FixedAddressesMustFitTheHeapAndNotOverlap) {
    IopMemory memory;
    EXPECT_EQ(memory.allocate(16, 0, 0x9FFF0u), 0u);
    // 0x1EFFF0 + 32 passes the heap's end at 0x1F0000, while the 16 bytes requested next end
    // exactly on it.
    EXPECT_EQ(memory.allocate(32, 0, 0x1EFFF0u), 0u);
    EXPECT_EQ(memory.allocate(16, 0, 0x1EFFF0u), 0x1EFFF0u);
    EXPECT_EQ(memory.allocate(16, 0, 0x1EFFF8u), 0u) << "overlaps the block above";
    EXPECT_EQ(memory.allocate(64, 0, 0x100000u), 0x100000u);
    // A plain allocation skips over fixed blocks in its way.
    EXPECT_EQ(memory.allocate(0x60000, 0x10000), 0xA0000u);
    // The first block ends at 0x100000, where the fixed one begins. The search moves past that one
    // to 0x100040 and aligns up to 0x110000. Fixed blocks do not move the cursor, so heapBytesLeft
    // counts from 0x170000 alone.
    EXPECT_EQ(memory.allocate(0x60000, 0x10000), 0x110000u);
    EXPECT_EQ(memory.heapBytesLeft(), 0x1F0000u - 0x170000u);
}

TEST(IopMemory, ResetClearsEverything) {
    IopMemory memory;
    memory.write32(0x2000, 5);
    memory.write32(0x1F8003F0, 5);
    memory.write32(0x1F801450, 5);
    memory.write32(kIopInterruptMask, 5);
    memory.allocate(64, 16);
    // Setting the start bit leaves a completion pending, which the reset must drop.
    memory.write32(kIopDma4Control, 1u << 24);
    memory.reset();
    EXPECT_EQ(memory.read32(0x2000), 0u);
    EXPECT_FALSE(memory.isTouched(0x2000, 1));
    EXPECT_EQ(memory.read32(0x1F8003F0), 0u);
    EXPECT_EQ(memory.read32(0x1F801450), 0u);
    EXPECT_EQ(memory.read32(kIopInterruptMask), 0u);
    EXPECT_EQ(memory.read32(kIopInterruptControl), 1u);
    EXPECT_TRUE(memory.allocations().empty());
    EXPECT_FALSE(memory.takeDmaCompletion().pending);
    EXPECT_EQ(memory.allocate(16, 16), 0xA0000u);
}

}  // namespace
}  // namespace kiln::iop::detail
