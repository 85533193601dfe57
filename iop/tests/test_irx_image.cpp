/*
 * Builds small ELF files in memory, places them in IOP memory and checks the resulting status,
 * addresses, arena cursor and relocated words. Most cases go through Placement, whose memory and
 * list of fixed ranges last for a whole test, so an earlier placement can decide where a later one
 * goes or whether it is refused. The arena cursor is not kept there: a test passes it to each call
 * and can start again from the same address. Two cases fetch module files through a host, and the
 * last compares placed modules word by word with ELF files linked at the same address.
 */
#include <gtest/gtest.h>

#include "fake_iop_host.h"
#include "test_elf.h"
#include "kiln/iop/detail/iop_memory.h"
#include "kiln/iop/detail/irx_image.h"
#include "kiln/iop/detail/irx_image_source.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::FakeIopHost;

// Relocation type numbers as the MIPS ELF ABI assigns them.
constexpr uint32_t kR32 = 2, kR26 = 4, kHi16 = 5, kLo16 = 6;

// One loadable segment from address 0 whose words carry the given relocations.
TestElf relocatableModule(std::vector<uint8_t> image, std::initializer_list<TestRelocation> relocations) {
    TestElf elf;
    elf.segments.push_back({1, 0, image, 0});
    elf.sections.push_back({".text", 1, 6, 0, image});
    // Type 9 is SHT_REL, whose entries have no addend field. The addend is whatever the image word
    // already holds, which is why the tests choose those words with care.
    elf.sections.push_back({".rel.text", 9, 0x40, 0, relocationBytes(relocations), 0, 0, 1, 4, 8});
    return elf;
}

// Use one Placement per independent case. A fixed executable leaves its range behind in fixed, and
// a later call with the same list has to avoid it.
struct Placement {
    IopMemory memory;
    std::vector<IrxReservedRange> fixed;

    IrxImageLayout place(const std::vector<uint8_t>& file, uint32_t cursor) {
        return placeIrxImage(file, memory, cursor, fixed);
    }
};

TEST(IrxImage, RejectsShortAndForeignFiles) {
    Placement p;
    TestElf elf;
    std::vector<uint8_t> header = elf.build();
    // 52 bytes is exactly an ELF32 header, so the 51-byte file is one short, while the 52-byte one
    // passes the length check and is turned down for its class.
    header.resize(52);
    std::vector<uint8_t> shortFile(header.begin(), header.begin() + 51);
    EXPECT_EQ(p.place(shortFile, 0x10000).status, kIrxDoesNotFit);
    std::vector<uint8_t> wrongClass = header;
    // Byte 4 of the identification is the class, and 2 means 64-bit.
    wrongClass[4] = 2;
    EXPECT_EQ(p.place(wrongClass, 0x10000).status, kIrxNotMipsElf);
    // Machine 3 is the Intel 386, where MIPS is 8.
    elf.machine = 3;
    EXPECT_EQ(p.place(elf.build(), 0x10000).status, kIrxNotMipsElf);
    // 0x12345 is not a multiple of 256, so getting it back unchanged shows that a rejected file
    // does not even round the cursor up.
    IrxImageLayout rejected = p.place(wrongClass, 0x12345);
    EXPECT_EQ(rejected.arenaCursor, 0x12345u) << "a rejected file moves nothing";
}

TEST(IrxImage, ModuleLinkedAtZeroMovesByItsBase) {
    Placement p;
    // The first word becomes 0x100 + 0x10000 = 0x10100. The jump holds a word index, so 0x10 gains
    // 0x10000 / 4 = 0x4000 and becomes 0x4010. The third word has no relocation and must come
    // through untouched.
    TestElf elf = relocatableModule(wordBytes({0x00000100, 0x0C000010, 0xAAAA5555}), {{0, kR32}, {4, kR26}});
    IrxImageLayout layout = p.place(elf.build(), 0x10000);
    ASSERT_EQ(layout.status, kIrxPlaced);
    EXPECT_EQ(layout.base, 0x10000u);
    // The image has 12 bytes, but arena space is taken in steps of 256.
    EXPECT_EQ(layout.span, 0x100u);
    EXPECT_EQ(layout.arenaCursor, 0x10100u);
    EXPECT_TRUE(layout.relocationsOk);
    EXPECT_EQ(p.memory.read32(0x10000), 0x10100u) << "R_MIPS_32 against symbol 0 adds the base";
    EXPECT_EQ(p.memory.read32(0x10004), 0x0C004010u) << "R_MIPS_26 gains base / 4 in its index";
    EXPECT_EQ(p.memory.read32(0x10008), 0xAAAA5555u);
}

