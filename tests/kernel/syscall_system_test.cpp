// Memory size, heap and main-thread set-up, guest memory copy and search,
// the TLB reset, the OSD configuration words and the GS display calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ee_osd_config.h"
#include "ee_system_syscalls.h"
#include "syscall_fixture.h"

namespace {

using namespace ps2_syscalls;

using SyscallSystem = SyscallFixture;

void useTimeZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

TEST(OsdConfig, TheDefaultWordCarriesTheHostsTimeZoneInMinutes) {
  struct Zone {
    const char* tz;
    int32_t minutes;
  };
  // POSIX zones without daylight saving: "XST-2" is two hours east of UTC.
  for (const Zone zone : {Zone{"XST-2", 120}, Zone{"YST5", -300}, Zone{"ZST-5:30", 330}}) {
    useTimeZone(zone.tz);
    EXPECT_EQ(hostTimeZoneMinutes(), zone.minutes) << zone.tz;
    std::vector<uint8_t> rdram(0x2000000);
    OsdConfigState state;
    ASSERT_EQ(state.get(rdram.data(), nullptr, 0x1000), 0);
    uint32_t word;
    std::memcpy(&word, &rdram[0x1000], 4);
    EXPECT_EQ(word, (static_cast<uint32_t>(zone.minutes) << 21) | 0x12011u) << zone.tz;
    EXPECT_EQ(static_cast<int32_t>(word) >> 21, zone.minutes) << zone.tz;  // signed 11 bits
    // The extended word, two bytes of it.
    std::memset(&rdram[0x2000], 0xEE, 4);
    ASSERT_EQ(state.get2(rdram.data(), nullptr, 0x2000, 2), 0);
    EXPECT_EQ(rdram[0x2000], 0x00);
    EXPECT_EQ(rdram[0x2001], 0x00);
    EXPECT_EQ(rdram[0x2002], 0xEE);
    ASSERT_EQ(state.get2(rdram.data(), nullptr, 0x2000, 9), 0);
    uint32_t extended;
    std::memcpy(&extended, &rdram[0x2000], 4);
    EXPECT_EQ(extended, 0x1010000u);
  }
  // The words are taken once: a later zone change does not move them.
  useTimeZone("XST-2");
  std::vector<uint8_t> rdram(0x2000000);
  OsdConfigState state;
  ASSERT_EQ(state.get(rdram.data(), nullptr, 0x1000), 0);
  useTimeZone("YST5");
  ASSERT_EQ(state.get(rdram.data(), nullptr, 0x1004), 0);
  EXPECT_EQ(std::memcmp(&rdram[0x1000], &rdram[0x1004], 4), 0);
}

TEST_F(SyscallSystem, OsdWordsAreNormalisedOnTheWayInAndBadAddressesChangeNothing) {
  useTimeZone("XST-2");
  // Version 5 becomes 1, screen type 3 becomes 0, language 7 and the zone stay.
  const uint32_t stored = (0x7FFu << 21) | (7u << 16) | (5u << 13) | (3u << 1) | 1u;
  writeWords(kScratch, {stored});
  ASSERT_EQ(v0(SetOsdConfigParam, {kScratch}), 0);
  ASSERT_EQ(v0(GetOsdConfigParam, {kScratch + 4}), 0);
  EXPECT_EQ(word(kScratch + 4), (0x7FFu << 21) | (7u << 16) | (1u << 13) | 1u);
  ASSERT_EQ(v0(GetOsdConfigParam2, {kScratch + 8, 4}), 0);
  EXPECT_EQ(word(kScratch + 8), (7u << 24) | (1u << 16));

  testing::internal::CaptureStderr();
  EXPECT_EQ(v0(SetOsdConfigParam, {0x10000000}), -1);
  EXPECT_EQ(v0(GetOsdConfigParam2, {0x12000000, 4}), -1);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("PS2 SetOsdConfigParam error: Invalid parameter address: 0x10000000\n"), std::string::npos);
  EXPECT_NE(errors.find("PS2 GetOsdConfigParam2 error: Invalid parameter address: 0x12000000\n"),
            std::string::npos);
  ASSERT_EQ(v0(GetOsdConfigParam, {kScratch + 12}), 0);
  EXPECT_EQ(word(kScratch + 12), word(kScratch + 4));

