// System and COP0 instructions run as guest code, on generated code and on
// the reference interpreter alike (the delay-slot byte, ERET's scratch word
// and the syscall code field on generated code only).
#include <stdexcept>
#include <vector>

#include "edge_fixture.h"
#include "ps2_runtime.h"

namespace mem_sys_test {
namespace {

// Cases that need the runtime (device registers, the manifest, the delay-slot
// byte, the syscall code field) run only on generated code.
class SystemEdges : public EdgeCase {};
// Instantiated for "generated" alone, so its tests may use m->context() and m->runtime()
// unchecked; the SystemEdges tests have to test context() for null first.
class GeneratedSystemEdges : public EdgeCase {};

// The round-trip function gets this address in a1 and leaves one word per COP0 register, register
// n at offset 4 * n.
constexpr uint32_t kRoundtrip = kData + 0x400;

// Status has bit 31 set, so the 32-bit value must come back with ones in bits 32-63. The upper
// doubleword of v0 is filled beforehand to show that MFC0 leaves it alone.
TEST_P(SystemEdges, MfcSignExtendsIntoTheLowDoubleword) {
  m->cop0(12) = 0x80010001u;
  m->setGpr(2, 0, 0x1111111111111111ull);
  ASSERT_TRUE(run("sys_mfc0_status"));
  EXPECT_EQ(m->gpr(2), 0xFFFFFFFF80010001ull);
  EXPECT_EQ(m->gprHigh(2), 0x1111111111111111ull);
}

// MTC0 then MFC0 of every COP0 register, with all bits set and with none:
// each register keeps exactly its writable bits; read-only and reserved
// registers do not change.
TEST_P(SystemEdges, EveryCop0RegisterTakesItsWritableBits) {
  // Entry n is what register n reads back after a write of all ones. For most entries that is a
  // mask, such as 0x3F for the six bits of Index; Random (1) and PRId (15) give fixed values that
  // the pass with zeros expects again.
  const uint32_t ones[32] = {
      0x3Fu,        47u,          0x3FFFFFFFu, 0x3FFFFFFFu, 0xFF800000u, 0x01FFE000u, 0x3Fu,        0,
      0,            0xFFFFFFFFu,  0xFFFFE0FFu, 0xFFFFFFFFu, 0xFF57FFFFu, 0x300u,      0xFFFFFFFFu,  0x2E20u,
      0x00073007u,  0,            0,           0,           0,           0,           0,            0xFFFFFFF0u,
      0xFFFFFFFFu,  0xFFFFFFFFu,  0,           0,           0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,  0};
  m->setGpr(4, sx(0xFFFFFFFFu));
  m->setGpr(5, kRoundtrip);
  ASSERT_TRUE(run("sys_cop0_roundtrip"));
  for (int n = 0; n < 32; ++n) EXPECT_EQ(m->read32(kRoundtrip + 4 * n), ones[n]) << "COP0 register " << n;

  // The second pass writes zeros over the ones, so a bit that sticks or a write that is dropped
  // shows up here.
  m->setGpr(4, 0);
  ASSERT_TRUE(run("sys_cop0_roundtrip"));
  for (int n = 0; n < 32; ++n) {
    const uint32_t expected = n == 1 ? 47u : n == 15 ? 0x2E20u : 0u;  // Random, PRId
    EXPECT_EQ(m->read32(kRoundtrip + 4 * n), expected) << "COP0 register " << n;
  }
}

// Only six bits of Wired are kept: 0x12345678 & 0x3F = 0x38. Random starts at 5, so the 47 can
// only come from the write to Wired.
TEST_P(SystemEdges, WiredResetsRandomAndMtcFromZeroStoresZero) {
  m->cop0(1) = 5;
  m->setGpr(4, 0x12345678u);
  ASSERT_TRUE(run("sys_mtc0_wired"));
  EXPECT_EQ(m->cop0(6), 0x38u);
  EXPECT_EQ(m->cop0(1), 47u);
  EXPECT_EQ(m->gpr(2), 47u);

  // EPC starts non-zero, so reading 0 proves that the move from the zero register was really
  // stored.
  m->cop0(14) = 0x00123450u;
  ASSERT_TRUE(run("sys_mtc0_epc_zero"));
  EXPECT_EQ(m->cop0(14), 0u);
}

// Status starts with IE (bit 0) and EIE (bit 16) set. DI clears bit 16, so v0 reads 0x1; EI sets
// it again and v1 reads 0x10001.
TEST_P(SystemEdges, DiTakesEffectBeforeTheNextRead) {
  m->cop0(12) = 0x10001u;
  ASSERT_TRUE(run("sys_di_ei"));
  EXPECT_EQ(m->gpr(2), 0x1u);
  EXPECT_EQ(m->gpr(3), 0x10001u);
}

// Status bit 2 is ERL and bit 1 is EXL. ERET clears only the level it leaves: 0x10006 becomes
// 0x10002 by way of ErrorEPC, and 0x10002 becomes 0x10000 by way of EPC.
struct EretCase {
  uint32_t status;
  uint32_t v0;  // which function ERET went to
  uint32_t statusAfter;
};

TEST_P(SystemEdges, EretLeavesForErrorEpcAtErrorLevelElseEpc) {
  const EretCase cases[] = {{0x10006u, 0xE0u, 0x10002u}, {0x10002u, 0xEEu, 0x10000u}};
  for (const EretCase& c : cases) {
    SCOPED_TRACE(c.status);
    m->cop0(12) = c.status;
    m->cop0(30) = symbol("sys_after_error_eret");
    m->cop0(14) = symbol("sys_after_eret");
    // The scratch words get a pattern first, so the zeros expected below show that they were
    // cleared during the run. A machine without an R5900Context skips the seeding.
    if (R5900Context* ctx = m->context()) ctx->eretScratch[0] = ctx->eretScratch[1] = 0x5A5A5A5Au;
    // v0 tells which target ran and v1 whether execution fell through ERET; both are cleared so
    // that the previous case cannot satisfy the checks.
    m->setGpr(2, 0);
    m->setGpr(3, 0);
    ASSERT_TRUE(run("sys_eret"));
    EXPECT_EQ(m->gpr(2), c.v0);
    EXPECT_EQ(m->gpr(3), 0u) << "code after ERET ran";
    EXPECT_EQ(m->cop0(12), c.statusAfter);
    EXPECT_EQ(m->eretScratch(0), 0u);
    EXPECT_EQ(m->eretScratch(1), 0u);
  }
}

// For a case that overflows, v0 is not read; the destination is then compared with the value it
// had before the call.
struct ArithmeticCase {
  const char* function;
  uint64_t a0, a1;
  bool overflow;
  uint64_t v0;  // the result without overflow
};

// The trapping arithmetic sits in the delay slot of the function's return:
// an overflow records EPC = the JR with Cause.BD and leaves v0 alone.
TEST_P(SystemEdges, TrappingArithmeticRaisesOverflowAndKeepsTheDestination) {
  // The 32-bit and 64-bit forms overflow at different limits. ADDI of -39 to 0x7FFFFFF0 gives
  // 0x7FFFFFC9, while DADDI of -39 to 0x80000010 crosses the 32-bit sign boundary and still gives
  // 0x7FFFFFE9 without an exception.
  const ArithmeticCase cases[] = {
      {"sys_addi_m39", sx(0x80000010u), 0, true, 0},
      {"sys_addi_m39", 0x7FFFFFF0u, 0, false, 0x7FFFFFC9u},
      {"sys_sub", sx(0x80000000u), 1, true, 0},
      {"sys_sub", sx(0x80000000u), sx(0x80000000u), false, 0},
      {"sys_add", 0x7FFFFFFFu, 1, true, 0},
      {"sys_add", 0x7FFFFFFFu, ~0ull, false, 0x7FFFFFFEu},
      {"sys_dadd", 0x7FFFFFFFFFFFFFFFull, 1, true, 0},
      {"sys_dadd", 0x7FFFFFFFu, 1, false, 0x80000000u},
      {"sys_dsub", 0x8000000000000000ull, 1, true, 0},
      {"sys_dsub", 5, 7, false, ~1ull},
      {"sys_daddi_m39", 0x8000000000000010ull, 0, true, 0},
      {"sys_daddi_m39", 0x80000010u, 0, false, 0x7FFFFFE9u},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " of " + std::to_string(c.a0) + ", " + std::to_string(c.a1));
    // Cause and Status are shared by all cases. An old exception code would spoil the next check,
    // and with EXL still set a new exception would not update EPC.
    m->cop0(13) = 0;
    m->cop0(12) = 0x10001;
    m->setGpr(4, c.a0);
    m->setGpr(5, c.a1);
    m->setGpr(2, 0x5A5A);
    ASSERT_TRUE(run(c.function));
    if (c.overflow) {
      EXPECT_EQ(m->excCode(), 12u);
      // The JR is the first instruction of the function, so EPC equals the function's own address.
      EXPECT_EQ(m->cop0(14), symbol(c.function));
      EXPECT_TRUE(m->branchDelay());
      EXPECT_EQ(m->gpr(2), 0x5A5Au);
    } else {
      expectNoException();
      EXPECT_EQ(m->gpr(2), c.v0);
    }
  }
}

struct TrapCase {
  const char* function;
  uint64_t a0, a1;  // the immediate forms compare a0 with -5
  bool traps;
};

TEST_P(SystemEdges, ConditionalTrapsRaiseThirteenAndGoOn) {
  const uint64_t minus1 = ~0ull, minus2 = ~1ull, minus5 = sx(0xFFFFFFFBu), minus6 = sx(0xFFFFFFFAu);
  // Each instruction has a case that traps and one that does not. The immediate is sign-extended
  // to 64 bits even for the unsigned forms, so 5 is below -5 in TGEIU, and TEQI finds the
  // zero-extended 0xFFFFFFFB different from -5.
  const TrapCase cases[] = {
      {"sys_tge", minus1, minus2, true},   {"sys_tge", minus2, minus1, false},
      {"sys_tgeu", minus1, 1, true},       {"sys_tgeu", 1, minus1, false},
      {"sys_tlt", minus2, minus1, true},   {"sys_tlt", 1, 1, false},
      {"sys_tltu", 1, minus1, true},       {"sys_tltu", minus1, 1, false},
      {"sys_teq", 5, 5, true},             {"sys_teq", 0x100000005ull, 5, false},  // doublewords compared
      {"sys_tne", 0x100000005ull, 5, true}, {"sys_tne", 5, 5, false},
      {"sys_tgei", minus5, 0, true},       {"sys_tgei", minus6, 0, false},
      {"sys_tgeiu", minus5, 0, true},      {"sys_tgeiu", 5, 0, false},
      {"sys_tlti", minus6, 0, true},       {"sys_tlti", minus5, 0, false},
      {"sys_tltiu", 5, 0, true},           {"sys_tltiu", minus5, 0, false},
      {"sys_teqi", minus5, 0, true},       {"sys_teqi", 0xFFFFFFFBu, 0, false},
      {"sys_tnei", 0xFFFFFFFBu, 0, true},  {"sys_tnei", minus5, 0, false},
  };
  for (const TrapCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " of " + std::to_string(c.a0) + ", " + std::to_string(c.a1));
    m->cop0(13) = 0;
    m->cop0(12) = 0x10001;
    m->setGpr(4, c.a0);
    m->setGpr(5, c.a1);
    m->setGpr(2, 0);
    ASSERT_TRUE(run(c.function));
    // v0 is set by the code behind the trap instruction, so it must be 1 whether or not the trap
    // was raised.
    EXPECT_EQ(m->gpr(2), 1u) << "execution did not go on after the trap";
    if (c.traps) {
      EXPECT_EQ(m->excCode(), 13u);
      EXPECT_EQ(m->cop0(14), symbol(c.function));
      EXPECT_FALSE(m->branchDelay());
    } else {
      expectNoException();
    }
  }
}

