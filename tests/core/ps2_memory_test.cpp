// The memory map behind the slow paths: set-up, translation, the windows each
// access reaches, alignment and bounds faults, the GS privileged registers,
// the I/O register reads this core gives meaning to, code regions and the
// scratchpad DMA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guest_access_fault.h"
#include "guest_pointer.h"
#include "ps2_memory.h"
#include "runtime_log.h"

namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem.initialize(0x2000000)); }

  template <typename F>
  std::string faultText(F&& f) {
    try {
      f();
    } catch (const GuestAccessFault& e) {
      return e.what();
    }
    return "(no fault)";
  }

  PS2Memory mem;
};

TEST_F(MemoryTest, InitializeGivesZeroedBlocksAndDisplayDefaults) {
  using G = GsPrivilegedRegisters;
  for (int i = 0; i < G::kWordCount; ++i) {
    const uint64_t expected = (i == G::DISPFB1 || i == G::DISPFB2)     ? 0x1400
                              : (i == G::DISPLAY1 || i == G::DISPLAY2) ? 0x001BF27F00000000ull
                                                                        : 0;
    EXPECT_EQ(mem.gsPrivileged.words[i], expected) << i;
  }
  ASSERT_EQ(mem.tlb.size(), 48u);
  for (const TlbEntry& e : mem.tlb) EXPECT_FALSE(e.valid);
  EXPECT_EQ(scratchpadBase, mem.scratchpad());
  for (uint8_t* block : {mem.rdram(), mem.scratchpad(), mem.vram(), mem.vu1Data(), mem.iopRam()}) {
    ASSERT_NE(block, nullptr);
  }
  EXPECT_EQ(mem.rdram()[0x1FFFFFF], 0);
  EXPECT_EQ(mem.vram()[0x3FFFFF], 0);
  EXPECT_EQ(mem.vu0CodeChanges.load(), 1u);

  // A second initialize re-creates everything zeroed and drops the state.
  mem.rdram()[5] = 1;
  mem.write32(0x10003810, 7);
  mem.registerCodeRegion(0x100000, 0x100100);
  ASSERT_TRUE(mem.initialize(0x2000000));
  EXPECT_EQ(mem.rdram()[5], 0);
  EXPECT_TRUE(mem.ioRegisters.empty());
  EXPECT_TRUE(mem.codeRegions.empty());
  EXPECT_EQ(mem.vu0CodeChanges.load(), 2u);
}

TEST_F(MemoryTest, InitializeRejectsAnRdramThatAccessesWouldOverrun) {
  PS2Memory other;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(other.initialize(0x1000000));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error initializing PS2 memory: "), std::string::npos);
  EXPECT_EQ(other.rdram(), nullptr);
  // The live memory's scratchpad stays published.
  EXPECT_EQ(scratchpadBase, mem.scratchpad());
}

TEST_F(MemoryTest, TranslateAddress) {
  EXPECT_EQ(mem.translateAddress(0xF0001230), 0x1230u);
  EXPECT_EQ(mem.translateAddress(0x70003FFF), 0x3FFFu);
  EXPECT_EQ(mem.translateAddress(0x30001000), 0x1000u);
  EXPECT_EQ(mem.translateAddress(0xA0100000), 0x100000u);
  EXPECT_EQ(mem.translateAddress(0x9FC00000), 0x1FC00000u);
  EXPECT_EQ(mem.translateAddress(0x50000000), 0x50000000u);
  EXPECT_EQ(faultText([&] { mem.translateAddress(0xC0000000); }), "TLB miss for address: 0xc0000000");

  ASSERT_TRUE(mem.writeTlbEntry(3, 0xC0000000, 0x100, 0, true));
  EXPECT_EQ(mem.translateAddress(0xC0000ABC), 0x100ABCu);
  EXPECT_EQ(faultText([&] { mem.translateAddress(0xC0001000); }), "TLB miss for address: 0xc0001000");
  // A larger page mask widens the mapped range (bits 13-24 of the mask; bit
  // 12 of the address must still match).
  ASSERT_TRUE(mem.writeTlbEntry(4, 0xD0000000, 0x200, 0x1E000, true));
  EXPECT_EQ(mem.translateAddress(0xD001E004), 0x21E004u);
  EXPECT_THROW(mem.translateAddress(0xD001F004), GuestAccessFault);
  EXPECT_FALSE(mem.writeTlbEntry(48, 0xE0000000, 1, 0, true));
  ASSERT_TRUE(mem.writeTlbEntry(3, 0xC0000000, 0x100, 0, false));
  EXPECT_THROW(mem.translateAddress(0xC0000ABC), GuestAccessFault);
}