  // Three bytes set the version from the third; four also the language.
  writeWords(kScratch + 16, {0x05020000u | 0x00C0u << 8});
  ASSERT_EQ(v0(SetOsdConfigParam2, {kScratch + 16, 4}), 0);
  ASSERT_EQ(v0(GetOsdConfigParam, {kScratch + 20}), 0);
  EXPECT_EQ((word(kScratch + 20) >> 13) & 7u, 2u);
  EXPECT_EQ((word(kScratch + 20) >> 16) & 0x1Fu, 5u);
  ASSERT_EQ(v0(GetOsdConfigParam2, {kScratch + 24, 4}), 0);
  EXPECT_EQ(word(kScratch + 24) & 0xC000u, 0u);  // bits 14 and 15 of value 3 are dropped
}

TEST_F(SyscallSystem, CopyGuestMemoryStopsAtTheEndOfEachRegion) {
  for (uint32_t i = 0; i < 64; ++i) rdram[0x100000 + i] = static_cast<uint8_t>(i + 1);
  std::memset(rdram + 0x1FFFFC0, 0xCC, 0x40);
  testing::internal::CaptureStderr();
  // Destination 16 bytes before the end of RDRAM: 16 bytes land, no more.
  EXPECT_EQ(v0(copyGuestMemory, {0x81FFFFF0, 0x100000, 64}), 0);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(rdram[0x1FFFFF0 + i], i + 1);
  EXPECT_EQ(rdram[0x1FFFFEF], 0xCC);
  // Source 8 bytes before the end: 8 bytes are read.
  std::memset(rdram + 0x200000, 0x5A, 32);
  EXPECT_EQ(v0(copyGuestMemory, {0x200000, 0xA1FFFFF8, 32}), 0);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rdram[0x200000 + i], 0x1FFFFF8 - 0x1FFFFF0 + i + 1);
  EXPECT_EQ(rdram[0x200008], 0x5A);
  // Into the scratchpad's last 16 bytes.
  uint8_t* scratchpad = runtime.memory().scratchpad();
  std::memset(scratchpad + 0x3FE0, 0, 0x20);
  EXPECT_EQ(v0(copyGuestMemory, {0x70003FF0, 0x100000, 0x100}), 0);
  EXPECT_EQ(scratchpad[0x3FF0], 1);
  EXPECT_EQ(scratchpad[0x3FFF], 16);
  EXPECT_EQ(scratchpad[0x3FEF], 0);
  // A device address is nothing to copy from or to.
  std::memset(rdram, 0x33, 16);
  EXPECT_EQ(v0(copyGuestMemory, {0x12000000, 0x100000, 16}), 0);
  EXPECT_EQ(v0(copyGuestMemory, {0x0, 0x10000000, 16}), 0);
  EXPECT_EQ(rdram[0], 0x33);
  testing::internal::GetCapturedStderr();
  // The whole range when it fits.
  EXPECT_EQ(v0(copyGuestMemory, {0x300000, 0x100000, 64}), 0);
  EXPECT_EQ(std::memcmp(rdram + 0x300000, rdram + 0x100000, 64), 0);
}

TEST_F(SyscallSystem, HeapBoundsAndTheMainThreadsStack) {
  EXPECT_EQ(v0(GetMemorySize), 0x2000000);
  EXPECT_EQ(v0(SetupHeap, {0x300001, 0x10000}), 0x300010);
  EXPECT_EQ(runtime.guestHeapStart(), 0x300010u);
  EXPECT_EQ(v0(EndOfHeap), 0x310010);
  EXPECT_EQ(v0(SetupHeap, {0x300000, 0}), 0x300000);
  EXPECT_EQ(v0(EndOfHeap), 0x1F00000);
  EXPECT_EQ(v0(SetupHeap, {0x300000, 0xFFFFFFFF}), 0x300000);
  EXPECT_EQ(v0(EndOfHeap), 0x1F00000);
  EXPECT_EQ(v0(SetupHeap, {0x1EFFFF0, 0x1000}), 0x1EFFFF0);  // would pass the limit
  EXPECT_EQ(v0(EndOfHeap), 0x1F00000);

  EeThread* main = s->findThread(1);
  EXPECT_EQ(v0(SetupThread, {0x00200000, 0x1FC0000, 0x40000}), 0x2000000);
  EXPECT_EQ(main->stack, 0x1FC0000u);
  EXPECT_EQ(main->stackSize, 0x40000);
  EXPECT_EQ(main->gp, 0x00200000u);
  EXPECT_EQ(gprLow32(caller, 28), 0x00200000u);
  EXPECT_EQ(v0(SetupThread, {0, 0xFFFFFFFF, 0x40000}), 0x2000000);
  EXPECT_EQ(main->stack, 0x1FC0000u);
  EXPECT_EQ(main->gp, 0x00200000u);  // the caller's gp
  EXPECT_EQ(v0(SetupThread, {0, 0xFFFFFFFF, 0}), 0x2000000);
  EXPECT_EQ(main->stack, 0x2000000u);
  EXPECT_EQ(main->stackSize, 0);
  EXPECT_EQ(v0(SetupThread, {0, 0x500000, 0x1234}), 0x501230);
  guest_shape::setGpr32(&caller, guest_shape::sp, 0x3F0008);
  EXPECT_EQ(v0(SetupThread, {0, 0, 0}), 0x3F0000);
}

