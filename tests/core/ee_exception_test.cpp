// Recording EE exceptions, the exception entries of generated code, the
// syscall entry and the kernel maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ee_exceptions.h"
#include "ps2_runtime.h"

namespace {

// One row of the raise table. The fields from causeBefore to refill set up the context and the
// call; cause, epc and pc are expected afterwards. Status needs no expected field because the test
// derives it from statusBefore.
struct RaiseCase {
  const char* name;
  uint32_t causeBefore;
  uint32_t statusBefore;
  bool inDelaySlot;
  uint32_t code;
  bool refill;
  uint32_t cause;
  uint32_t epc;
  uint32_t pc;
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the struct's bytes.
void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }

class RaiseEeExceptionTest : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(RaiseEeExceptionTest, RecordsCauseEpcExlAndVector) {
  const RaiseCase& c = GetParam();
  R5900Context ctx;
  ctx.pc = 0x100200;
  // One instruction before pc, so the recorded EPC tells which of the two was used: 0x100200
  // normally, 0x1001FC when the exception is raised in a delay slot.
  ctx.branchPc = 0x1001FC;
  ctx.inDelaySlot = c.inDelaySlot;
  ctx.cop0Cause = c.causeBefore;
  ctx.cop0Status = c.statusBefore;
  raiseEeException(&ctx, c.code, c.refill);
  EXPECT_EQ(ctx.cop0Cause, c.cause);
  EXPECT_EQ(ctx.cop0Epc, c.epc);
  // Bit 1 is EXL. It is ORed in, so the row that starts with 0x10003 expects the same value back.
  EXPECT_EQ(ctx.cop0Status, c.statusBefore | 2u);
  EXPECT_EQ(ctx.inDelaySlot, 0);
  EXPECT_EQ(ctx.pc, c.pc);
}

// The code sits in Cause from bit 2 and the delay slot flag in bit 31: code 12 gives 0x30, or
// 0x80000030 in a slot. The first row starts with bit 31 set and expects it cleared. In
// keeps_other_bits, 0x30000F7C loses its old code 0x7C and gains 4 << 2, giving 0x30000F10. In
// code_masked, 0x25 keeps five bits, 5, giving 0x14. Status bit 22 (0x410001) moves the vector to
// 0xBFC00200.
INSTANTIATE_TEST_SUITE_P(
    Table, RaiseEeExceptionTest,
    ::testing::Values(
        RaiseCase{"overflow", 0x80000000u, 0x10001, false, 12, false, 0x30, 0x100200, 0x80000080u},
        RaiseCase{"overflow_in_slot", 0, 0x10001, true, 12, false, 0x80000030u, 0x1001FC, 0x80000080u},
        // Other Cause bits (interrupt pending, CE) stay; the old code goes.
        RaiseCase{"keeps_other_bits", 0x30000F7Cu, 0x10001, false, 4, false, 0x30000F10u, 0x100200, 0x80000080u},
        RaiseCase{"refill", 0, 0x10001, false, 2, true, 0x08, 0x100200, 0x80000000u},
        RaiseCase{"bootstrap_vectors", 0, 0x410001, false, 2, true, 0x08, 0x100200, 0xBFC00200u},
        // EXL already set: EPC and Cause are still overwritten.
        RaiseCase{"exl_already_set", 0x24, 0x10003, true, 9, false, 0x80000024u, 0x1001FC, 0x80000080u},
        RaiseCase{"code_masked", 0, 0x10001, false, 0x25, false, 0x14, 0x100200, 0x80000080u}),
    [](const ::testing::TestParamInfo<RaiseCase>& info) { return info.param.name; });

class RuntimeExceptionTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use rdram without
  // checking it. The pointer belongs to the runtime's memory.
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
  }
  PS2Runtime runtime;
  R5900Context ctx;
  uint8_t* rdram = nullptr;
};

