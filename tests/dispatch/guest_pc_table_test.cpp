// The guest-PC table holder: bounds from the registering program, lookups at
// both ends, refused registrations, and lookups through the runtime.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dispatch_signals.h"
#include "dispatch_trace.h"
#include "guest_pc_table.h"
#include "hand_guest.h"
#include "ps2_runtime.h"

namespace {

// Checks that a guest-PC table yields a function only for the exact address of a filled slot, and
// that a runtime finds its functions through such a table. Parameterized cases attach tables with
// marker functions at both ends and compare the returned pointers, while malformed registrations
// are judged by the reason printed to stderr. Later tests go through PS2Runtime, first with the
// process-wide table that a static object fills, then with a local one passed to useGuestPcTable.
// The last test reads the per-thread trace that lookups leave behind.
void markerA(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pendingInstructions = 0xA; }
// Stores a different value from markerA so the bodies differ: a linker that folds identical
// functions could otherwise give both one address, and the pointer comparisons would prove
// nothing.
void markerB(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pendingInstructions = 0xB; }

// A table from base to end with functions at the first and last word only.
struct SmallTable {
  // Needs at least two words between base and end; with one, front and back are the same slot and
  // markerB overwrites markerA.
  SmallTable(uint32_t base, uint32_t end) : slots((end - base) / 4, nullptr) {
    slots.front() = &markerA;
    slots.back() = &markerB;
    EXPECT_TRUE(table.attach(base, end, static_cast<uint32_t>(slots.size()), slots.data()));
  }
  // Declared before the table that receives its data pointer, so it is destroyed after it.
  std::vector<RecompiledFunction> slots;
  GuestPcTable table;
};

struct BoundsCase {
  const char* name;
  uint32_t base;
  uint32_t end;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class GuestPcTableBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(GuestPcTableBounds, HasFunctionsExactlyFromBaseToTheLastWord) {
  const BoundsCase& c = GetParam();
  SmallTable t(c.base, c.end);
  EXPECT_EQ(t.table.base(), c.base);
  EXPECT_EQ(t.table.end(), c.end);
  EXPECT_EQ(t.table.slotCount(), (c.end - c.base) / 4);
  EXPECT_EQ(t.table.find(c.base), &markerA);
  EXPECT_EQ(t.table.find(c.end - 4), &markerB);
  // For the case based at 0x4 this looks up address 0.
  EXPECT_EQ(t.table.find(c.base - 4), nullptr);
  EXPECT_EQ(t.table.find(c.end), nullptr);
  // An index made by shifting alone would drop the low two bits and accept these: with 0x200000 to
  // 0x200008, 0x200001 would reach the first slot and 0x200005 the last.
  for (uint32_t misaligned : {c.base + 1, c.base + 2, c.base + 3, c.end - 3}) {
    EXPECT_EQ(t.table.find(misaligned), nullptr) << std::hex << misaligned;
  }
  // With two slots, base + 4 is the last word and holds markerB, so there is no empty slot to
  // probe.
  if (t.slots.size() > 2) {
    EXPECT_EQ(t.table.find(c.base + 4), nullptr);  // an empty slot
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, GuestPcTableBounds,
    ::testing::Values(BoundsCase{"two_words", 0x200000, 0x200008}, BoundsCase{"small", 0x100008, 0x100800},
                      BoundsCase{"at_address_zero", 0x4, 0x40},
                      // The sums near the top of the address space must not wrap.
                      BoundsCase{"at_the_top", 0xFFFFFF00u, 0xFFFFFFFCu}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return info.param.name; });

TEST(GuestPcTable, EmptyHolderHasNoFunctions) {
  GuestPcTable table;
  EXPECT_FALSE(table.attached());
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.find(0x100000), nullptr);
}

struct RefusedCase {
  const char* name;
  uint32_t base;
  uint32_t end;
  uint32_t slotCount;
  bool withSlots;
  // Text that must appear in the refusal message, so a case refused for another reason fails.
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class GuestPcTableRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(GuestPcTableRefusal, KeepsTheHolderAsItWasAndSaysWhy) {
  const RefusedCase& c = GetParam();
  // 64 slots match the 0x40 words from 0x1000 to 0x1100. In the misaligned_end case, 0x101 / 4
  // also rounds down to 0x40, which leaves the alignment as the only fault.
  std::vector<RecompiledFunction> slots(64, &markerA);
  GuestPcTable table;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(table.attach(c.base, c.end, c.slotCount, c.withSlots ? slots.data() : nullptr));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[guest-pc-table] refusing table"), std::string::npos) << err;
  EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  EXPECT_FALSE(table.attached());
  EXPECT_EQ(table.slotCount(), 0u);
  EXPECT_EQ(table.find(0x1000), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, GuestPcTableRefusal,
    ::testing::Values(RefusedCase{"no_slots", 0x1000, 0x1100, 0x40, false, "no slots"},
                      RefusedCase{"misaligned_base", 0x1002, 0x1102, 0x40, true, "not word aligned"},
                      RefusedCase{"misaligned_end", 0x1000, 0x1101, 0x40, true, "not word aligned"},
                      RefusedCase{"empty_range", 0x1000, 0x1000, 0, true, "end is not above base"},
                      RefusedCase{"end_below_base", 0x1100, 0x1000, 0x40, true, "end is not above base"},
                      RefusedCase{"count_too_large", 0x1000, 0x1100, 0x41, true, "does not match"},
                      RefusedCase{"count_too_small", 0x1000, 0x1100, 0x3F, true, "does not match"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(GuestPcTable, SecondRegistrationIsRefused) {
  SmallTable t(0x1000, 0x1010);
  // Four slots fit 0x2000 to 0x2010 exactly, so this table is well formed and only the earlier
  // registration can cause the refusal.
  std::vector<RecompiledFunction> other(4, &markerB);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(t.table.attach(0x2000, 0x2010, 4, other.data()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("already registered"), std::string::npos);
  EXPECT_EQ(t.table.base(), 0x1000u);
  EXPECT_EQ(t.table.find(0x1000), &markerA);
}

TEST(ProcessGuestPcTable, HoldsWhatTheRegistrationObjectRegistered) {
  ASSERT_TRUE(hand_guest::tableRegistered());
  const GuestPcTable& table = processGuestPcTable();
  EXPECT_EQ(table.base(), hand_guest::kTableBase);
  EXPECT_EQ(table.end(), hand_guest::kTableEnd);
  PS2Runtime runtime;
  // Compares addresses: a new runtime starts out with the process's holder itself, not an equal
  // copy.
  EXPECT_EQ(&runtime.guestPcTable(), &table);
  EXPECT_TRUE(runtime.hasFunction(hand_guest::kSumSquares));
  EXPECT_TRUE(runtime.hasFunction(hand_guest::kSumAfterTally));
  EXPECT_FALSE(runtime.hasFunction(hand_guest::kSumSquares + 4));  // inside a function, not an entry point
  // This address lies inside the table's bounds, but no function was put in its slot.
  EXPECT_FALSE(runtime.hasFunction(hand_guest::kEmptySlot));

  std::vector<RecompiledFunction> slots(4, &markerA);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ee_runtime::registerGuestPcTable(0x300000, 0x300010, 4, slots.data()));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(table.base(), hand_guest::kTableBase);
}

class RuntimeLookup : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the table is attached before the runtime receives
  // it, and the runtime is destroyed first.
  RuntimeLookup() : small(0x100008, 0x100100) { runtime.useGuestPcTable(small.table); }
  SmallTable small;
  PS2Runtime runtime;
};

TEST_F(RuntimeLookup, UsesTheTableItWasGiven) {
  EXPECT_TRUE(runtime.hasFunction(0x100008));
  EXPECT_TRUE(runtime.hasFunction(0x1000FC));
  EXPECT_FALSE(runtime.hasFunction(0x100004));
  EXPECT_FALSE(runtime.hasFunction(0x100100));
  EXPECT_FALSE(runtime.hasFunction(hand_guest::kSumSquares));  // the process table is not consulted
  EXPECT_EQ(runtime.lookupFunction(0x100008), &markerA);
  EXPECT_EQ(runtime.lookupFunction(0x1000FC), &markerB);
}

TEST_F(RuntimeLookup, MissPrintsTheTableAndTraceAndAnswersTheFallback) {
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  runtime.memory().registerCodeRegion(0x100000, 0x100200);
  ::testing::internal::CaptureStderr();
  // A hit, made so that the trace has a known entry just before the miss.
  runtime.lookupFunction(0x100008);
  // Within the table's bounds and the registered code region but misaligned, so the lookup misses
  // while the message still says codeRegion=yes.
  const RecompiledFunction f = runtime.lookupFunction(0x100009);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f, &dispatchFallback);
  EXPECT_NE(err.find("Error: No exact recompiled function for guest PC 0x100009 tableBase=0x100008 "
                     "tableEnd=0x100100 codeRegion=yes trace="),
            std::string::npos)
      << err;
  // Only the tail is compared, because earlier lookups on this thread may precede it. The newline
  // pins the missed address as the final entry, so a miss is recorded before the message is
  // printed.
  EXPECT_NE(err.find("0x100008 -> 0x100009\n"), std::string::npos) << err;

  // Run, the fallback reports the context's pc as a missing jump target.
  R5900Context ctx;
  // The fallback's signature carries no target address, so it has to take it from the context.
  ctx.pc = 0x100009;
  ::testing::internal::CaptureStderr();
  f(runtime.memory().rdram(), &ctx, &runtime);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("kind=IndirectJump op=dispatch source=0x0 target=0x100009"), std::string::npos) << report;
  EXPECT_EQ(ctx.pc, 0x100009u);
}

TEST(DispatchTrace, KeepsTheLast64LookupsOfItsThreadOldestFirst) {
  // Both strings live outside the thread and are read only after join, while the assertions run on
  // the main thread.
  std::string empty;
  std::string full;
  // A thread of its own starts with an empty trace.
  std::thread([&] {
    empty = formatDispatchTrace();
    SmallTable t(0x1000, 0x2000);
    PS2Runtime runtime;
    runtime.useGuestPcTable(t.table);
    // Only the first address has a function; the other 69 lookups hit empty slots, so the trace
    // must count misses too.
    for (uint32_t i = 0; i < 70; ++i) runtime.lookupFunction(0x1000 + 4 * i);
    full = formatDispatchTrace();
  }).join();
  EXPECT_EQ(empty, "(empty)");
  std::string expected;
  // 70 lookups less the 64 kept drop i = 0 to 5, so the text runs from 0x1018 to 0x1114.
  for (uint32_t i = 6; i < 70; ++i) {
    if (!expected.empty()) expected += " -> ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", 0x1000 + 4 * i);
    expected += buf;
  }
  EXPECT_EQ(full, expected);
}

}  // namespace
