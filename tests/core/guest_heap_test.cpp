// The guest heap and the guest-call stack area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "ps2_runtime.h"

// Readable failure messages for block lists.
std::ostream& operator<<(std::ostream& os, const HeapBlock& b) {
  return os << std::hex << "{0x" << b.address << ", 0x" << b.size << (b.free ? ", free}" : ", used}") << std::dec;
}

namespace {

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    runtime.configureGuestHeap(0x5C6000, 0x1F00000);
  }
  std::vector<HeapBlock> blocks() { return runtime.guestHeapBlocks(); }
  PS2Runtime runtime;
  static constexpr uint32_t kEnd = 0x1F00000;
};

TEST_F(HeapTest, FirstFitWithAlignmentLeadIn) {
  EXPECT_EQ(blocks(), (std::vector<HeapBlock>{{0x5C6000, kEnd - 0x5C6000, true}}));
  EXPECT_EQ(runtime.guestMalloc(1, 0), 0x5C6000u);
  EXPECT_EQ(blocks(), (std::vector<HeapBlock>{{0x5C6000, 0x10, false}, {0x5C6010, kEnd - 0x5C6010, true}}));
  EXPECT_EQ(runtime.guestMalloc(16, 64), 0x5C6040u);
  EXPECT_EQ(blocks(), (std::vector<HeapBlock>{{0x5C6000, 0x10, false},
                                              {0x5C6010, 0x30, true},
                                              {0x5C6040, 0x10, false},
                                              {0x5C6050, kEnd - 0x5C6050, true}}));
  // The lead-in is the first fit for the next small request.
  EXPECT_EQ(runtime.guestMalloc(0x20, 16), 0x5C6010u);
  EXPECT_EQ(runtime.guestMalloc(0x1000, 0x1000), 0x5C7000u);
  EXPECT_EQ(runtime.guestHeapHighWater(), 0x5C8000u);
}

TEST_F(HeapTest, AlignmentAndSizeRules) {
  // 0, 8 and 24 all mean 16; a zero or oversized request fails.
  EXPECT_EQ(runtime.guestMalloc(16, 0) % 16, 0u);
  const uint32_t a = runtime.guestMalloc(16, 24);
  EXPECT_EQ(a % 16, 0u);
  EXPECT_NE(a % 32, 0u);  // 24 was not taken as 32
  EXPECT_EQ(runtime.guestMalloc(8, 8), a + 16);
  EXPECT_EQ(runtime.guestMalloc(0, 16), 0u);
  EXPECT_EQ(runtime.guestMalloc(0xFFFFFFF1u, 16), 0u);
  EXPECT_EQ(runtime.guestMalloc(kEnd, 16), 0u);  // does not fit: failure is 0
}

TEST_F(HeapTest, FreeMergesNeighboursAndIgnoresStrangers) {
  const uint32_t a = runtime.guestMalloc(0x100, 16);
  const uint32_t b = runtime.guestMalloc(0x100, 16);
  const uint32_t c = runtime.guestMalloc(0x100, 16);
  runtime.guestFree(a + 8);       // inside a block: ignored
  runtime.guestFree(0x1000);      // not a heap block: ignored
  EXPECT_EQ(blocks().size(), 4u);
  runtime.guestFree(0x80000000u | b);  // KSEG0 form names the same block
  EXPECT_EQ(blocks()[1], (HeapBlock{b, 0x100, true}));
  runtime.guestFree(a);
  EXPECT_EQ(blocks()[0], (HeapBlock{a, 0x200, true}));
  runtime.guestFree(a);  // already free: nothing
  runtime.guestFree(c);
  EXPECT_EQ(blocks(), (std::vector<HeapBlock>{{0x5C6000, kEnd - 0x5C6000, true}}));
}

