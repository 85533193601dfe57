// Heap, stdio, mbtowc, 64-bit division and the constant handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "guest_libc_handlers.h"
#include "guest_stream_table.h"
#include "handler_fixture.h"

namespace {

using namespace ps2_stubs;

// Runs C library handlers against a guest register context, then checks the result registers and
// guest memory. The fixture adds a guest heap whose blocks are expected between 0x800000 and
// 0x1000000. Steps that need a null runtime or their own stream table set the argument registers
// and invoke the handler directly, so arguments from an earlier step stay in force until
// overwritten.
class LibcHandlersTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    runtime.configureGuestHeap(0x800000, 0x1000000);
  }
};

TEST_F(LibcHandlersTest, HeapOnTheGuestHeap) {
  // The size is the second argument; the first, newlib's reentrancy pointer, may hold junk such as
  // 0x5555.
  call(malloc_r, 0x5555, 100);
  const uint32_t a = uint32_t(v0());
  EXPECT_EQ(gprHigh(2), 0u);
  EXPECT_EQ(a % 16, 0u);
  EXPECT_GE(a, 0x800000u);
  EXPECT_LT(a + 100, 0x1000000u);

  std::memset(rdram + 0x900000, 0xCC, 0x100);
  call(calloc_r, 0, 4, 0x40);
  const uint32_t c = uint32_t(v0());
  ASSERT_NE(c, 0u);
  for (uint32_t i = 0; i < 0x100; ++i) ASSERT_EQ(rdram[c + i], 0);
  // 4 * 0x40000000 is 2^32, which would wrap to a size of 0, so the handler has to refuse it.
  call(calloc_r, 0, 4, 0x40000000);  // the product overflows 32 bits
  EXPECT_EQ(v0(), 0u);

  call(realloc_r, 0, 0, 32);  // address 0: a new block
  const uint32_t r = uint32_t(v0());
  EXPECT_NE(r, 0u);
  rdram[r] = 0x77;
  call(realloc_r, 0, r, 0x1000);
  const uint32_t grown = uint32_t(v0());
  ASSERT_NE(grown, 0u);
  EXPECT_EQ(rdram[grown], 0x77);
  call(realloc_r, 0, grown, 0);  // size 0 frees
  EXPECT_EQ(v0(), 0u);

  // An address at which no block starts counts as not free, so the freed block must stay listed
  // under its own start to pass.
  const auto isFree = [&](uint32_t address) {
    for (const HeapBlock& b : runtime.guestHeapBlocks())
      if (b.address == address) return b.free;
    return false;
  };
  EXPECT_FALSE(isFree(a));
  call(free_r, 0, a);
  EXPECT_EQ(v0(), 0xDEADBEEFDEADBEEFull);  // v0 untouched
  EXPECT_EQ(gprHigh(2), 0xDEADBEEFDEADBEEFull);
  EXPECT_TRUE(isFree(a));
  const auto blocks = runtime.guestHeapBlocks();
  call(free_r, 0, 0);
  EXPECT_EQ(runtime.guestHeapBlocks(), blocks);
  EXPECT_EQ(v0(), 0xDEADBEEFDEADBEEFull);

  // Without a runtime nothing is allocated.
  setArg(1, 100);
  // v0 still holds the pattern checked above, so the 0 has to come from malloc_r itself.
  malloc_r(rdram, &ctx, nullptr);
  EXPECT_EQ(v0(), 0u);
  free_r(rdram, &ctx, nullptr);
}