TEST_P(SystemEdges, SyscallReachesTheKernelWithTheNumberInV1) {
  std::vector<uint32_t> numbers;
  m->onSyscall([&](uint32_t n) { numbers.push_back(n); });
  m->setGpr(3, 0x3C);
  m->setGpr(2, 0);
  ASSERT_TRUE(run("sys_syscall"));
  // Comparing the whole vector also checks that the handler was called exactly once.
  EXPECT_EQ(numbers, std::vector<uint32_t>{0x3C});
  EXPECT_EQ(m->gpr(2), 1u) << "the code after the SYSCALL did not run";

  // SYSCALL as the last instruction of a function goes on at the next one.
  m->setGpr(3, 0x40);
  ASSERT_TRUE(run("sys_syscall_last"));
  EXPECT_EQ(numbers.back(), 0x40u);
  EXPECT_EQ(m->gpr(2), 2u);
  EXPECT_EQ(m->gpr(3), 0x41u);
}

// EPC must name the branch, which is the function's first instruction, and not the BREAK in its
// slot. Execution still reaches the branch target, which shows in v0, and never the fall-through
// path, which would show in v1.
TEST_P(SystemEdges, BreakInATakenBranchSlotRecordsTheBranch) {
  m->cop0(13) = 0;
  m->setGpr(2, 0);
  m->setGpr(3, 0);
  ASSERT_TRUE(run("sys_break_in_slot"));
  EXPECT_EQ(m->excCode(), 9u);
  EXPECT_EQ(m->cop0(14), symbol("sys_break_in_slot"));
  EXPECT_TRUE(m->branchDelay());
  EXPECT_EQ(m->gpr(3), 0u) << "the branch was not taken";
  EXPECT_EQ(m->gpr(2), 1u);
  if (R5900Context* ctx = m->context()) {
    EXPECT_EQ(ctx->inDelaySlot, 0);
  }
}