TEST_F(HeapTest, CallocZeroesAndRefusesOverflow) {
  uint8_t* rdram = runtime.memory().rdram();
  std::memset(rdram + 0x5C6000, 0xAB, 0x100);
  const uint32_t p = runtime.guestCalloc(3, 5, 16);
  EXPECT_EQ(p, 0x5C6000u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(rdram[p + i], 0) << i;
  EXPECT_EQ(rdram[p + 15], 0xAB);  // the requested bytes, not the rounding
  EXPECT_EQ(runtime.guestCalloc(0x10000, 0x10001, 16), 0u);
  EXPECT_EQ(runtime.guestCalloc(0, 4, 16), 0u);
  EXPECT_EQ(blocks().size(), 2u);  // nothing else was allocated
}

TEST_F(HeapTest, ReallocGrowsInPlaceMovesOrShrinks) {
  uint8_t* rdram = runtime.memory().rdram();
  EXPECT_EQ(runtime.guestRealloc(0, 0x40, 16), 0x5C6000u);  // address 0: allocates
  const uint32_t last = 0x5C6000;
  // Last block, successor is the big free block: grows in place.
  EXPECT_EQ(runtime.guestRealloc(last, 0x80, 16), last);
  EXPECT_EQ(runtime.guestHeapHighWater(), last + 0x80);
  EXPECT_EQ(blocks()[0], (HeapBlock{last, 0x80, false}));

  // Successor used: the block moves, carrying its bytes.
  const uint32_t blocker = runtime.guestMalloc(0x10, 16);
  for (uint32_t i = 0; i < 0x80; ++i) rdram[last + i] = uint8_t(i);
  const uint32_t moved = runtime.guestRealloc(last, 0x100, 16);
  EXPECT_EQ(moved, blocker + 0x10);
  for (uint32_t i = 0; i < 0x80; ++i) ASSERT_EQ(rdram[moved + i], uint8_t(i));
  EXPECT_EQ(blocks()[0], (HeapBlock{last, 0x80, true}));

  // Shrinking 0x100 to 0x40 frees 0xC0 behind it, merged with the free tail.
  EXPECT_EQ(runtime.guestRealloc(moved, 0x40, 16), moved);
  const std::vector<HeapBlock> b = blocks();
  EXPECT_EQ(b[2], (HeapBlock{moved, 0x40, false}));
  EXPECT_EQ(b[3], (HeapBlock{moved + 0x40, kEnd - (moved + 0x40), true}));

  // Size 0 frees; unknown addresses and impossible sizes give 0 and change nothing.
  EXPECT_EQ(runtime.guestRealloc(blocker, 0, 16), 0u);
  EXPECT_EQ(runtime.guestRealloc(0x1234560, 0x10, 16), 0u);
  EXPECT_EQ(runtime.guestRealloc(moved, 0xFFFFFFF8u, 16), 0u);
  EXPECT_EQ(runtime.guestRealloc(moved, kEnd, 16), 0u);
  // The blocker's space merged with the free block in front of it.
  EXPECT_EQ(blocks(), (std::vector<HeapBlock>{{last, 0x90, true},
                                              {moved, 0x40, false},
                                              {moved + 0x40, kEnd - (moved + 0x40), true}}));
}

TEST_F(HeapTest, ReconfigurationKeepsBlocksStillInUse) {
  const uint32_t stack = runtime.guestMalloc(0x4000, 16);  // e.g. a thread stack
  const uint32_t buffer = runtime.guestMalloc(0x100, 16);
  runtime.guestFree(runtime.guestMalloc(0x200, 16));
  runtime.configureGuestHeap(0x5C6000, 0x1F00000);
  // The reconfigured heap does not hand the live blocks out again.
  const uint32_t next = runtime.guestMalloc(0x100, 16);
  EXPECT_GE(next, buffer + 0x100);
  std::vector<HeapBlock> b = blocks();
  EXPECT_EQ(b[0], (HeapBlock{stack, 0x4000, false}));
  EXPECT_EQ(b[1], (HeapBlock{buffer, 0x100, false}));
  // They are still the owner's to free.
  runtime.guestFree(stack);
  runtime.guestFree(buffer);
  runtime.guestFree(next);
  EXPECT_EQ(blocks(), (std::vector<HeapBlock>{{0x5C6000, kEnd - 0x5C6000, true}}));

  // A heap moved past a live block leaves it outside; one that starts inside
  // it keeps the overlapping part reserved.
  const uint32_t low = runtime.guestMalloc(0x1000, 16);
  runtime.configureGuestHeap(low + 0x800, 0x1F00000);
  EXPECT_EQ(runtime.guestHeapStart(), low + 0x800);
  EXPECT_EQ(blocks()[0], (HeapBlock{low + 0x800, 0x800, false}));
  EXPECT_EQ(runtime.guestMalloc(0x10, 16), low + 0x1000);
}

TEST_F(HeapTest, ConfigureRules) {
  runtime.configureGuestHeap(0, 0x1000);  // base 0 keeps the previous base; end not above it
  EXPECT_EQ(runtime.guestHeapStart(), 0x5C6000u);
  EXPECT_EQ(runtime.guestHeapEnd(), kEnd);
  runtime.configureGuestHeap(0x80600008, 0x800000);  // folded and rounded up to 16
  EXPECT_EQ(runtime.guestHeapStart(), 0x600010u);
  EXPECT_EQ(runtime.guestHeapEnd(), 0x800000u);
  EXPECT_EQ(runtime.guestMalloc(0x200000, 16), 0u);  // bounded by the end
}

TEST(HeapLifecycle, LazyBuildAndEmptyHeap) {
  PS2Runtime runtime;
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  // Not built yet: both ends report the base.
  EXPECT_EQ(runtime.guestHeapStart(), 0x100000u);
  EXPECT_EQ(runtime.guestHeapEnd(), 0x100000u);
  EXPECT_EQ(runtime.guestMalloc(16, 16), 0x100000u);
  EXPECT_EQ(runtime.guestHeapEnd(), 0x1F00000u);

  PS2Runtime top;
  top.configureGuestHeap(0x1F00000, 0x1F00000);
  EXPECT_EQ(top.guestMalloc(16, 16), 0u);
  EXPECT_EQ(top.guestHeapStart(), 0u);
  EXPECT_EQ(top.guestHeapEnd(), 0u);
}

TEST(StackArea, ThirtyTwoStacksThenNone) {
  PS2Runtime runtime;
  for (uint32_t k = 1; k <= 32; ++k) {
    EXPECT_EQ(runtime.allocateGuestStack(0x4000, 16), 0x100000u - (k - 1) * 0x4000u - 16u) << k;
  }
  EXPECT_EQ(runtime.allocateGuestStack(0x4000, 16), 0u);
  EXPECT_EQ(runtime.allocateGuestStack(16, 16), 0u);

  PS2Runtime other;
  EXPECT_EQ(other.allocateGuestStack(0, 16), 0u);
  EXPECT_EQ(other.allocateGuestStack(0xFFFFFFFFu, 16), 0u);
  EXPECT_EQ(other.allocateGuestStack(0x100, 0x1000), 0xFFFF0u);
  EXPECT_EQ(other.allocateGuestStack(0x10, 16), 0xFF000u - 16u);  // below the aligned top
}

TEST(HeapConcurrency, ParallelAllocationsNeverOverlap) {
  PS2Runtime runtime;
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t a = runtime.guestMalloc(0x40, 16);
        if (i % 3 == 0) {
          runtime.guestFree(a);
        } else {
          got[t].push_back(a);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint32_t> all;
  for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  for (size_t i = 1; i < all.size(); ++i) ASSERT_GE(all[i], all[i - 1] + 0x40);
  EXPECT_NE(all.front(), 0u);
}

}  // namespace