TEST(IrxImage, Hi16TakesTheCarryOfItsLo16) {
    // LUI t0, 0 / LUI t1, 0 / ADDIU t0, t0, 0x9000: linked at 0 the pair means -0x7000.
    Placement p;
    TestElf elf = relocatableModule(wordBytes({0x3C080000, 0x3C090000, 0x25089000}),
                                    {{0, kHi16}, {4, kHi16}, {8, kLo16}});
    // The low half 0x9000 counts as -0x7000, so the target is 0x18000 - 0x7000 = 0x11000: high
    // half 1, low half 0x1000. Adding 0x9000 as an unsigned number would give 0x21000 and a wrong
    // high half of 2.
    IrxImageLayout layout = p.place(elf.build(), 0x18000);
    ASSERT_EQ(layout.status, kIrxPlaced);
    ASSERT_EQ(layout.base, 0x18000u);
    EXPECT_EQ(p.memory.read32(0x18000), 0x3C080001u);
    EXPECT_EQ(p.memory.read32(0x18004), 0x3C090001u) << "every waiting HI16 takes the same LO16";
    EXPECT_EQ(p.memory.read32(0x18008), 0x25081000u);
    // Forms the address as the LUI and ADDIU pair would at run time; the cast to int16_t supplies
    // the sign extension of ADDIU.
    uint32_t address = ((p.memory.read32(0x18000) & 0xFFFF) << 16) +
                       static_cast<uint32_t>(static_cast<int16_t>(p.memory.read32(0x18008) & 0xFFFF));
    EXPECT_EQ(address, 0x11000u);
}

TEST(IrxImage, UnsupportedOrMisplacedRelocationsAreSkippedAndReported) {
    Placement p;
    // Type 7 is not supported and offset 0x1FFFFF lies far outside the two-word image. Both only
    // clear relocationsOk, the module still counts as placed, and the third entry turns 2 into
    // 0x10002.
    TestElf elf = relocatableModule(wordBytes({1, 2}), {{0, 7}, {0x1FFFFF, kR32}, {4, kR32}});
    IrxImageLayout layout = p.place(elf.build(), 0x10000);
    ASSERT_EQ(layout.status, kIrxPlaced);
    EXPECT_FALSE(layout.relocationsOk);
    EXPECT_EQ(p.memory.read32(0x10000), 1u);
    EXPECT_EQ(p.memory.read32(0x10004), 0x10002u) << "the good entry is still applied";
}

TEST(IrxImage, TheArenaEndsBelowTheHeap) {
    Placement p;
    TestElf elf = relocatableModule(wordBytes({1}), {});
    // A one-word module takes 0x100 bytes, so from 0x9FF00 it would reach 0xA0000, and it is
    // refused with the cursor left where it was.
    IrxImageLayout full = p.place(elf.build(), 0x9FF00);
    EXPECT_EQ(full.status, kIrxArenaExhausted);
    EXPECT_EQ(full.arenaCursor, 0x9FF00u);
    EXPECT_EQ(p.place(elf.build(), 0x9FE01).status, kIrxArenaExhausted) << "the cursor is rounded up to 256 first";

    // A segment that does not fit the file fails after its space was taken.
    TestElf broken = relocatableModule(wordBytes({1}), {});
    std::vector<uint8_t> bytes = broken.build();
    // 52 skips the ELF header, 16 is the place of the file size in a program header, and byte 2 of
    // that field adds 0x10 << 16 to the original 4.
    bytes[52 + 16 + 2] = 0x10;  // the segment's file size becomes 0x100004
    IrxImageLayout failed = p.place(bytes, 0x20000);
    EXPECT_EQ(failed.status, kIrxDoesNotFit);
    // The cursor has moved by 0x100 despite the failure, so callers cannot take an unchanged
    // cursor as the sign of one.
    EXPECT_EQ(failed.arenaCursor, 0x20100u);
}

TEST(IrxImage, ModuleInformationGivesEntryAndGp) {
    Placement p;
    TestElf elf = relocatableModule(wordBytes({0, 0, 0, 0}), {});
    elf.entry = 0x4;
    // The second and third words are entry and gp relative to the base. The cursor 0x23456 rounds
    // up to 0x23500, giving 0x23500 + 0xC and 0x23500 + 0x8010. The 0x4 in the ELF header loses to
    // the module information.
    elf.segments.insert(elf.segments.begin(), TestSegment{0x70000080, 0, wordBytes({0xFFFFFFFF, 0xC, 0x8010}), 0});
    IrxImageLayout layout = p.place(elf.build(), 0x23456);
    ASSERT_EQ(layout.status, kIrxPlaced);
    EXPECT_EQ(layout.base, 0x23500u);
    EXPECT_EQ(layout.entry, 0x2350Cu);
    EXPECT_EQ(layout.gp, 0x2B510u);

    TestElf plain = relocatableModule(wordBytes({0, 0}), {});
    plain.entry = 0x4;
    // Type 0x70000000 is the MIPS register information segment, and its sixth word is gp: 0x30000
    // + 0x7FF0. Without module information the entry comes from the ELF header.
    plain.segments.push_back({0x70000000, 0, wordBytes({0, 0, 0, 0, 0, 0x7FF0}), 0});
    IrxImageLayout fallback = p.place(plain.build(), 0x30000);
    EXPECT_EQ(fallback.entry, 0x30004u);
    EXPECT_EQ(fallback.gp, 0x37FF0u) << "register information gives gp when the module information does not";
}