constexpr uint32_t kEntryLoValid = 2;
// Puts the page frame number at bit 6 and sets the valid bit: 0x00345000 gives 0x345 << 6 | 2 =
// 0xD142.
uint32_t entryLo(uint32_t physicalPage) { return (physicalPage >> 12) << 6 | kEntryLoValid; }

// EntryHi keeps VPN2 from bit 13 up, so the entry maps the even page of the
// pair that EntryHi names.
TEST_P(SystemEdges, TlbWriteMapsThePageThatEntryHiNames) {
  m->write32(0x00345010u, 0xFEEDFACEu);
  m->setGpr(4, 47);
  // Bit 12 is set on purpose. EntryHi drops it and reads back 0xC0002000, so a2 maps that even
  // page and the zero in a3 leaves 0xC0003000 without a valid mapping.
  m->setGpr(5, sx(0xC0003000u));
  m->setGpr(6, entryLo(0x00345000u));
  m->setGpr(7, 0);
  ASSERT_TRUE(run("sys_tlbwi"));
  expectNoException();
  EXPECT_EQ(m->cop0(10), 0xC0002000u);

  m->setGpr(4, sx(0xC0002010u));
  ASSERT_TRUE(run("mem_lw_any"));
  expectNoException();
  EXPECT_EQ(m->gpr(2), sx(0xFEEDFACEu));
  m->setGpr(4, sx(0xC0003010u));
  ASSERT_TRUE(run("mem_lw_any"));
  EXPECT_EQ(m->excCode(), 4u) << "the odd page is not mapped";
  // v0 held 0xFEEDFACE from the load before, so 0 shows that the old value did not survive the
  // failing load.
  EXPECT_EQ(m->gpr(2), 0u);
}

