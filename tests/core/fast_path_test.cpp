// The generated code's inline RDRAM paths and its address test. The header is
// included first: it must compile on its own.
#include "ps2_recompiled.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks which guest addresses isSpecialAddress picks out, and how the inline RDRAM accessors
// treat addresses that reach them. The first test runs a table of window edges. The others write
// through one address and read back through an alias or straight from the host buffer, which pins
// both the byte order and the folding to the low 25 bits.
TEST(FastPathTest, SpecialAddressWindows) {
  struct Row {
    uint32_t address;
    bool special;
  };
  // Segment images follow their physical address: 0xBFC00000 without its top three bits is
  // 0x1FC00000, so both are special.
  const Row rows[] = {
      {0x00100000, false}, {0x80100000, false}, {0xA0100000, false}, {0x30000000, false},
      {0x02000000, false},  // names no memory: RDRAM offset 0 to the fast path
      {0x7000FFF0, false},  // past the scratchpad
      {0x1FBFFFFF, false},  {0x1FC00000, true}, {0xBFC00000, true}, {0x9FFFFFFF, true},
      {0xB0003000, true},   {0x10000000, true}, {0x1000FFFF, true}, {0x10010000, false},
      {0x70000010, true},   {0x70003FFF, true}, {0x70004000, false}, {0xF0000010, true},
      {0x12001000, true},   {0x12001FFF, true}, {0x12002000, false}, {0x1100C000, true},
      {0x11000000, true},   {0x11005000, true},  // the gap between VU memories too
      {0xC0000000, true},   {0xFFFFFFFF, true},
  };
  for (const Row& r : rows) EXPECT_EQ(isSpecialAddress(r.address), r.special) << std::hex << r.address;
}

class RdramTest : public ::testing::Test {
 protected:
  // The trailing () zeroes the block. The two 64-byte patterns differ, so a wrapped read shows
  // which end each byte came from: the last byte is 0x80 + 63 = 0xBF, the first 0x40.
  RdramTest() : block(new uint8_t[kRdramSize]()) {
    for (uint32_t i = 0; i < 64; ++i) {
      block[i] = uint8_t(0x40 + i);
      block[kRdramSize - 64 + i] = uint8_t(0x80 + i);
    }
  }
  std::unique_ptr<uint8_t[]> block;
  uint8_t* rdram() { return block.get(); }
};

TEST_F(RdramTest, AddressesMirrorIntoThirtyTwoMegabytes) {
  rdramWrite32(rdram(), 0x00123456, 0xCAFEF00D);  // unaligned: exact bytes
  EXPECT_EQ(rdramRead32(rdram(), 0x80123456), 0xCAFEF00Du);
  EXPECT_EQ(rdramRead32(rdram(), 0xA0123456), 0xCAFEF00Du);
  EXPECT_EQ(rdramRead32(rdram(), 0x30123456), 0xCAFEF00Du);
  EXPECT_EQ(rdramRead32(rdram(), 0x02123456), 0xCAFEF00Du);
  // The stored bytes are 0D F0 FE CA, so starting one byte in gives F0 FE, which is 0xFEF0 in
  // little-endian order.
  EXPECT_EQ(rdramRead16(rdram(), 0x00123457), 0xFEF0u);
  rdramWrite8(rdram(), 0x82000000, 0x5A);
  EXPECT_EQ(rdram()[0], 0x5A);
  rdramWrite64(rdram(), 0x00200001, 0x0102030405060708ull);
  EXPECT_EQ(rdramRead64(rdram(), 0x00200001), 0x0102030405060708ull);
  EXPECT_EQ(rdram()[0x200001], 0x08);
}

TEST_F(RdramTest, AccessesPastTheEndWrapToTheStart) {
  // Bytes 0x1FFFFFE, 0x1FFFFFF, 0, 1, lowest first.
  EXPECT_EQ(rdramRead32(rdram(), 0x01FFFFFE), 0x4140BFBEu);
  EXPECT_EQ(rdramRead16(rdram(), 0x81FFFFFF), 0x40BFu);
  EXPECT_EQ(rdramRead64(rdram(), 0x01FFFFFC), 0x4342'4140'BFBE'BDBCull);

  const __m128i v = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // Eight bytes fit before the end; the other eight continue at offset 0.
  rdramWrite128(rdram(), 0x01FFFFF8, v);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rdram()[kRdramSize - 8 + i], i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rdram()[i], 8 + i);
  // _mm_store_si128 needs a 16-byte aligned target.
  alignas(16) uint8_t back[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(back), rdramRead128(rdram(), 0x01FFFFF8));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], i);

  rdramWrite32(rdram(), 0x01FFFFFF, 0xAABBCCDD);
  EXPECT_EQ(rdram()[kRdramSize - 1], 0xDD);
  EXPECT_EQ(rdram()[0], 0xCC);
  EXPECT_EQ(rdram()[2], 0xAA);
  rdramWrite16(rdram(), 0x01FFFFFF, 0x1122);
  EXPECT_EQ(rdram()[kRdramSize - 1], 0x22);
  EXPECT_EQ(rdram()[0], 0x11);
  rdramWrite64(rdram(), 0x01FFFFFD, 0x8877665544332211ull);
  EXPECT_EQ(rdramRead64(rdram(), 0x01FFFFFD), 0x8877665544332211ull);
  // Three bytes fit before the end, so the eighth, 0x88, lands at offset 4. A matching read alone
  // would not prove the wrap.
  EXPECT_EQ(rdram()[4], 0x88);
}

}  // namespace
