// The EE context: its initial values, its pending-instruction count and its
// copying as plain bytes. The offsets themselves are fixed by the header's
// static assertions.
#include "ps2_recompiled.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint64_t low64(const __m128i& v) { return uint64_t(_mm_cvtsi128_si64(v)); }
uint64_t high64(const __m128i& v) { return uint64_t(_mm_extract_epi64(v, 1)); }

TEST(EeContextTest, DefaultValues) {
  R5900Context ctx;
  EXPECT_EQ(ctx.pc, 0u);
  for (const __m128i& r : ctx.gpr) {
    EXPECT_EQ(low64(r), 0u);
    EXPECT_EQ(high64(r), 0u);
  }
  EXPECT_EQ(ctx.q, 1.0f);
  alignas(16) float vf0[4];
  _mm_store_ps(vf0, ctx.vf[0]);
  EXPECT_EQ(vf0[0], 0.0f);
  EXPECT_EQ(vf0[1], 0.0f);
  EXPECT_EQ(vf0[2], 0.0f);
  EXPECT_EQ(vf0[3], 1.0f);
  EXPECT_EQ(ctx.cop0Random, 47u);
  EXPECT_EQ(ctx.cop0Status, 0x10001u);
  EXPECT_EQ(ctx.cop0PrId, 0x2E20u);
  EXPECT_EQ(ctx.pendingInstructions, 0u);
  EXPECT_EQ(ctx.inDelaySlot, 0);

  // Everything else is zero bytes: compare against a context with the five
  // non-zero fields cleared.
  R5900Context cleared = ctx;
  cleared.q = 0.0f;
  cleared.vf[0] = _mm_setzero_ps();
  cleared.cop0Random = 0;
  cleared.cop0Status = 0;
  cleared.cop0PrId = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&cleared);
  for (size_t i = 0; i < sizeof cleared; ++i) ASSERT_EQ(bytes[i], 0) << "offset 0x" << std::hex << i;
}

TEST(EeContextTest, TakeCyclesReadsAndClears) {
  R5900Context ctx;
  ctx.pendingInstructions = 37;
  EXPECT_EQ(takeCycles(&ctx), 37u);
  EXPECT_EQ(ctx.pendingInstructions, 0u);
  EXPECT_EQ(takeCycles(&ctx), 0u);
}

TEST(EeContextTest, CopiesKeepCountDelaySlotAndBranch) {
  R5900Context ctx;
  ctx.pendingInstructions = 9;
  ctx.inDelaySlot = 1;
  ctx.branchPc = 0x100040;
  ctx.gpr[5] = _mm_set_epi64x(0x1111, 0x2222);
  R5900Context copy = ctx;
  EXPECT_EQ(copy.pendingInstructions, 9u);
  EXPECT_EQ(copy.inDelaySlot, 1);
  EXPECT_EQ(copy.branchPc, 0x100040u);
  EXPECT_EQ(high64(copy.gpr[5]), 0x1111u);
  EXPECT_EQ(std::memcmp(&copy, &ctx, sizeof ctx), 0);
}

}  // namespace