TestElf fixedExecutable(uint32_t address, uint32_t size) {
    TestElf elf;
    // Type 2 is ET_EXEC, a file linked for one address, so it is loaded there and not moved.
    elf.type = 2;
    elf.entry = address;
    elf.segments.push_back({1, address, wordBytes({0x11111111, 0x22222222}), size});
    return elf;
}

TEST(IrxImage, FixedExecutableLoadsAtItsAddressAndArenaModulesStepOverIt) {
    Placement p;
    IrxImageLayout fixed = p.place(fixedExecutable(0x40000, 0x100).build(), 0x10000);
    ASSERT_EQ(fixed.status, kIrxPlaced);
    EXPECT_EQ(fixed.base, 0x40000u);
    EXPECT_EQ(fixed.entry, 0x40000u);
    EXPECT_EQ(fixed.arenaCursor, 0x10000u) << "no arena space is used";
    EXPECT_EQ(p.memory.read32(0x40004), 0x22222222u);

    // An arena module that would cover the fixed image goes after it.
    TestElf big = relocatableModule(wordBytes({1}), {});
    // From 0x10000 this module would run to 0x40080 and overlap the fixed image at 0x40000, so its
    // base moves to the image's end at 0x40100.
    big.segments[0].memsz = 0x30080;
    IrxImageLayout moved = p.place(big.build(), 0x10000);
    ASSERT_EQ(moved.status, kIrxPlaced);
    EXPECT_EQ(moved.base, 0x40100u);
    EXPECT_EQ(p.memory.read32(0x40004), 0x22222222u) << "the fixed image is intact";
    IrxImageLayout small = p.place(relocatableModule(wordBytes({1}), {}).build(), 0x10000);
    EXPECT_EQ(small.base, 0x10000u) << "space below the fixed image is still used";
}

TEST(IrxImage, FixedExecutableRefusesMemoryInUseAndReservesItsHeapRange) {
    Placement p;
    // The block is taken first so that the second case below has heap memory in use to collide
    // with.
    uint32_t block = p.memory.allocate(0x100, 16);
    ASSERT_EQ(block, kIopHeapBase);
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t size;
    };
    const Case refused[] = {
        {"modules below the arena cursor", 0x18000, 0x100},
        {"a heap block", kIopHeapBase + 0x80, 0x100},
        {"the guest-call stacks", 0x1FF000, 0x100},
    };
    for (const Case& c : refused) {
        std::vector<uint8_t> file = fixedExecutable(c.address, c.size).build();
        IrxImageLayout layout = p.place(file, 0x20000);
        EXPECT_EQ(layout.status, kIrxFixedRangeInUse) << c.what;
        // The range is checked before anything is copied: the first word would otherwise read
        // 0x11111111.
        EXPECT_EQ(p.memory.read32(c.address), 0u) << c.what << " was not written";
    }

    IrxImageLayout inHeap = p.place(fixedExecutable(0x100000, 0x1000).build(), 0x20000);
    ASSERT_EQ(inHeap.status, kIrxPlaced);
    // The lookup uses an address in the middle of the image and still finds the block from
    // 0x100000, so the whole range is one heap allocation.
    auto reserved = p.memory.findAllocation(0x100800);
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(reserved->address, 0x100000u);
    // This range ends where the first image ends, at 0x101000, and overlaps only its last 0x100
    // bytes.
    EXPECT_EQ(p.place(fixedExecutable(0x100F00, 0x100).build(), 0x20000).status, kIrxFixedRangeInUse)
        << "a second fixed image on the first";
    // 64 blocks of 0x4000 make 0x100000 bytes. They cannot all fit below address 0x100000 beside
    // the arena, so some have to land past the reserved range.
    for (int i = 0; i < 64; ++i) {
        uint32_t address = p.memory.allocate(0x4000, 16);
        ASSERT_NE(address, 0u);
        EXPECT_TRUE(address + 0x4000 <= 0x100000 || address >= 0x101000) << std::hex << address;
    }
}

