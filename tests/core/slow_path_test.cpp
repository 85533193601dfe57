// The slow paths: guest access faults become address errors in the context
// (reads give 0); host failures and kernel transfers pass through.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "guest_access_fault.h"
#include "ps2_runtime.h"

namespace {

struct ThreadSwitch {};  // like the kernel's transfer: not a std::exception

// Gives each case fresh memory and a context whose pc is 0x100040, the value expected in EPC after
// a fault outside a delay slot. Cases that need an untouched context declare their own.
class SlowPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
    ctx.pc = 0x100040;
  }
  // The exception code sits in bits 2 to 6 of Cause. A Cause of 0x14 gives 5, the store address
  // error; 4 is the one for loads.
  uint32_t excCode() const { return (ctx.cop0Cause >> 2) & 0x1F; }

  PS2Runtime runtime;
  R5900Context ctx;
  uint8_t* rdram = nullptr;
};

TEST_F(SlowPathTest, FaultingReadsRaiseAdelAndGiveZero) {
  // The address masks to RDRAM 0x1000. A read that rounded 0x12001001 down and fell through to
  // RDRAM would return this byte instead of the required 0.
  rdram[0x12001000 & 0x1FFFFFF] = 0xFF;
  EXPECT_EQ(runtime.slowRead32(rdram, &ctx, 0x12001001), 0u);
  EXPECT_EQ(excCode(), 4u);
  EXPECT_EQ(ctx.cop0Epc, 0x100040u);
  // Bit 1 of Status is the exception level bit, set on entry to an exception; the pc then moves to
  // the exception vector.
  EXPECT_TRUE(ctx.cop0Status & 2);
  EXPECT_EQ(ctx.pc, 0x80000080u);

  R5900Context fresh;
  EXPECT_EQ(runtime.slowRead64(rdram, &fresh, 0xC0000000), 0u);
  EXPECT_EQ((fresh.cop0Cause >> 2) & 0x1F, 4u);
  // A 16-byte access needs an address that is a multiple of 16, and 0x70000008 is only a multiple
  // of 8. The test instruction returns 1 when all 128 bits are zero.
  const __m128i q = runtime.slowRead128(rdram, &fresh, 0x70000008);
  EXPECT_EQ(_mm_testz_si128(q, q), 1);
  EXPECT_EQ(runtime.slowRead16(rdram, &fresh, 0x10000001), 0u);
  EXPECT_EQ(runtime.slowRead8(rdram, &fresh, 0xC0000000), 0u);
}

TEST_F(SlowPathTest, FaultingWritesRaiseAdesAndChangeNothing) {
  runtime.slowWrite64(rdram, &ctx, 0xC0001000, 0x1122334455667788ull);
  EXPECT_EQ(excCode(), 5u);
  // The low bits of the faulting address are 0x1000, so a store that merely masked the address
  // would show up here.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(rdram[0x1000 + i], 0);
  R5900Context other;
  runtime.slowWrite32(rdram, &other, 0x70000002, 1);
  EXPECT_EQ((other.cop0Cause >> 2) & 0x1F, 5u);
  EXPECT_EQ(runtime.memory().scratchpad()[0], 0);
}

TEST_F(SlowPathTest, SuccessfulAccessesLeaveTheContextAlone) {
  runtime.slowWrite32(rdram, &ctx, 0x70000010, 0xABCD);
  // The word stored at 0x70000010 is read back through 0xF0000010, so both addresses must reach
  // the same scratchpad bytes.
  EXPECT_EQ(runtime.slowRead32(rdram, &ctx, 0xF0000010), 0xABCDu);
  runtime.slowWrite128(rdram, &ctx, 0x1100C010, _mm_set1_epi32(3));
  // Reads the upper eight bytes of the 16 just written, which are two of the four 32-bit lanes
  // holding 3.
  EXPECT_EQ(runtime.slowRead64(rdram, &ctx, 0x1100C018), 0x0000000300000003ull);
  runtime.slowWrite8(rdram, &ctx, 0x70000000, 9);
  runtime.slowWrite16(rdram, &ctx, 0x70000002, 0x1234);
  // Little-endian assembly: 9 is byte 0, byte 1 is still zero, and 0x1234 fills bytes 2 and 3,
  // giving 0x12340009.
  EXPECT_EQ(runtime.slowRead32(rdram, &ctx, 0x70000000), 0x12340009u);
  // Unmapped: no fault either.
  EXPECT_EQ(runtime.slowRead32(rdram, &ctx, 0x1FC00000), 0u);
  EXPECT_EQ(ctx.cop0Cause, 0u);
  EXPECT_EQ(ctx.pc, 0x100040u);
}