TEST_F(MemoryTest, FindVuRegionRequiresTheWholeAccess) {
  uint32_t offset = 99, size = 99;
  EXPECT_EQ(mem.findVuRegion(0x11004FFC, 8, offset, size), nullptr);
  EXPECT_EQ(offset, 99u);
  EXPECT_EQ(mem.findVuRegion(0x1100FFF8, 8, offset, size), mem.vu1Data());
  EXPECT_EQ(offset, 0x3FF8u);
  EXPECT_EQ(size, 0x4000u);
  EXPECT_EQ(mem.findVuRegion(0x11001000, 4, offset, size), nullptr);  // gap after VU0 micro
  EXPECT_EQ(mem.findVuRegion(0x11008000, 4, offset, size), mem.vu1Code());
}

TEST_F(MemoryTest, EachWindowReachesItsBlock) {
  mem.write32(0x00100000, 0x11111111);
  EXPECT_EQ(mem.rdram()[0x100000], 0x11);
  mem.write32(0x70000010, 0x22222222);
  EXPECT_EQ(mem.scratchpad()[0x10], 0x22);
  EXPECT_EQ(mem.read32(0xF0000010), 0x22222222u);
  mem.write64(0x1100C008, 0x3333333344444444ull);
  EXPECT_EQ(mem.read64(0x1100C008), 0x3333333344444444ull);
  EXPECT_EQ(mem.vu1Data()[8], 0x44);
  mem.write16(0xA0100004, 0x5555);
  EXPECT_EQ(mem.read16(0x00100004), 0x5555u);
  mem.write8(0x30100006, 0x66);
  EXPECT_EQ(mem.read8(0x80100006), 0x66u);
  const __m128i q = _mm_set_epi64x(0x7777777777777777ll, 0x0123456789ABCDEFll);
  mem.write128(0x70000100, q);
  EXPECT_EQ(mem.read64(0x70000100), 0x0123456789ABCDEFull);
  EXPECT_EQ(_mm_extract_epi64(mem.read128(0x70000100), 1), 0x7777777777777777ll);
}

TEST_F(MemoryTest, UnmappedAddressesReadZeroAndDropWrites) {
  const uint32_t unmapped[] = {0x02000000, 0x50000000, 0x1FC00000, 0xBFC00100, 0x11001000, 0x12002000,
                               0x70004000};
  for (uint32_t a : unmapped) {
    mem.write32(a, 0xDEADBEEF);
    mem.write8(a, 0xEE);
    mem.write128(a, _mm_set1_epi32(-1));
    EXPECT_EQ(mem.read32(a), 0u) << std::hex << a;
    EXPECT_EQ(mem.read8(a), 0u) << std::hex << a;
    EXPECT_EQ(mem.read64(a), 0u) << std::hex << a;
  }
  // Nothing of it reached RDRAM (where the fast path would put these).
  for (uint32_t i = 0; i < 0x10; ++i) EXPECT_EQ(mem.rdram()[i], 0) << i;
  EXPECT_EQ(mem.rdram()[0x1000], 0);
  EXPECT_TRUE(mem.ioRegisters.empty());
}

TEST_F(MemoryTest, MisalignedAccessesFaultWithTheirText) {
  EXPECT_EQ(faultText([&] { mem.read16(0x100001); }), "Unaligned 16-bit read at address: 0x100001");
  EXPECT_EQ(faultText([&] { mem.read32(0x12001001); }), "Unaligned 32-bit read at address: 0x12001001");
  EXPECT_EQ(faultText([&] { mem.read64(0x70000004); }), "Unaligned 64-bit read at address: 0x70000004");
  EXPECT_EQ(faultText([&] { mem.read128(0x100008); }), "Unaligned 128-bit read at address: 0x100008");
  EXPECT_EQ(faultText([&] { mem.write16(0x100003, 1); }), "Unaligned 16-bit write at address: 0x100003");
  EXPECT_EQ(faultText([&] { mem.write32(0x10003002, 1); }), "Unaligned 32-bit write at address: 0x10003002");
  EXPECT_EQ(faultText([&] { mem.write64(0x100004, 1); }), "Unaligned 64-bit write at address: 0x100004");
  EXPECT_EQ(faultText([&] { mem.write128(0x80100004, _mm_setzero_si128()); }),
            "Unaligned 128-bit write at address: 0x80100004");
  // Misalignment is checked before the TLB.
  EXPECT_EQ(faultText([&] { mem.write32(0xC0000002, 1); }), "Unaligned 32-bit write at address: 0xc0000002");
  EXPECT_EQ(faultText([&] { mem.write64(0xC0001000, 1); }), "TLB miss for address: 0xc0001000");
  // Bytes have no alignment; a faulting access changes nothing.
  EXPECT_NO_THROW(mem.write8(0x100001, 9));
  EXPECT_EQ(mem.rdram()[0x100002], 0);
}

