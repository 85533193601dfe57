// The two ways handlers turn guest addresses into host pointers: the old
// unbounded rule and the checked span.
#include <gtest/gtest.h>

#include "guest_pointer.h"
#include "ps2_memory.h"

namespace {

class GuestPointerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem.initialize(0x2000000)); }
  PS2Memory mem;
  uint8_t* rdram() { return mem.rdram(); }
};

TEST_F(GuestPointerTest, HandlerRuleFoldsEverythingIntoRdram) {
  EXPECT_EQ(guestPointer(rdram(), 0x70001000), mem.scratchpad() + 0x1000);
  EXPECT_EQ(guestPointer(rdram(), 0xF0001000), mem.scratchpad() + 0x1000);
  EXPECT_EQ(guestPointer(rdram(), 0x80123456), rdram() + 0x123456);
  EXPECT_EQ(guestPointer(rdram(), 0xA0123456), rdram() + 0x123456);
  EXPECT_EQ(guestPointer(rdram(), 0x20123456), rdram() + 0x123456);
  // Device and unmapped addresses land inside RDRAM: the rule's known hazard.
  EXPECT_EQ(guestPointer(rdram(), 0x50000000), rdram());
  EXPECT_EQ(guestPointer(rdram(), 0xC0001234), rdram());
  EXPECT_EQ(guestPointer(rdram(), 0x10003000), rdram() + (0x10003000 & 0x1FFFFFF));
  EXPECT_EQ(guestPointer(rdram(), 0x12001000), rdram() + (0x12001000 & 0x1FFFFFF));
  EXPECT_EQ(guestPointer(nullptr, 0x100000), nullptr);
}

TEST_F(GuestPointerTest, CheckedSpanStaysInsideItsBlock) {
  EXPECT_EQ(guestSpan(rdram(), 0x00100000, 0x100), rdram() + 0x100000);
  EXPECT_EQ(guestSpan(rdram(), 0x80100000, 0x100), rdram() + 0x100000);
  EXPECT_EQ(guestSpan(rdram(), 0xA1FFFFF0, 0x10), rdram() + 0x1FFFFF0);
  EXPECT_EQ(guestSpan(rdram(), 0x21000000, 4), rdram() + 0x1000000);
  EXPECT_EQ(guestSpan(rdram(), 0x70003F00, 0x100), mem.scratchpad() + 0x3F00);
  EXPECT_EQ(guestSpan(rdram(), 0xF0000000, 0x4000), mem.scratchpad());

  // Past the end of its block: no wrap, no spill into the next block.
  EXPECT_EQ(guestSpan(rdram(), 0x01FFFFF0, 0x11), nullptr);
  EXPECT_EQ(guestSpan(rdram(), 0x70003F00, 0x101), nullptr);
  EXPECT_EQ(guestSpan(rdram(), 0x00000010, 0xFFFFFFFFu), nullptr);
  // Device and unmapped addresses are failures, not RDRAM offset 0.
  for (uint32_t a : {0x02000000u, 0x10003000u, 0x12001000u, 0x11000000u, 0x1FC00000u, 0x30000000u, 0x50000000u,
                     0x70004000u, 0xB0003000u, 0xC0000000u, 0xFFFFFFF0u}) {
    EXPECT_EQ(guestSpan(rdram(), a, 4), nullptr) << std::hex << a;
  }
  EXPECT_EQ(guestSpan(static_cast<uint8_t*>(nullptr), 0x100000, 4), nullptr);
}

TEST(GuestPointerWithoutMemory, ScratchpadAbsentGivesNull) {
  PS2Memory mem;  // never initialised: no scratchpad is published by it
  uint8_t fakeRdram[16] = {};
  uint8_t* saved = scratchpadBase;
  scratchpadBase = nullptr;
  EXPECT_EQ(guestPointer(fakeRdram, 0x70000000), nullptr);
  EXPECT_EQ(guestSpan(fakeRdram, 0x70000000, 1), nullptr);
  scratchpadBase = saved;
}

}  // namespace