TEST_F(SlowPathTest, FaultInADelaySlotRecordsTheBranch) {
  // For a fault in a delay slot, EPC has to name the branch, so that returning from the exception
  // runs the branch again. Bit 31 of Cause marks this case, and the flag is consumed so that a
  // later fault is not taken for one in a delay slot.
  ctx.inDelaySlot = 1;
  ctx.branchPc = 0x10003C;
  runtime.slowWrite16(rdram, &ctx, 0x10000001, 1);
  EXPECT_EQ(ctx.cop0Cause, 0x80000000u | (5u << 2));
  EXPECT_EQ(ctx.cop0Epc, 0x10003Cu);
  EXPECT_EQ(ctx.inDelaySlot, 0);
}

TEST_F(SlowPathTest, ThirtyTwoBitStoreDeliversCompletedChannels) {
  std::vector<int> raised;
  EeKernelEntries entries;
  entries.raiseDmacInterrupt = [&](uint8_t* r, PS2Runtime& rt, int channel) {
    EXPECT_EQ(r, rdram);
    EXPECT_EQ(&rt, &runtime);
    raised.push_back(channel);
  };
  runtime.setKernelEntries(entries);
  runtime.memory().pushCompletedChannel(8);
  runtime.memory().pushCompletedChannel(2);
  runtime.slowWrite64(rdram, &ctx, 0x70000000, 1);  // other widths leave them queued
  EXPECT_TRUE(raised.empty());
  runtime.slowWrite32(rdram, &ctx, 0x70000000, 1);
  // Delivery keeps the order in which channels were queued, 8 before 2, and does not sort them.
  // The queue is empty afterwards, so a later store does not deliver them twice.
  EXPECT_EQ(raised, (std::vector<int>{8, 2}));
  EXPECT_TRUE(runtime.memory().takeCompletedChannels().empty());
}

TEST_F(SlowPathTest, OnlyGuestAccessFaultsBecomeAddressErrors) {
  EeKernelEntries entries;
  // The callback captures mode by reference, so changing it later selects another exception
  // without installing the entries again.
  int mode = 0;
  entries.raiseDmacInterrupt = [&](uint8_t*, PS2Runtime&, int) {
    switch (mode) {
      case 0: throw GuestAccessFault("read32 rdram out-of-bounds at address: 0x0");
      case 1: throw std::bad_alloc();
      case 2: throw std::logic_error("broken invariant");
      default: throw ThreadSwitch{};
    }
  };
  runtime.setKernelEntries(entries);

  // A guest access fault during the delivery is the store's address error.
  runtime.memory().pushCompletedChannel(1);
  // The scratchpad address itself is valid; the fault comes from the callback that runs inside the
  // store. It is therefore reported with the store's code 5, although its text speaks of a read.
  runtime.slowWrite32(rdram, &ctx, 0x70000000, 1);
  EXPECT_EQ(excCode(), 5u);

  // Host failures and kernel transfers are not guest errors.
  R5900Context clean;
  mode = 1;
  runtime.memory().pushCompletedChannel(1);
  EXPECT_THROW(runtime.slowWrite32(rdram, &clean, 0x70000000, 1), std::bad_alloc);
  mode = 2;
  runtime.memory().pushCompletedChannel(1);
  // logic_error is a std::exception as well, so this fails if the slow path turns every standard
  // exception into a guest error instead of only GuestAccessFault.
  EXPECT_THROW(runtime.slowWrite32(rdram, &clean, 0x70000000, 1), std::logic_error);
  mode = 3;
  runtime.memory().pushCompletedChannel(1);
  EXPECT_THROW(runtime.slowWrite32(rdram, &clean, 0x70000000, 1), ThreadSwitch);
  // The same context went through all three passing exceptions, so one check proves that none of
  // them touched Cause.
  EXPECT_EQ(clean.cop0Cause, 0u);
  EXPECT_EQ(clean.cop0Status & 2, 0u);
}

TEST_F(SlowPathTest, GeneratedCodeEntriesForwardToTheRuntime) {
  // The free functions take the runtime as their first argument and must behave like its members,
  // including the address error for a faulting read.
  ee_runtime::slowWrite32(&runtime, rdram, &ctx, 0x70000020, 0x5151);
  EXPECT_EQ(ee_runtime::slowRead32(&runtime, rdram, &ctx, 0x70000020), 0x5151u);
  EXPECT_EQ(ee_runtime::slowRead8(&runtime, rdram, &ctx, 0xC0000000), 0u);
  EXPECT_EQ(excCode(), 4u);
}

}  // namespace