TEST_P(SystemEdges, TlbWriteOutsideTheFortyEightEntriesRaisesTen) {
  m->write32(0x00345010u, 0xFEEDFACEu);
  // Index 63: no entry there; Index 0x40 is masked to entry 0.
  m->setGpr(4, 63);
  m->setGpr(5, sx(0xC0100000u));
  m->setGpr(6, entryLo(0x00345000u));
  m->setGpr(7, 0);
  ASSERT_TRUE(run("sys_tlbwi"));
  // 63 fits the six-bit Index field but lies beyond the last entry, 47.
  EXPECT_EQ(m->excCode(), 10u);
  m->cop0(13) = 0;
  m->cop0(12) = 0x10001;
  m->setGpr(4, sx(0xC0100010u));
  ASSERT_TRUE(run("mem_lw_any"));
  EXPECT_EQ(m->excCode(), 4u) << "the failed write mapped the page";

  m->cop0(13) = 0;
  m->cop0(12) = 0x10001;
  // Only a0 changes; a1 to a3 still describe the mapping whose write failed. Index keeps 0x40 &
  // 0x3F = 0, so the address that faulted above must now load.
  m->setGpr(4, 0x40);
  ASSERT_TRUE(run("sys_tlbwi"));
  expectNoException();
  EXPECT_EQ(m->cop0(0), 0u);
  m->setGpr(4, sx(0xC0100010u));
  ASSERT_TRUE(run("mem_lw_any"));
  EXPECT_EQ(m->gpr(2), sx(0xFEEDFACEu));
}