TEST_F(SyscallSystem, FindGuestWordMatchesKernelSegmentPointersByTheirPhysicalAddress) {
  writeWords(0x200000, {1, 2, 0x80123456, 4, 0xA0123456});
  EXPECT_EQ(v0(findGuestWord, {0x1FFFFD, 0x200014, 0xA0123456}), 0x200008);
  EXPECT_EQ(v0(findGuestWord, {0x20000C, 0x200014, 0x80123456}), 0x200010);
  EXPECT_EQ(v0(findGuestWord, {0x200000, 0x200008, 0x80123456}), 0);  // the end is not searched
  EXPECT_EQ(v0(findGuestWord, {0x200000, 0x200014, 0x00123456}), 0);  // a plain word matches only itself
  EXPECT_EQ(v0(findGuestWord, {0x1FFFFF8, 0xFFFFFFFF, 0x77777777}), 0);  // stops at the end of RDRAM
}

TEST_F(SyscallSystem, TheGsCallsAndTheTlbReset) {
  uint64_t* gs = runtime.memory().gsPrivileged.words;
  gs[GsPrivilegedRegisters::PMODE] = 0;
  EXPECT_EQ(v0(GsSetCrt, {1, 2, 1}), 0);
  EXPECT_EQ(gs[GsPrivilegedRegisters::SMODE2], 3u);
  EXPECT_EQ(gs[GsPrivilegedRegisters::PMODE], 1u);
  gs[GsPrivilegedRegisters::PMODE] = 2;
  EXPECT_EQ(v0(GsSetCrt, {0, 2, 0}), 0);
  EXPECT_EQ(gs[GsPrivilegedRegisters::SMODE2], 0u);
  EXPECT_EQ(gs[GsPrivilegedRegisters::PMODE], 2u);

  gs[GsPrivilegedRegisters::IMR] = 0x1234567800007F00ull;
  caller.gpr[ee_reg::kA0] = _mm_set_epi64x(0, 0x0000000100006F00ll);
  GsPutIMR(rdram, &caller, &runtime);
  EXPECT_EQ(static_cast<uint64_t>(_mm_extract_epi64(caller.gpr[ee_reg::kV0], 0)), 0x1234567800007F00ull);
  EXPECT_EQ(gprLow32(caller, ee_reg::kV1), 0x12345678u);
  EXPECT_EQ(gs[GsPrivilegedRegisters::IMR], 0x0000000100006F00ull);
  iGsGetIMR(rdram, &caller, &runtime);
  EXPECT_EQ(static_cast<uint64_t>(_mm_extract_epi64(caller.gpr[ee_reg::kV0], 0)), 0x0000000100006F00ull);
  EXPECT_EQ(gprLow32(caller, ee_reg::kV1), 1u);

  PS2Memory& memory = runtime.memory();
  ASSERT_TRUE(memory.writeTlbEntry(3, 0x10000000, 0x1234, 0, true));
  caller.cop0EntryHi = 0x5000;
  caller.cop0Index = 3;
  EXPECT_EQ(v0(resetTlb), 0);
  EXPECT_EQ(caller.cop0EntryHi, 0u);
  EXPECT_EQ(caller.cop0Index, 0u);
  EXPECT_EQ(caller.cop0Random, static_cast<uint32_t>(memory.tlb.size() - 1));
  // Field by field: the entries' padding bytes hold whatever the allocation left.
  for (const auto& entry : memory.tlb) EXPECT_TRUE(entry == memory.tlb[0]);
}

}  // namespace