// raiseException takes no refill flag, so the vector has to follow from the code: 2 goes to
// 0x80000000 and 12 to 0x80000080. Separate contexts keep the EXL bit and pc left by one exception
// out of the next.
TEST_F(RuntimeExceptionTest, TrapBreakAndRefillSelection) {
  ctx.pc = 0x100010;
  runtime.raiseException(&ctx, 12);
  EXPECT_EQ(ctx.cop0Cause, 12u << 2);
  EXPECT_EQ(ctx.pc, 0x80000080u);
  R5900Context tlb;
  runtime.raiseException(&tlb, 2);
  EXPECT_EQ(tlb.pc, 0x80000000u);
  R5900Context bp;
  bp.pc = 0x100020;
  ee_runtime::raiseBreak(&runtime, rdram, &bp);
  EXPECT_EQ(bp.cop0Cause, 9u << 2);
  EXPECT_EQ(bp.cop0Epc, 0x100020u);
}

TEST_F(RuntimeExceptionTest, TlbWriteFromCop0Registers) {
  ctx.cop0Index = 47;
  // The low byte is not part of the page number: the entry is expected to hold 0xC0000000. With
  // PFN 0x180 the page starts at 0x180000, so 0xC0000010 translates to 0x180010.
  ctx.cop0EntryHi = 0xC00000FFu;
  ctx.cop0EntryLo0 = (0x180u << 6) | 2u;  // PFN 0x180, valid
  ctx.cop0PageMask = 0;
  runtime.tlbWrite(rdram, &ctx);
  EXPECT_EQ(ctx.cop0Cause, 0u);
  const TlbEntry& e = runtime.memory().tlb[47];
  EXPECT_EQ(e.vpn2, 0xC0000000u);
  EXPECT_EQ(e.pfn, 0x180u);
  EXPECT_TRUE(e.valid);
  EXPECT_EQ(runtime.memory().translateAddress(0xC0000010), 0x180010u);

  ctx.cop0Index = 0x40;  // masked to entry 0
  runtime.tlbWrite(rdram, &ctx);
  EXPECT_TRUE(runtime.memory().tlb[0].valid);

  // 63 fits in the six index bits that turned 0x40 into 0, so it reaches the range check and
  // raises code 10 instead of writing an entry.
  ctx.cop0Index = 63;  // the TLB has 48 entries
  ctx.pc = 0x100300;
  runtime.tlbWrite(rdram, &ctx);
  EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, 10u);
  EXPECT_EQ(ctx.cop0Epc, 0x100300u);
}

TEST_F(RuntimeExceptionTest, AfterEretClearsTheScratchWordOnly) {
  ctx.eretScratch[0] = 0xFFFFFFFF;
  ctx.eretScratch[1] = 0xFFFFFFFF;
  // A recognisable value, so a clear that reached past the scratch words would show.
  ctx.cop0ErrorEpc = 0x1234;
  EXPECT_EQ(runtime.afterEret(&ctx), 0u);
  EXPECT_EQ(ctx.eretScratch[0], 0u);
  EXPECT_EQ(ctx.eretScratch[1], 0u);
  EXPECT_EQ(ctx.cop0ErrorEpc, 0x1234u);
}

// A non-zero code is the syscall number itself; with code 0 the number is read from register 3.
// The first call therefore dispatches 0x3C from the register, and the second 0x3C from the code
// although the register holds 0x40.
TEST_F(RuntimeExceptionTest, SyscallNumberComesFromCodeOrV1) {
  std::vector<uint32_t> dispatched;
  EeKernelEntries entries;
  entries.dispatchSyscallNumber = [&](uint32_t n, uint8_t*, R5900Context*, PS2Runtime*) {
    dispatched.push_back(n);
    // Refusing 0x7F sends the last call on to the report hook, whose false becomes handleSyscall's
    // result.
    return n != 0x7F;
  };
  std::vector<uint32_t> reported;
  entries.reportUnimplementedSyscall = [&](uint8_t*, R5900Context*, PS2Runtime*, uint32_t code) {
    reported.push_back(code);
    return false;
  };
  runtime.setKernelEntries(entries);

  ctx.gpr[3] = _mm_set_epi64x(0x55, 0xFFFFFFFF0000003Cll);  // only the low 32 bits count
  EXPECT_TRUE(runtime.handleSyscall(rdram, &ctx, 0));
  ctx.gpr[3] = _mm_set_epi64x(0, 0x40);
  EXPECT_TRUE(ee_runtime::handleSyscall(&runtime, rdram, &ctx, 0x3C));
  EXPECT_EQ(dispatched, (std::vector<uint32_t>{0x3C, 0x3C}));

  // No handler: the report gets the code as received, not the number.
  ctx.gpr[3] = _mm_set_epi64x(0, 0x7F);
  EXPECT_FALSE(runtime.handleSyscall(rdram, &ctx, 0));
  EXPECT_EQ(reported, (std::vector<uint32_t>{0}));
}