TEST_F(LibcHandlersTest, FreadAndFflushThroughTheStreamTable) {
  GuestStreamTable streams;
  testing::internal::CaptureStderr();
  setArg(0, 0x1000);
  setArg(1, 4);
  setArg(2, 2);
  setArg(3, 0x40);
  freadWith(rdram, &ctx, streams);
  EXPECT_EQ(v0(), 0u);
  setArg(0, 5);
  fflushWith(rdram, &ctx, streams);
  EXPECT_EQ(v0Signed(), -1);
  // Handle 0 succeeds without a message, unlike the unknown handle 5, so the captured text holds
  // just two lines.
  setArg(0, 0);
  fflushWith(rdram, &ctx, streams);
  EXPECT_EQ(v0(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fread error: Invalid arguments. Ptr: 0x1000 (host ptr valid: 1), Handle: 0x40 (file valid: 0), "
            "Size: 4, Count: 2\n"
            "fflush error: Invalid file handle 0x5\n");

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("0123456789ABCDEFGHIJ", file);
  std::rewind(file);
  streams.attach(0x40, file);
  // 0x80001000 is an alias of RDRAM offset 0x1000, where the text is checked.
  setArg(0, 0x80001000);
  setArg(1, 4);
  setArg(2, 2);
  setArg(3, 0x40);
  freadWith(rdram, &ctx, streams);
  EXPECT_EQ(v0(), 2u);
  EXPECT_EQ(rdramText(0x1000, 8), "01234567");
  // Only whole items that fit before the end of RDRAM are read.
  setArg(0, kRdramEnd - 10);
  // The item size is still 4, so the 10 bytes left hold 10 / 4 = 2 items. The file has 12
  // characters left, enough for 3, so memory sets the limit.
  setArg(2, 10);
  freadWith(rdram, &ctx, streams);
  EXPECT_EQ(v0(), 2u);
  EXPECT_EQ(rdramText(kRdramEnd - 10, 8), "89ABCDEF");
  setArg(0, 0x40);
  fflushWith(rdram, &ctx, streams);
  EXPECT_EQ(v0(), 0u);
  // The test owns the file, so the table must drop it before fclose.
  streams.detach(0x40);
  std::fclose(file);
}

TEST_F(LibcHandlersTest, Mbtowc) {
  rdram[0x1000] = 0x41;
  rdram[0x1001] = 0;
  struct Case {
    uint32_t wide, source, n;
    int64_t result;
    bool stores;
    uint32_t stored;
  } cases[] = {
      {0x2000, 0x1000, 1, 1, true, 0x41},  {0x2000, 0x1001, 1, 0, true, 0},
      {0x2000, 0x1000, 0, 0, false, 0},    {0x2000, 0x1000, 0x80000000, 0, false, 0},
      {0x2000, 0, 1, 0, false, 0},         {0, 0x1000, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    // The fill shows whether anything was stored: a null destination still returns 1, while a
    // count of 0x80000000 is negative as signed and returns 0.
    std::memset(rdram + 0x2000, 0xEE, 4);
    call(mbtowc_r, 0, c.wide, c.source, c.n);
    EXPECT_EQ(v0Signed(), c.result) << std::hex << c.source << " " << c.n;
    uint32_t w;
    std::memcpy(&w, rdram + 0x2000, 4);
    EXPECT_EQ(w, c.stores ? c.stored : 0xEEEEEEEEu) << std::hex << c.source << " " << c.n;
  }
  WithoutScratchpadBlock noBlock;
  call(mbtowc_r, 0, 0x2000, 0x70000000, 1);
  EXPECT_EQ(v0Signed(), -1);
}

// v1 receives the quotient's upper 32 bits, zero-extended: -7 / 2 is -3, giving 0xFFFFFFFF.
// Division by zero yields 0 in both registers; the overflowing INT64_MIN / -1 leaves the full
// 64-bit value in both.
TEST_F(LibcHandlersTest, Divide64) {
  struct Case {
    int64_t dividend, divisor;
    uint64_t v0, v1;
  } cases[] = {
      {-7, 2, 0xFFFFFFFFFFFFFFFDull, 0xFFFFFFFFull},
      {7, 0, 0, 0},
      {7, 2, 3, 0},
      {INT64_MIN, -1, 0x8000000000000000ull, 0x8000000000000000ull},
      {0x123456789ABCDEF0ll, 0x10, 0x0123456789ABCDEFull, 0x01234567ull},
      {-0x123456789ABCDEF0ll, 0x10, 0xFEDCBA9876543211ull, 0xFEDCBA98ull},
  };
  for (const Case& c : cases) {
    setGpr(3, ~0ull, ~0ull);
    call(divide64, c.dividend, c.divisor);
    EXPECT_EQ(v0(), c.v0) << c.dividend << " / " << c.divisor;
    EXPECT_EQ(gprLow(3), c.v1) << c.dividend << " / " << c.divisor;
    EXPECT_EQ(gprHigh(2), 0u);
    EXPECT_EQ(gprHigh(3), 0u);
  }
}

TEST_F(LibcHandlersTest, ConstantHandlersTouchOnlyV0) {
  struct Case {
    RecompiledFunction f;
    uint64_t value;
  } cases[] = {{returnZero, 0}, {returnOne, 1}, {padReturnTwo, 2}, {padReturn0x200, 0x200}};
  for (const Case& c : cases) {
    // Distinct values in both halves of each register make a stray write visible.
    for (int r = 0; r < 32; ++r) setGpr(r, 0x1000 + r, 0x2000 + r);
    const R5900Context before = ctx;
    c.f(rdram, &ctx, &runtime);
    EXPECT_EQ(gprLow(2), c.value);
    EXPECT_EQ(gprHigh(2), 0u);
    // With v0 restored, any remaining difference is a change the handler should not have made.
    ctx.gpr[2] = before.gpr[2];
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  }
}

}  // namespace