TEST_F(MemoryTest, RangeCheckNamesTheAccess) {
  EXPECT_NO_THROW(checkAccessRange(0x3FFC, 4, 0x4000, "read32 scratchpad", 0x70003FFC));
  EXPECT_EQ(faultText([] { checkAccessRange(0x3FFE, 4, 0x4000, "write32 scratchpad", 0x70003FFE); }),
            "write32 scratchpad out-of-bounds at address: 0x70003ffe");
  EXPECT_EQ(faultText([] { checkAccessRange(0x1FFFFFF8, 16, 0x2000000, "read128 rdram", 0x1FFFFFF8); }),
            "read128 rdram out-of-bounds at address: 0x1ffffff8");
}

TEST_F(MemoryTest, CsrUpdatesAreWriteOneToClearForSignalAndFinish) {
  auto csr = mem.gsPrivileged.csr();
  csr.store(0xAAAA'BBBB'0000'0003ull);
  mem.write32(0x12001000, 0x3);  // clears SIGNAL and FINISH, bits 2-31 become 0
  EXPECT_EQ(csr.load(), 0xAAAA'BBBB'0000'0000ull);
  csr.store(0x0000'0000'0000'0003ull);
  mem.write32(0x12001000, 0xFFFF0002);  // FINISH cleared, SIGNAL kept
  EXPECT_EQ(csr.load(), 0xFFFF'0001ull);
  mem.write32(0x12001004, 0x12345678);
  EXPECT_EQ(csr.load(), 0x1234'5678'FFFF'0001ull);
  EXPECT_EQ(mem.read32(0x12001004), 0x12345678u);
  mem.write64(0x12001000, 0x8000'0000'0000'0005ull);  // bit 0 cleared, bits 2-63 taken
  EXPECT_EQ(csr.load(), 0x8000'0000'0000'0004ull);
  EXPECT_EQ(mem.read64(0x12001000), 0x8000'0000'0000'0004ull);
  // The KSEG1 image of CSR is no GS register.
  EXPECT_EQ(mem.read32(0xB2001000), 0u);
  mem.write32(0xB2001000, 0xFFFFFFFF);
  EXPECT_EQ(csr.load(), 0x8000'0000'0000'0004ull);
}

TEST_F(MemoryTest, PrivilegedRegisterHalvesAndUnmappedSlots) {
  using G = GsPrivilegedRegisters;
  mem.write32(0x12000074, 0xABCD);  // upper half of DISPFB1
  EXPECT_EQ(mem.gsPrivileged.words[G::DISPFB1], 0x0000ABCD'00001400ull);
  EXPECT_EQ(mem.read32(0x12000070), 0x1400u);
  mem.write64(0x12001010, 0x55);
  EXPECT_EQ(mem.gsPrivileged.words[G::IMR], 0x55u);
  mem.write64(0x12000078, 0x99);  // second half of a slot: no register
  mem.write64(0x120000F0, 0x99);  // past BGCOLOR
  EXPECT_EQ(mem.read64(0x12000078), 0u);
  EXPECT_EQ(mem.read64(0x120000F0), 0u);
  EXPECT_EQ(findGsPrivilegedRegister(mem.gsPrivileged, 0x12001000), nullptr);
  EXPECT_EQ(findGsPrivilegedRegister(mem.gsPrivileged, 0x12001084), &mem.gsPrivileged.words[G::SIGLBLID]);
}

TEST_F(MemoryTest, NarrowIoWritesMergeIntoTheStoredWord) {
  mem.write32(0x10003810, 0x11223344);
  mem.write16(0x10003812, 0xBEEF);
  EXPECT_EQ(mem.storedIoWord(0x10003810), 0xBEEF3344u);
  mem.write8(0x10003811, 0x00);
  EXPECT_EQ(mem.storedIoWord(0x10003810), 0xBEEF0044u);
  EXPECT_EQ(mem.read8(0x10003813), 0xBEu);
  EXPECT_EQ(mem.read16(0x10003810), 0x0044u);
  // An absent word merges into 0.
  mem.write8(0x10003902, 0x7F);
  EXPECT_EQ(mem.storedIoWord(0x10003900), 0x007F0000u);
  // 64- and 128-bit stores split into words; 128-bit reads of the page give 0.
  mem.write64(0x10003820, 0x0000000A0000000Bull);
  EXPECT_EQ(mem.storedIoWord(0x10003820), 0xBu);
  EXPECT_EQ(mem.storedIoWord(0x10003824), 0xAu);
  mem.write128(0x10003830, _mm_set_epi32(4, 3, 2, 1));
  EXPECT_EQ(mem.storedIoWord(0x1000383C), 4u);
  const __m128i r = mem.read128(0x10003830);
  EXPECT_EQ(_mm_testz_si128(r, r), 1);
}

TEST_F(MemoryTest, RegisterReadsWithMeaning) {
  // DMA channel control: STR reads clear and is stored back clear.
  mem.write32(0x10009000, 0x185);
  EXPECT_EQ(mem.read32(0x10009000), 0x85u);
  EXPECT_EQ(mem.storedIoWord(0x10009000), 0x85u);
  mem.write32(0x1000E000, 0x101);  // D_CTRL likewise
  EXPECT_EQ(mem.read32(0x1000E000), 0x1u);
  mem.write32(0x10009010, 0x100);  // MADR: low byte not 0, stays as written
  EXPECT_EQ(mem.read32(0x10009010), 0x100u);

  // GIF_STAT is composed for 32-bit reads; a 64-bit read gives the stored words.
  mem.write32(0x10003020, 0x10000005);
  mem.write32(0x10003000, 0xF);
  mem.write32(0x10003010, 0x7);
  mem.path3Masked = true;
  EXPECT_EQ(mem.read32(0x10003020), 0x10000000u | 0x8u | 0x5u | 0x2u);
  EXPECT_EQ(mem.read64(0x10003020), 0x10000005u);
  // The KSEG1 image goes through the register rules.
  EXPECT_EQ(mem.read64(0xB0003020) & 0xFFFFFFFFu, 0x1000000Fu);

  // IPU_CTRL hides bit 31; reads of the four IPU words make their entries.
  mem.write32(0x10002010, 0x80000001);
  EXPECT_EQ(mem.read32(0x10002010), 0x1u);
  EXPECT_EQ(mem.read32(0x10002020), 0u);
  EXPECT_EQ(mem.ioRegisters.count(0x10002020), 1u);
  mem.write32(0x10002004, 5);
  EXPECT_EQ(mem.read32(0x10002004), 0u);

  // SIF and the empty range.
  EXPECT_EQ(mem.read32(0x1000F230), 0x60000u);
  EXPECT_EQ(mem.read32(0x1000F240), 0xF0000002u);
  mem.write32(0x1000F220, 9);
  EXPECT_EQ(mem.read32(0x1000F220), 0u);
  mem.write32(0x10000204, 9);
  EXPECT_EQ(mem.read32(0x10000204), 0u);
  // Plain words read back; never-written words read 0 without an entry.
  EXPECT_EQ(mem.read32(0x1000F010), 0u);
  EXPECT_EQ(mem.ioRegisters.count(0x1000F010), 0u);
}

TEST_F(MemoryTest, VifFifoStoresReachNoRegisterWord) {
  mem.write128(0x10005000, _mm_set1_epi32(0x01020304));
  mem.write128(0xB0004000, _mm_set1_epi32(0x01020304));
  EXPECT_EQ(mem.ioRegisters.count(0x10005000), 0u);
  EXPECT_EQ(mem.ioRegisters.count(0x10004000), 0u);
}

TEST_F(MemoryTest, VuMicroMemoryWritesCountAsCodeChanges) {
  const uint64_t vu0 = mem.vu0CodeChanges, vu1 = mem.vu1CodeChanges;
  mem.write32(0x11000010, 1);
  mem.write8(0x11008001, 1);
  mem.write128(0x11008010, _mm_set1_epi32(1));
  mem.write64(0x1100C000, 1);  // data memory: no code change
  EXPECT_EQ(mem.vu0CodeChanges.load(), vu0 + 1);
  EXPECT_EQ(mem.vu1CodeChanges.load(), vu1 + 2);
}

TEST_F(MemoryTest, CodeRegionsAndModifiedCodeLines) {
  ::testing::internal::CaptureStderr();
  mem.registerCodeRegion(0x100000, 0x100000);
  mem.registerCodeRegion(0x100000, 0x2100001);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Ignoring invalid code region: start=0x100000 end=0x100000\n"
            "Ignoring oversized code region: start=0x100000 end=0x2100001\n");
  ::testing::internal::CaptureStdout();
  mem.registerCodeRegion(0x100000, 0x100100);
  mem.registerCodeRegion(0x100000, 0x100100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Registered code region: 100000 - 100100\n");
  EXPECT_EQ(mem.codeRegions.size(), 1u);
  EXPECT_TRUE(mem.isInCodeRegion(0x1000FC));
  EXPECT_FALSE(mem.isInCodeRegion(0x100100));

  ::testing::internal::CaptureStdout();
  mem.markCodeModified(0x100004, 8);
  mem.markCodeModified(0xFFFF0, 0x10);  // ends at the region's start
  mem.markCodeModified(0x100000, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Marked code at 100004 as modified\nMarked code at 100008 as modified\n");

  // Writes of 32 bits and more log through their untranslated address; bytes
  // and KSEG0 images log nothing.
  ::testing::internal::CaptureStdout();
  mem.write128(0x100010, _mm_set1_epi32(7));
  mem.write8(0x100020, 1);
  mem.write32(0x80100024, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Marked code at 100010 as modified\nMarked code at 100014 as modified\n"
            "Marked code at 100018 as modified\nMarked code at 10001c as modified\n");
}

TEST_F(MemoryTest, ScratchpadDmaWrapsOnTheScratchpadSide) {
  for (uint32_t i = 0; i < 0x4000; ++i) mem.scratchpad()[i] = uint8_t(i * 3 + 1);
  mem.ioWord(0x1000D010) = 0x80200000;  // MADR: bit 31 masked off
  mem.ioWord(0x1000D020) = 2;           // QWC
  mem.ioWord(0x1000D080) = 0x3FF0;      // SADR
  mem.ioWord(0x1000D000) = 0x100;
  ASSERT_TRUE(mem.transferScratchpadDma(0x1000D000, 0x100));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(mem.rdram()[0x200000 + i], uint8_t((0x3FF0 + i) * 3 + 1));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(mem.rdram()[0x200010 + i], uint8_t(i * 3 + 1));
  EXPECT_EQ(mem.storedIoWord(0x1000D080), 0x10u);
  EXPECT_EQ(mem.storedIoWord(0x1000D020), 0u);
  EXPECT_EQ(mem.storedIoWord(0x1000D010), 0x00200020u);
  EXPECT_EQ(mem.storedIoWord(0x1000D000), 0u);             // STR cleared
  EXPECT_EQ(mem.storedIoWord(0x1000E010) & 0x100u, 0x100u);  // D_STAT channel 8
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{8});
  EXPECT_TRUE(mem.takeCompletedChannels().empty());

  // toSPR copies the other way; chain mode and other channels are not done here.
  mem.rdram()[0x300000] = 0xEE;
  mem.ioWord(0x1000D410) = 0x300000;
  mem.ioWord(0x1000D420) = 1;
  mem.ioWord(0x1000D480) = 0x100;
  ASSERT_TRUE(mem.transferScratchpadDma(0x1000D400, 0x100));
  EXPECT_EQ(mem.scratchpad()[0x100], 0xEE);
  EXPECT_FALSE(mem.transferScratchpadDma(0x1000D000, 0x104));
  EXPECT_FALSE(mem.transferScratchpadDma(0x1000C000, 0x100));
  // A transfer that would run past RDRAM changes no register.
  mem.ioWord(0x1000D010) = 0x01FFFFF0;
  mem.ioWord(0x1000D020) = 2;
  EXPECT_FALSE(mem.transferScratchpadDma(0x1000D000, 0x100));
  EXPECT_EQ(mem.storedIoWord(0x1000D020), 2u);
}

TEST_F(MemoryTest, DmaStatusSetsTheSummaryBitOnlyForMaskedChannels) {
  mem.ioWord(0x1000E010) = 0x00020000;  // channel 1 masked
  mem.setDmaChannelStatus(0);
  EXPECT_EQ(mem.storedIoWord(0x1000E010), 0x00020001u);
  mem.setDmaChannelStatus(1);
  EXPECT_EQ(mem.storedIoWord(0x1000E010), 0x80020003u);
}

}  // namespace
