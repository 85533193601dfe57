// Lane helpers against scalar definitions: QFSRV for every shift against a
// plain 256-bit model, PPACB byte by byte, and the register accessors.
#include "ee_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "ps2_recompiled.h"

namespace {

using Bytes = std::array<uint8_t, 16>;

// Copies in memory order, so on the little-endian host index 0 is the lowest byte of the vector
// and index 15 the highest, the order the register arrays below use.
Bytes toBytes(__m128i v) {
  Bytes b;
  std::memcpy(b.data(), &v, 16);
  return b;
}

Bytes randomBytes(std::mt19937& rng) {
  Bytes b;
  // Only the low 8 bits of each generator word are kept. The callers seed with constants, so a
  // failing round repeats exactly.
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// rs:rt as 256 bits, shifted right bit by bit; the low 128 bits remain.
Bytes funnelShiftModel(const Bytes& rs, const Bytes& rt, uint32_t n) {
  // One entry per bit, with rt at 0 to 127 and rs at 128 to 255, so the shift turns into a plain
  // index offset.
  std::array<int, 256> bit{};
  for (int i = 0; i < 128; ++i) {
    bit[i] = (rt[i / 8] >> (i % 8)) & 1;
    bit[128 + i] = (rs[i / 8] >> (i % 8)) & 1;
  }
  Bytes out{};
  for (int i = 0; i < 128; ++i) {
    // With n = 24, result bit 0 comes from bit 24, which is bit 0 of rt byte 3. Once from reaches
    // 256 there is no source bit and the result bit stays 0, so any n of 256 or more gives all
    // zeros.
    const uint32_t from = i + n;
    if (from < 256 && bit[from]) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return out;
}

TEST(EeLanes, QfsrvMatchesA256BitShiftForEveryAmount) {
  std::mt19937 rng(0xF5);
  for (int round = 0; round < 4; ++round) {
    const Bytes rs = randomBytes(rng);
    const Bytes rt = randomBytes(rng);
    // Runs through amounts that are not whole bytes, across the step from rt to rs at 128, and
    // past 256, where the model expects zero.
    for (uint32_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(toBytes(mmiQfsrv(rs.data(), rt.data(), n)), funnelShiftModel(rs, rt, n)) << "n = " << n;
    }
  }
}

TEST(EeLanes, QfsrvRotatesWhenBothSourcesAreTheSameRegister) {
  const Bytes r = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  Bytes expect;
  // 24 bits are 3 bytes: expect[0] is r[3], and expect[13] wraps round to r[0].
  for (int i = 0; i < 16; ++i) expect[i] = r[(i + 3) % 16];
  EXPECT_EQ(toBytes(mmiQfsrv(r.data(), r.data(), 24)), expect);
  // With SA = 8, byte 0 of rs moves into byte 15 and byte 0 of rt drops out.
  const Bytes rs = {0xAA, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const Bytes rt = {0xBB, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0xCC};
  const Bytes got = toBytes(mmiQfsrv(rs.data(), rt.data(), 8));
  EXPECT_EQ(got[15], 0xAA);
  EXPECT_EQ(got[14], 0xCC);
  EXPECT_EQ(got[0], 2);
}

TEST(EeLanes, PpacbTakesTheEvenBytes) {
  std::mt19937 rng(0xB1);
  for (int round = 0; round < 64; ++round) {
    const Bytes rs = randomBytes(rng);
    const Bytes rt = randomBytes(rng);
    Bytes expect;
    // rt fills the low half and rs the high half; i = 7 puts rt[14] in byte 7 and rs[14] in byte
    // 15.
    for (int i = 0; i < 8; ++i) {
      expect[i] = rt[2 * i];
      expect[8 + i] = rs[2 * i];
    }
    ASSERT_EQ(toBytes(mmiPpacb(rs.data(), rt.data())), expect);
  }
}

TEST(EeLanes, RegisterLanesAreSignedAndIndexWraps) {
  const Bytes reg = {0x01, 0x02, 0x03, 0x84, 0x11, 0x12, 0x13, 0x14,
                     0xF1, 0xF2, 0xF3, 0xF4, 0x21, 0x22, 0x23, 0x24};
  // Byte 3 is 0x84, so the sign bit is set and the lane must come back negative.
  EXPECT_EQ(gprLane32(reg.data(), 0), static_cast<int32_t>(0x84030201u));
  EXPECT_EQ(gprLane32(reg.data(), 1), 0x14131211);
  EXPECT_EQ(gprLane32(reg.data(), 2), static_cast<int32_t>(0xF4F3F2F1u));
  EXPECT_EQ(gprLane32(reg.data(), 3), 0x24232221);
  EXPECT_EQ(gprLane32(reg.data(), 6), gprLane32(reg.data(), 2));
  // Lane 1 supplies the upper word unchanged, so the negative lane 0 must not be sign-extended
  // into it.
  EXPECT_EQ(gprHalf64(reg.data(), 0), 0x1413121184030201);
  EXPECT_EQ(gprHalf64(reg.data(), 1), 0x24232221F4F3F2F1);
  EXPECT_EQ(gprHalf64(reg.data(), 3), gprHalf64(reg.data(), 1));
}

// Stands in for the context: the accessors only need its gpr member.
struct FakeContext {
  alignas(16) uint8_t gpr[32][16];
};

TEST(EeLanes, SetLow64KeepsTheUpperHalfAndNeverWritesR0) {
  FakeContext ctx;
  // The 0x5A fill makes an untouched byte recognisable; r0 is then cleared because it has to hold
  // zero before the writes are tried.
  std::memset(&ctx, 0x5A, sizeof ctx);
  std::memset(ctx.gpr[0], 0, 16);
  // The second word is all ones, so a 16-byte copy would show up in reg[1].
  const uint64_t value[2] = {0x0123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull};
  gprSetLow64(&ctx, 7, value);
  uint64_t reg[2];
  std::memcpy(reg, ctx.gpr[7], 16);
  EXPECT_EQ(reg[0], 0x0123456789ABCDEFull);
  EXPECT_EQ(reg[1], 0x5A5A5A5A5A5A5A5Aull);
  gprSetLow64(&ctx, 0, value);
  gprSetLow64(&ctx, 32, value);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ctx.gpr[0][i], 0);
  EXPECT_EQ(gprReadU32(&ctx, 7), 0x89ABCDEFu);
  EXPECT_EQ(gprReadU32(&ctx, 31), 0x5A5A5A5Au);
  EXPECT_EQ(gprReadU32(&ctx, 0), 0u);
  // Index 40 reads as zero like r0. Wrapping it to 5 bits would reach r8 and return the 0x5A fill.
  EXPECT_EQ(gprReadU32(&ctx, 40), 0u);
}

TEST(EeLanes, AccessorsWorkOnTheRealContext) {
  R5900Context ctx;
  // _mm_set_epi64x takes the upper half first, so 0x1111222233334444 is the part that must survive
  // the write.
  ctx.gpr[5] = _mm_set_epi64x(0x1111222233334444, 0x5555666677778888);
  const __m128i value = _mm_set_epi64x(-1, static_cast<int64_t>(0xFEDCBA9876543210ull));
  gprSetLow64(&ctx, 5, &value);
  EXPECT_EQ(gprHalf64(&ctx.gpr[5], 0), static_cast<int64_t>(0xFEDCBA9876543210ull));
  EXPECT_EQ(gprHalf64(&ctx.gpr[5], 1), 0x1111222233334444);
  EXPECT_EQ(gprReadU32(&ctx, 5), 0x76543210u);
  EXPECT_EQ(gprLane32(&ctx.gpr[5], 1), static_cast<int32_t>(0xFEDCBA98u));
  gprSetLow64(&ctx, 0, &value);
  EXPECT_EQ(gprReadU32(&ctx, 0), 0u);
  // The accessor's zero does not prove the stored register is zero, so this tests all 128 bits of
  // it.
  EXPECT_EQ(_mm_testz_si128(ctx.gpr[0], ctx.gpr[0]), 1);
}

}  // namespace
