// Handler access to guest memory: the address rule on the checked span, the
// PS2Memory byte fallback and the region ends.
#include <gtest/gtest.h>

#include "guest_memory_access.h"
#include "handler_fixture.h"

using namespace std::string_literals;

namespace {

using GuestMemoryTest = HandlerTest;

TEST_F(GuestMemoryTest, RegionRemainingByAddress) {
  struct Case {
    uint32_t address;
    uint32_t remaining;
  } cases[] = {
      {0x70001000, 0x3000},    {0xF0003FFF, 1},         {0x81FFFFF0, 0x10},      {0xA0000000, 0x2000000},
      {0x20000010, 0x1FFFFF0}, {0x00000000, 0x2000000}, {0x01FFFFFF, 1},
      // Device windows and addresses past RDRAM are no region at all.
      {0x10000000, 0},         {0x1100C000, 0},         {0x02000000, 0},         {0x70004000, 0},
      {0xC0000000, 0},         {0xFFFFFFF0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(guestRegionRemaining(c.address), c.remaining) << std::hex << c.address;
}

TEST_F(GuestMemoryTest, StringReadsStopAtRegionEndsAndLimits) {
  putRdram(0, "ORIGIN");  // what a wrap to RDRAM offset 0 would pick up
  putRdram(0x100000, "hello world");
  std::memset(rdram + 0x200000, 'z', 64);
  putRdram(kRdramEnd - 2, "ab");
  putScratchpad(0x3FFE, "cd");
  putScratchpad(0, "spr");
  struct Case {
    uint32_t address;
    size_t limit;
    const char* expected;
  } cases[] = {
      {0, 100, ""},                // address 0 is never read
      {0x100000, 0, ""},           // a zero bound reads nothing
      {0x80100000, 100, "hello world"},
      {0xA0100006, 100, "world"},
      {0x100000, 5, "hello"},
      {0x200000, 10, "zzzzzzzzzz"},  // no NUL: exactly the bound
      {0x81FFFFFE, 100, "ab"},     // ends at the end of RDRAM
      {0x70003FFE, 100, "cd"},     // ends at the end of the scratchpad
      {0xF0000000, 100, "spr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readGuestString(rdram, &runtime, c.address, c.limit), c.expected) << std::hex << c.address;
    EXPECT_EQ(readGuestString(rdram, nullptr, c.address, c.limit), c.expected) << std::hex << c.address;
  }
  // Near the top of the address space the read never wraps past 0xFFFFFFFF.
  EXPECT_LE(readGuestString(rdram, &runtime, 0xFFFFFFF0, 100).size(), 16u);
  EXPECT_EQ(readGuestString(nullptr, nullptr, 0x100000, 100), "");
}

TEST_F(GuestMemoryTest, DeviceAddressesGoThroughMemoryOnlyWithARuntime) {
  uint8_t* vu1Data = runtime.memory().vu1Data();
  ASSERT_NE(vu1Data, nullptr);
  std::memcpy(vu1Data, "VU1\0", 4);
  putRdram(0x100C000, "not VU");  // where masking the address would have looked
  EXPECT_EQ(readGuestString(rdram, &runtime, 0x1100C000, 16), "VU1");
  EXPECT_EQ(readGuestString(rdram, nullptr, 0x1100C000, 16), "");

  uint8_t byte = 0x55;
  EXPECT_TRUE(readGuestByte(rdram, &runtime, 0x1100C001, byte));
  EXPECT_EQ(byte, 'U');
  byte = 0x55;
  EXPECT_FALSE(readGuestByte(rdram, nullptr, 0x1100C001, byte));
  EXPECT_EQ(byte, 0x55);

  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_FALSE(writeGuestBytes(rdram, nullptr, 0x1100C010, bytes, 3));
  EXPECT_TRUE(writeGuestBytes(rdram, &runtime, 0x1100C010, bytes, 3));
  EXPECT_EQ(std::memcmp(vu1Data + 0x10, bytes, 3), 0);
  EXPECT_EQ(rdramText(0x100C010, 3), "\0\0\0"s);  // RDRAM untouched
}

TEST_F(GuestMemoryTest, WordReads) {
  putRdram(0x1000, "\x78\x56\x34\x12");
  uint32_t w = 0;
  EXPECT_TRUE(readGuestWord32(rdram, nullptr, 0x80001000, w));
  EXPECT_EQ(w, 0x12345678u);

  // A word in the last bytes of RDRAM: whole through PS2Memory (the bytes
  // beyond the end read 0), a failure without a runtime.
  putRdram(kRdramEnd - 2, "\xAA\xBB");
  w = 7;
  EXPECT_FALSE(readGuestWord32(rdram, nullptr, kRdramEnd - 2, w));
  EXPECT_EQ(w, 7u);
  EXPECT_TRUE(readGuestWord32(rdram, &runtime, kRdramEnd - 2, w));
  EXPECT_EQ(w, 0xBBAAu);

  putScratchpad(0x3FFC, "\x01\x02\x03\x04");
  EXPECT_TRUE(readGuestWord32(rdram, nullptr, 0x70003FFC, w));
  EXPECT_EQ(w, 0x04030201u);
  EXPECT_FALSE(readGuestWord32(rdram, nullptr, 0x70003FFD, w));
}

TEST_F(GuestMemoryTest, WordReadWithoutScratchpadBlockFallsBackToMemory) {
  putScratchpad(0x10, "\x11\x22\x33\x44");
  WithoutScratchpadBlock noBlock;
  uint32_t w = 0;
  EXPECT_FALSE(readGuestWord32(rdram, nullptr, 0x70000010, w));
  EXPECT_TRUE(readGuestWord32(rdram, &runtime, 0x70000010, w));
  EXPECT_EQ(w, 0x44332211u);
  EXPECT_EQ(readGuestString(rdram, &runtime, 0x70000010, 4), "\x11\x22\x33\x44");
}

TEST_F(GuestMemoryTest, ByteWrites) {
  const char text[] = "abcde";
  EXPECT_TRUE(writeGuestBytes(rdram, nullptr, 0x80100000, text, 5));
  EXPECT_EQ(rdramText(0x100000, 5), "abcde");
  EXPECT_TRUE(writeGuestBytes(rdram, nullptr, 0x100000, nullptr, 5));
  EXPECT_TRUE(writeGuestBytes(rdram, nullptr, 0x100000, text, 0));

  // Nothing lands at RDRAM offset 0 for addresses that are no memory.
  putRdram(0, "ORIGIN");
  EXPECT_FALSE(writeGuestBytes(rdram, nullptr, 0xFFFFFFFE, text, 5));
  EXPECT_FALSE(writeGuestBytes(rdram, &runtime, 0xFFFFFFFE, text, 5));
  EXPECT_EQ(rdramText(0, 6), "ORIGIN");

  // Across the end of RDRAM: without a runtime the write fails after the part
  // that fits; nothing is written past the block either way.
  EXPECT_FALSE(writeGuestBytes(rdram, nullptr, kRdramEnd - 2, text, 5));
  EXPECT_EQ(rdramText(kRdramEnd - 2, 2), "ab");
  EXPECT_EQ(rdramText(0, 6), "ORIGIN");

  // Across the end of the scratchpad.
  EXPECT_FALSE(writeGuestBytes(rdram, nullptr, 0x70003FFD, text, 5));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FFD), 3), "abc");
}

TEST_F(GuestMemoryTest, HostPointersBackToGuestAddresses) {
  EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram + 0x1FFFFFF), 0x1FFFFFFu);
  EXPECT_EQ(hostPtrToPs2Addr(rdram, nullptr), 0u);

  testing::internal::CaptureStderr();
  EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram + kRdramEnd), 0u);
  EXPECT_EQ(hostPtrToPs2Addr(rdram, scratchpad + 4), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
  EXPECT_NE(err.find("Warning: hostPtrToPs2Addr failed - host pointer "), std::string::npos);
  EXPECT_NE(err.find(" is outside rdram range ["), std::string::npos);

  EXPECT_EQ(guestAddressOfHostLocation(rdram, scratchpad + 0x3FFF), 0x70003FFFu);
  EXPECT_EQ(guestAddressOfHostLocation(rdram, rdram + 0x100), 0x100u);
}

}  // namespace