TEST_F(RuntimeExceptionTest, SyscallInADelaySlotIsRefused) {
  bool called = false;
  EeKernelEntries entries;
  // The assignment is also the return value, so the hook would both record the call and report it
  // as handled.
  entries.dispatchSyscallNumber = [&](uint32_t, uint8_t*, R5900Context*, PS2Runtime*) { return called = true; };
  runtime.setKernelEntries(entries);
  ctx.inDelaySlot = 1;
  // Caught by hand because the exact message is checked as well as the type. FAIL leaves the test
  // if nothing is thrown.
  try {
    runtime.handleSyscall(rdram, &ctx, 0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic "
                 "block model and is structurally unsupported by the emulator.");
  }
  EXPECT_FALSE(called);
}

TEST_F(RuntimeExceptionTest, SyscallWithoutKernelIsUnhandled) {
  EXPECT_FALSE(runtime.handleSyscall(rdram, &ctx, 0x3C));
}

uint32_t wordAt(const uint8_t* rdram, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, rdram + offset, 4);
  return v;
}

TEST_F(RuntimeExceptionTest, SyscallOverridesMirrorIntoTheVector) {
  runtime.setSyscallOverride(rdram, 0x10, 0x00123450);
  // Vector entries are four bytes each from 0x11F80, so number 0x10 lies at 0x11F80 + 0x40 =
  // 0x11FC0.
  EXPECT_EQ(wordAt(rdram, 0x11FC0), 0x00123450u);
  uint32_t handler = 0;
  EXPECT_TRUE(runtime.findSyscallOverride(0x10, handler));
  EXPECT_EQ(handler, 0x00123450u);
  EXPECT_EQ(runtime.kernelWrittenWordOffsets(), std::vector<uint32_t>{0x11FC0});

  // Handler 0 removes the override: the lookup fails, the mirrored word is zeroed and its offset
  // leaves the list.
  runtime.setSyscallOverride(rdram, 0x10, 0);
  EXPECT_FALSE(runtime.findSyscallOverride(0x10, handler));
  EXPECT_EQ(wordAt(rdram, 0x11FC0), 0u);
  EXPECT_TRUE(runtime.kernelWrittenWordOffsets().empty());

  // Vector entries outside RDRAM 0-0x7FFFF are stored but never written.
  runtime.setSyscallOverride(rdram, -18401, 0xAAAA0000);
  runtime.setSyscallOverride(rdram, 112672, 0xBBBB0000);
  EXPECT_TRUE(runtime.findSyscallOverride(-18401, handler));
  EXPECT_TRUE(runtime.kernelWrittenWordOffsets().empty());
  // The two ends of the writable range: -18400 * 4 cancels 0x11F80 and lands on offset 0, while
  // 112671 lands on 0x7FFFC, the last word below 0x80000. The numbers one step further out, used
  // above, would hit -4 and 0x80000.
  runtime.setSyscallOverride(rdram, -18400, 0xCCCC0000);
  EXPECT_EQ(wordAt(rdram, 0), 0xCCCC0000u);
  runtime.setSyscallOverride(rdram, 112671, 0xDDDD0000);
  EXPECT_EQ(wordAt(rdram, 0x7FFFC), 0xDDDD0000u);
  EXPECT_EQ(wordAt(rdram, 0x80000), 0u);

  // Without RDRAM only the map changes.
  runtime.setSyscallOverride(nullptr, 0x20, 0x1000);
  EXPECT_TRUE(runtime.findSyscallOverride(0x20, handler));
  EXPECT_EQ(wordAt(rdram, 0x11F80 + 0x80), 0u);
}

TEST_F(RuntimeExceptionTest, ThreadExitHandlerListsAreEmpty) {
  EXPECT_TRUE(runtime.takeThreadExitHandlers(1).empty());
  runtime.dropThreadExitHandlers(1);
  EXPECT_TRUE(runtime.takeThreadExitHandlers(1).empty());
}

}  // namespace