TEST(IrxImage, ReadsModulesFromHostPathsInsideTheirRootOnly) {
    FakeIopHost host;
    std::vector<uint8_t> image;
    // This check must come before the host root is set: the file exists at this path, yet reading
    // it fails.
    EXPECT_FALSE(readIrxFromPath(host, fixturePath("consumer.irx"), image))
        << "a path the host does not resolve is never opened as it stands";
    host.setHostPath(kHostPathHostRoot, KILN_IRX_FIXTURE_DIR);
    ASSERT_TRUE(readIrxFromPath(host, "host0:consumer.irx", image)) << "missing fixture consumer.irx";
    EXPECT_EQ(image, readFixture("consumer.irx").value());
    EXPECT_FALSE(readIrxFromPath(host, "host0:nothing.irx", image));
    EXPECT_FALSE(readIrxFromPath(host, "host0:../irx/consumer.irx", image));
    EXPECT_EQ(host.openFileCount(), 0u) << "every opened file is closed";
}

TEST(IrxImage, ReadsAnImageFromEeMemorySizedByItsHeaders) {
    auto file = readFixture("provider.irx");
    ASSERT_TRUE(file.has_value()) << "missing fixture provider.irx";
    FakeIopHost host;
    std::vector<uint8_t> padded = *file;
    // The trailing 0xEE bytes must not appear in the result, which shows that the length comes
    // from the ELF headers and not from where the data in memory stops.
    padded.resize(padded.size() + 64, 0xEE);
    ASSERT_TRUE(host.writeEeMemory(0x200000, padded.data(), padded.size()));
    std::vector<uint8_t> image;
    ASSERT_TRUE(readIrxFromEe(host, 0x200000, image));
    EXPECT_EQ(image, *file);
    EXPECT_FALSE(readIrxFromEe(host, 0x300000, image)) << "zeros are no ELF header";
}

// A module placed by our loader equals the same objects linked at that
// address: every relocation irxpack kept, with the loader's HI16/LO16 carry.
TEST(IrxImage, PlacedModulesEqualTheirReferenceLinks) {
    const char* modules[] = {"provider",   "consumer",   "kernel_crc", "kernel_sort", "kernel_arith",
                             "kernel_mem", "kernel_vm",  "kernel_bits", "kernel_arch", "hello",
                             "rpc_server", "threads",    "timer",      "cdvd_read",   "bad_jump",
                             "sif_dma",    "slice_probe"};
    // All three are multiples of 256, so the cursor is used as the base without rounding. 0x18000
    // has bit 15 set, so adding it to a low half can change the carry into HI16.
    const char* bases[] = {"0x10000", "0x18000", "0x2FF00"};
    for (const char* module : modules) {
        auto irx = readFixture(std::string(module) + ".irx");
        if (!irx) {
            // A missing fixture is recorded as a failure and skipped, so the other modules are
            // still compared.
            ADD_FAILURE() << "missing fixture " << module << ".irx";
            continue;
        }
        for (const char* baseText : bases) {
            std::string referenceName = std::string(module) + "@" + baseText + ".elf";
            auto reference = readFixture(referenceName);
            if (!reference) {
                ADD_FAILURE() << "missing fixture " << referenceName;
                continue;
            }
            uint32_t base = static_cast<uint32_t>(std::stoul(baseText, nullptr, 16));
            // A fresh memory for each base keeps words of an earlier placement from hiding a
            // missing write.
            Placement p;
            IrxImageLayout layout = p.place(*irx, base);
            ASSERT_EQ(layout.status, kIrxPlaced) << referenceName;
            EXPECT_EQ(layout.base, base);
            EXPECT_TRUE(layout.relocationsOk) << referenceName;
            // The entry address is the little-endian word at offset 24 of the ELF header.
            uint32_t referenceEntry = (*reference)[24] | ((*reference)[25] << 8) | ((*reference)[26] << 16) |
                                      (uint32_t{(*reference)[27]} << 24);
            EXPECT_EQ(layout.entry, referenceEntry) << referenceName;
            std::vector<LoadedSegment> segments = loadSegmentsOf(*reference);
            ASSERT_FALSE(segments.empty()) << referenceName;
            for (const LoadedSegment& segment : segments) {
                std::vector<uint8_t> placed(segment.bytes.size());
                ASSERT_TRUE(p.memory.readBlock(segment.vaddr, placed.data(), placed.size()));
                for (size_t i = 0; i < placed.size(); i += 4) {
                    // Both words start at zero because the last copy may bring fewer than four
                    // bytes, and the unfilled part must compare equal.
                    uint32_t a = 0, b = 0;
                    std::memcpy(&a, placed.data() + i, std::min<size_t>(4, placed.size() - i));
                    std::memcpy(&b, segment.bytes.data() + i, std::min<size_t>(4, placed.size() - i));
                    if (a != b) {
                        ADD_FAILURE() << referenceName << ": word at 0x" << std::hex << segment.vaddr + i << " is 0x"
                                      << a << ", linked there it is 0x" << b;
                        // Leaves only the word loop: one difference is reported for a segment, and
                        // the next segment is still checked.
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kiln::iop::detail::testing