// TLBWR writes the entry Random names; Random counts down to Wired and
// starts again at 47.
TEST_P(SystemEdges, TlbWriteRandomTakesSuccessiveEntries) {
  for (uint32_t page = 0; page < 3; ++page) m->write32(0x00400000u + 0x1000 * page, 0xAB000000u + page);
  // With Wired at 46, Random can only take 47 and 46, so the third write has to reuse the entry of
  // the first.
  m->cop0(6) = 46;
  const uint32_t randomAfter[3] = {46, 47, 46};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // One entry covers a pair of 4 KB pages, hence the step of 0x2000: a smaller one would put two
    // mappings in the same pair.
    m->setGpr(5, sx(0xC0200000u + 0x2000 * i));
    m->setGpr(6, entryLo(0x00400000u + 0x1000 * i));
    m->setGpr(7, 0);
    ASSERT_TRUE(run("sys_tlbwr"));
    expectNoException();
    EXPECT_EQ(m->gpr(2), randomAfter[i]);
  }
  // Entries 47 (the first write, replaced by the third) and 46 (the second).
  const uint32_t expected[3] = {0, 0xAB000001u, 0xAB000002u};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Page 0 faults, and its code would otherwise still be in Cause when pages 1 and 2 are
    // checked.
    m->cop0(13) = 0;
    m->setGpr(4, sx(0xC0200000u + 0x2000 * i));
    ASSERT_TRUE(run("mem_lw_any"));
    EXPECT_EQ(m->gpr(2), sx(expected[i]));
    EXPECT_EQ(m->excCode(), i == 0 ? 4u : 0u);
  }
}

// ---- generated code only -------------------------------------------------------------------

TEST_P(GeneratedSystemEdges, SyscallCodeFieldWinsOverV1) {
  std::vector<uint32_t> numbers;
  m->onSyscall([&](uint32_t n) { numbers.push_back(n); });
  // v1 holds a different number from the code field, so the recorded 0x3C shows which of the two
  // was used.
  m->setGpr(3, 0x40);
  ASSERT_TRUE(run("sys_syscall_code"));
  EXPECT_EQ(numbers, std::vector<uint32_t>{0x3C});
}

TEST_P(GeneratedSystemEdges, SyscallInADelaySlotStopsTheRunWithoutAHandler) {
  int calls = 0;
  m->onSyscall([&](uint32_t) { ++calls; });
  std::string why;
  try {
    m->call(symbol("sys_syscall_in_slot"), why);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The text is compared in full, so a change to the runtime's message has to be made here as
    // well.
    EXPECT_STREQ(e.what(),
                 "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block "
                 "model and is structurally unsupported by the emulator.");
  }
  EXPECT_EQ(calls, 0);
}

TEST_P(GeneratedSystemEdges, SyscallAtTheEndOfAFunctionLeavesThePcAfterIt) {
  R5900Context& ctx = *m->context();
  PS2Runtime& runtime = *m->runtime();
  m->onSyscall([](uint32_t) {});
  ctx.pc = symbol("sys_syscall_last");
  // The generated function is called directly, so pc is seen just as the function leaves it,
  // before the code that follows can run. The function is two instructions long, hence the + 8.
  runtime.lookupFunction(ctx.pc)(runtime.memory().rdram(), &ctx, &runtime);
  EXPECT_EQ(ctx.pc, symbol("sys_syscall_last") + 8);
  EXPECT_EQ(ctx.pc, symbol("sys_after_syscall"));
}

INSTANTIATE_TEST_SUITE_P(Machines, SystemEdges, MEM_SYS_MACHINES, machineName);
INSTANTIATE_TEST_SUITE_P(Machines, GeneratedSystemEdges, ::testing::Values("generated"), machineName);

}  // namespace
}  // namespace mem_sys_test
