// The control-flow and entry rules of generated code, each on a guest
// function of edges.S run as generated code on the runtime. Functions are
// entered directly through the guest-PC table (one entry, as the dispatcher
// or the scheduler would make it) or run by the guest runner; ra = 0 marks
// the end of a run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ee_program.h"
#include "ee_support.h"
#include "eegen/elf_reader.h"
#include "guest_runner.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

// The scratchpad's address in the guest's map. Tests put it in $21 or $4 as the base of a store or
// other access that must not take the plain RDRAM route.
constexpr uint32_t kScratchpad = 0x70000000u;
// BD, bit 31 of Cause: the exception came from a delay slot, so EPC holds the address of the
// branch before it.
constexpr uint32_t kCauseBd = 0x80000000u;

// Reads only the low 64 bits of the 128-bit register; a wrong upper half would go unnoticed.
uint64_t reg(const R5900Context& c, int n) { return static_cast<uint64_t>(_mm_cvtsi128_si64(c.gpr[n])); }
// Writes the low 64 bits and clears the upper 64, so nothing of an earlier value stays behind.
void setReg(R5900Context& c, int n, uint64_t v) { c.gpr[n] = _mm_set_epi64x(0, static_cast<int64_t>(v)); }
// ExcCode sits in bits 2 to 6 of Cause: a Cause of 0x80000014 gives (0x14 >> 2) & 0x1F = 5,
// without the BD bit.
uint32_t excCode(const R5900Context& c) { return (c.cop0Cause >> 2) & 0x1F; }

// Each test gets its own runtime with the guest program loaded and a context that enter() and
// runFrom() share. Registers and pc therefore carry over from one entry to the next, which lets a
// test stop a function with enter() and finish it with runFrom().
class GeneratedEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    elf = std::make_unique<eegen::ElfImage>(eegen::ElfImage::load(KILN_GUEST_ELF));
    // A zeroed context has ra = 0, so a function that returns through ra leaves pc at 0, the mark
    // that the run is over.
    ctx = R5900Context{};
    // The stack pointer starts 256 bytes below the end of the 32 MB RDRAM. Tests that replace ctx
    // lose this value and must set it again if the guest code uses the stack.
    setReg(ctx, 29, 0x1FFFF00);
  }
  // The schedulers are locals of the test bodies and are gone by now; the runtime must not keep a
  // pointer to one while it is destroyed.
  void TearDown() override { runtime.attachScheduler(nullptr); }

  // A missing name fails the test but does not stop it: the caller goes on with address 0.
  uint32_t symbol(const std::string& name) const {
    for (const eegen::ElfSymbol& s : elf->symbols()) {
      if (s.name == name) return s.value;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }

  // One entry through the table at pc, with the scheduler attached.
  void enter(uint32_t pc, ScriptedScheduler& scheduler) {
    // The scheduler stays attached after the call, so it has to outlive every later entry made
    // through the runtime.
    runtime.attachScheduler(&scheduler);
    // The generated function picks its starting block from ctx.pc, so pc must be set before the
    // call and must match the address looked up.
    ctx.pc = pc;
    // A failed assertion leaves enter() only; the calling test continues with the context as it
    // was.
    ASSERT_TRUE(runtime.hasFunction(pc));
    runtime.lookupFunction(pc)(runtime.memory().rdram(), &ctx, &runtime);
  }

  // Unlike enter(), this re-enters at whatever pc the last entry left, until the guest returns to
  // 0 or maxPasses is used up. The limit turns a guest that never ends into a reported result.
  kiln_test::GuestRunResult runFrom(uint32_t pc, ScriptedScheduler& scheduler, uint64_t maxPasses = 100000) {
    kiln_test::GuestRunner runner(runtime, scheduler);
    ctx.pc = pc;
    return runner.run(ctx, maxPasses);
  }

  PS2Runtime runtime;
  std::unique_ptr<eegen::ElfImage> elf;
  R5900Context ctx;
};

// Registers serve as run counters: $16 for the caller's first block, $18 for the callee, $17 for
// the code after the call. A block run twice or skipped shows as a count other than 1.
TEST_F(GeneratedEdges, JalThatYieldsResumesThroughTheEntrySwitch) {
  const uint32_t f = symbol("edge_jal_yield"), callee = symbol("edge_add100");
  setReg(ctx, 4, 5);
  ScriptedScheduler yieldAtCall = ScriptedScheduler::answers({true});
  enter(f, yieldAtCall);
  // The scheduler took control at the call: the callee has not run.
  EXPECT_EQ(ctx.pc, callee);
  EXPECT_EQ(reg(ctx, 16), 1u);
  EXPECT_EQ(reg(ctx, 18), 0u);
  EXPECT_EQ(reg(ctx, 17), 0u);

  ScriptedScheduler never = ScriptedScheduler::alwaysFalse();
  const kiln_test::GuestRunResult r = runFrom(ctx.pc, never);
  ASSERT_TRUE(r.returned) << r.describe();
  // The callee ran once, then the caller went on at the return address
  // without running its own first block again.
  EXPECT_EQ(r.entries, 2u);
  EXPECT_EQ(reg(ctx, 18), 1u);
  EXPECT_EQ(reg(ctx, 16), 1u);
  EXPECT_EQ(reg(ctx, 17), 1u);
  // 105 is the argument 5 from $4 plus the callee's 100, so the argument survived the yield.
  EXPECT_EQ(reg(ctx, 2), 105u);
}

// Instructions gather in pendingInstructions and are handed to the scheduler as a charge when it
// is asked. Starting at the second JAL makes the first charge exactly that block, JAL plus slot, 1
// + 1 = 2.
TEST_F(GeneratedEdges, BlockOfJalAndNopAddsTwoBeforeTheDispatcherTakesIt) {
  const uint32_t f = symbol("edge_jal_block");
  setReg(ctx, 24, 0);
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  // The first call's return address: the block there is the second JAL and its NOP.
  enter(f + 12, s);
  ASSERT_FALSE(s.charges().empty());
  EXPECT_EQ(s.charges().front(), 2u);
  EXPECT_EQ(reg(ctx, 18), 1u) << "only the second call runs";
  EXPECT_EQ(ctx.pc, 0u);
  // Still pending: the callee's three instructions (its return takes
  // nothing) and the block after the call (daddu, jr, nop).
  EXPECT_EQ(ctx.pendingInstructions, 6u);
}

// A branch-likely cancels its slot when not taken. The slot must then have no effect, yet it still
// counts as an instruction on both paths.
TEST_F(GeneratedEdges, BeqlNotTakenSkipsTheSlotButCountsIt) {
  const uint32_t f = symbol("edge_beql");
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  setReg(ctx, 4, 1);
  setReg(ctx, 5, 2);
  setReg(ctx, 2, 5);
  enter(f, s);
  EXPECT_EQ(reg(ctx, 2), 5u) << "the slot ran although the branch was not taken";
  EXPECT_EQ(reg(ctx, 3), 1u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(ctx.pendingInstructions, 5u);  // beql, slot, addiu, jr, nop
  EXPECT_TRUE(s.charges().empty()) << "a return through ra takes nothing";

  // The new context also clears pendingInstructions, so the taken path is counted by itself: beql,
  // slot, jr and nop make 4, and the addiu that sets $3 is jumped over.
  ctx = R5900Context{};
  setReg(ctx, 4, 3);
  setReg(ctx, 5, 3);
  enter(f, s);
  EXPECT_EQ(reg(ctx, 2), 1u);
  EXPECT_EQ(reg(ctx, 3), 0u);
  EXPECT_EQ(ctx.pendingInstructions, 4u);
}

// A loop without a poll would never give control back to the host. Each pass charges the branch
// and its slot; the fourth answer is true, so the loop leaves after four charges with pc at its
// head.
TEST_F(GeneratedEdges, EndlessBranchPollsWithTwoOnEveryPass) {
  const uint32_t f = symbol("edge_spin");
  ScriptedScheduler s = ScriptedScheduler::answers({false, false, false, true});
  enter(f, s);
  EXPECT_EQ(s.charges(), (std::vector<uint32_t>{2, 2, 2, 2}));
  EXPECT_EQ(ctx.pc, f);
}

// The first function does not run on into the second: it sets pc to the next start and returns. $2
// going from 7 to 8 shows that the second ran only after its own entry.
TEST_F(GeneratedEdges, FallingThroughEndsAtTheNextFunction) {
  const uint32_t a = symbol("edge_fall_a"), b = symbol("edge_fall_b");
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  enter(a, s);
  EXPECT_EQ(ctx.pc, b);
  EXPECT_EQ(reg(ctx, 2), 7u);
  const kiln_test::GuestRunResult r = runFrom(ctx.pc, s);
  ASSERT_TRUE(r.returned) << r.describe();
  EXPECT_EQ(reg(ctx, 2), 8u);
}

TEST_F(GeneratedEdges, ResolvedJumpTableStaysInsideAndDispatchesTheRest) {
  const uint32_t f = symbol("edge_table");
  // Targets inside the function are reached without the dispatcher, and the run then returns
  // through ra = 0. Other targets go to the dispatcher once and stay in pc, with $2 still 0
  // because nothing ran there.
  struct Case {
    uint64_t index;
    uint32_t pc;          // where the function leaves
    uint64_t v0;
    size_t dispatches;    // charges: only the dispatcher charges here
  } cases[] = {
      {0, 0, 10, 0},
      {2, 0, 12, 0},
      {3, symbol("edge_table_outside"), 0, 1},  // another function's start
      {4, 0x12345678u, 0, 1},                   // no code at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
    ctx = R5900Context{};
    setReg(ctx, 4, c.index);
    enter(f, s);
    EXPECT_EQ(ctx.pc, c.pc);
    EXPECT_EQ(reg(ctx, 2), c.v0);
    EXPECT_EQ(s.charges().size(), c.dispatches);
  }
}

TEST_F(GeneratedEdges, JumpTableTargetBeforeTheJumpPolls) {
  const uint32_t f = symbol("edge_switch_loop");
  setReg(ctx, 4, 5);
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  enter(f, s);
  EXPECT_EQ(reg(ctx, 2), 5u);
  // Five passes have four jumps back between them, hence 4 polls for a count of 5.
  EXPECT_EQ(s.charges().size(), 4u) << "one poll per pass back through the table";
  EXPECT_EQ(ctx.pc, 0u);

  // Asked for control at a poll, the loop leaves at its head and resumes there.
  ctx = R5900Context{};
  setReg(ctx, 4, 5);
  // The second poll asks for control, in the middle of the loop. The final count is still 5 only
  // if resuming at the head neither repeats nor drops a pass.
  ScriptedScheduler every2 = ScriptedScheduler::everyNth(2);
  enter(f, every2);
  EXPECT_EQ(ctx.pc, symbol("edge_switch_head"));
  const kiln_test::GuestRunResult r = runFrom(ctx.pc, every2);
  ASSERT_TRUE(r.returned) << r.describe();
  EXPECT_EQ(reg(ctx, 2), 5u);
}

// Five passes of three instructions each: the fifth poll answers true, and $2 has counted one per
// pass.
TEST_F(GeneratedEdges, JumpBackInsideTheFunctionPolls) {
  const uint32_t f = symbol("edge_j_loop");
  ScriptedScheduler s = ScriptedScheduler::answers({false, false, false, false, true});
  enter(f, s);
  EXPECT_EQ(ctx.pc, f);
  EXPECT_EQ(reg(ctx, 2), 5u);
  EXPECT_EQ(s.charges(), (std::vector<uint32_t>{3, 3, 3, 3, 3}));
}

// A jump to another function is a direct host call, so two functions jumping to each other would
// nest host frames without end. After kDirectJumpDepth the chain returns to the runner, which
// enters again at pc.
TEST_F(GeneratedEdges, JumpsBetweenFunctionsNestOnlyToTheBound) {
  const uint32_t ping = symbol("edge_ping"), pong = symbol("edge_pong");
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  const kiln_test::GuestRunResult r = runFrom(ping, s, 20);
  ASSERT_TRUE(r.limitReached) << r.describe();
  EXPECT_EQ(r.entries, 20u) << "every entry ends after the bounded chain of direct calls";
  const uint64_t runs = reg(ctx, 2) + reg(ctx, 3);
  EXPECT_GE(runs, 20u * ee_gen::kDirectJumpDepth);
  // Each run of either function is three instructions, so charged and pending together must be
  // three times the runs: none lost or counted twice when a chain is cut.
  EXPECT_EQ(s.chargedTotal() + ctx.pendingInstructions, 3 * runs);
  EXPECT_TRUE(ctx.pc == ping || ctx.pc == pong);
}

// The slot has to run before the target starts, so that the target sees its change. J writes no
// return address; the target returns through the ra = 0 of the first entry.
TEST_F(GeneratedEdges, JumpWithAdjustingSlotReachesTheTargetDirectly) {
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  setReg(ctx, 4, 1);
  enter(symbol("edge_j_adjust"), s);
  EXPECT_EQ(reg(ctx, 2), 106u);
  EXPECT_EQ(reg(ctx, 18), 1u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_TRUE(s.charges().empty()) << "a J to a function start needs no dispatcher";
}

TEST_F(GeneratedEdges, ReturnRaisesSpInItsSlotWithoutTheDispatcher) {
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  setReg(ctx, 29, 0x1000);
  // A nonzero return address shows that pc is taken from $31. Nothing runs at 0x4000, because the
  // function is called just once here.
  setReg(ctx, 31, 0x4000);
  ctx.pc = symbol("edge_ret_sp");
  runtime.attachScheduler(&s);
  runtime.lookupFunction(ctx.pc)(runtime.memory().rdram(), &ctx, &runtime);
  EXPECT_EQ(reg(ctx, 29), 0x1010u);
  EXPECT_EQ(ctx.pc, 0x4000u);
  EXPECT_TRUE(s.charges().empty());
  EXPECT_EQ(ctx.pendingInstructions, 2u);
}

// The jump belongs to the JALR, which this entry passes over, so the slot runs as a plain
// instruction and control goes on after it. $25 holds a real function, so a JALR run by mistake
// would show in $18.
TEST_F(GeneratedEdges, EntryAtTheDelaySlotOfJalrRunsOnlyTheSlot) {
  const uint32_t f = symbol("edge_jalr_every");
  ASSERT_EQ(runtime.lookupFunction(f + 4), runtime.lookupFunction(f)) << "every word maps to the function";
  setReg(ctx, 25, symbol("edge_add100"));
  setReg(ctx, 21, kScratchpad);  // the slot's store is misaligned there
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  enter(f + 4, s);
  // Code 5 is the address error on a store. The exception is recorded in Cause and EPC, and the
  // function still runs on to its return.
  EXPECT_EQ(excCode(ctx), 5u) << "the slot's store did not run";
  EXPECT_EQ(ctx.cop0Epc, f) << "EPC is the JALR";
  EXPECT_NE(ctx.cop0Cause & kCauseBd, 0u);
  EXPECT_EQ(ctx.branchPc, f);
  EXPECT_EQ(ctx.inDelaySlot, 0);
  EXPECT_EQ(reg(ctx, 18), 0u) << "the JALR's target ran";
  EXPECT_EQ(reg(ctx, 3), 1u) << "the code after the slot did not run";
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_TRUE(s.charges().empty());
}

TEST_F(GeneratedEdges, FailingStoreInABranchSlotRecordsTheBranch) {
  const uint32_t f = symbol("edge_bne_store");
  setReg(ctx, 4, 1);
  setReg(ctx, 21, kScratchpad);
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  enter(f, s);
  EXPECT_EQ(excCode(ctx), 5u);
  EXPECT_EQ(ctx.cop0Epc, f);
  EXPECT_NE(ctx.cop0Cause & kCauseBd, 0u);
  // The slot marker must be cleared again even though the store failed, or a later fault outside a
  // slot could be put down to this branch.
  EXPECT_EQ(ctx.inDelaySlot, 0);
  EXPECT_EQ(ctx.pc, 0u);
}

// The handler leaves by throwing, so the runner can resume only from ctx.pc. That must already be
// f + 8, past the SYSCALL at f + 4; otherwise the call would be made again on every entry.
TEST_F(GeneratedEdges, ThreadSwitchInsideSyscallResumesAfterIt) {
  const uint32_t f = symbol("edge_syscall");
  int calls = 0;
  uint32_t pcSeen = 0;
  EeKernelEntries entries;
  entries.dispatchSyscallNumber = [&](uint32_t, uint8_t*, R5900Context* c, PS2Runtime*) -> bool {
    ++calls;
    pcSeen = c->pc;
    throw kiln_test::GuestThreadSwitch{};
  };
  runtime.setKernelEntries(entries);
  ASSERT_TRUE(runtime.hasFunction(f + 8)) << "SYSCALL+4 is registered";
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  const kiln_test::GuestRunResult r = runFrom(f, s);
  ASSERT_TRUE(r.returned) << r.describe();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pcSeen, f + 8);
  EXPECT_EQ(r.threadSwitches, 1u);
  EXPECT_EQ(reg(ctx, 2), 1u);
  EXPECT_EQ(reg(ctx, 3), 1u);
}

// The throw discards the host frames of caller and callee alike, so the caller can continue only
// through a new entry at the return address held in the guest's registers.
TEST_F(GeneratedEdges, ThreadSwitchInACalleeUnwindsAndResumesAtTheReturnAddress) {
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  const kiln_test::GuestRunResult r = runFrom(symbol("edge_yield_chain"), s);
  ASSERT_TRUE(r.returned) << r.describe();
  EXPECT_EQ(r.threadSwitches, 1u);
  EXPECT_EQ(reg(ctx, 16), 1u);
  EXPECT_EQ(reg(ctx, 17), 1u);
}

TEST_F(GeneratedEdges, UntranslatedInstructionReportsOnceAndRaisesReservedInstruction) {
  const uint32_t f = symbol("edge_untranslated");
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  // Capturing spans both entries, since the message may appear once in total while the exception
  // is raised each time.
  testing::internal::CaptureStderr();
  enter(f, s);
  EXPECT_EQ(excCode(ctx), 10u);
  EXPECT_EQ(ctx.cop0Epc, f);
  EXPECT_EQ(reg(ctx, 2), 1u) << "execution goes on after the instruction";
  // Clearing Cause makes sure that the second code 10, reserved instruction, comes from the second
  // entry.
  ctx.cop0Cause = 0;
  enter(f, s);
  EXPECT_EQ(excCode(ctx), 10u);
  const std::string err = testing::internal::GetCapturedStderr();
  const size_t first = err.find("no translation");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("no translation", first + 1), std::string::npos) << "reported more than once: " << err;

  std::ifstream manifest(KILN_GUEST_MANIFEST);
  std::stringstream text;
  text << manifest.rdbuf();
  char line[64];
  // The address is eight upper-case digits with leading zeros, so 0x100a40 would be looked for as
  // "untranslated 0x00100A40".
  std::snprintf(line, sizeof line, "untranslated 0x%08X", f);
  EXPECT_NE(text.str().find(line), std::string::npos) << "the manifest does not list it";
}

// The function is looked up by f while ctx.pc may name something else, which enter() cannot do
// because it uses one address for both. $3 is cleared each time so that each pass has to set it
// anew.
TEST_F(GeneratedEdges, FunctionEnteredAtAnUnknownPcRunsFromItsStart) {
  const uint32_t f = symbol("edge_beql");
  ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
  setReg(ctx, 4, 1);
  setReg(ctx, 5, 2);
  runtime.attachScheduler(&s);
  for (const uint32_t pc : {f, 0x12345678u}) {
    setReg(ctx, 3, 0);
    ctx.pc = pc;
    runtime.lookupFunction(f)(runtime.memory().rdram(), &ctx, &runtime);
    EXPECT_EQ(reg(ctx, 3), 1u);
    EXPECT_EQ(ctx.pc, 0u);
  }
}

TEST_F(GeneratedEdges, TableBoundsComeFromTheGeneratedProgramAndHoldAtBothEnds) {
  const ee_gen::GeneratedProgram& gp = ee_gen::generatedProgram();
  EXPECT_EQ(runtime.guestPcTable().base(), gp.tableBase);
  EXPECT_EQ(runtime.guestPcTable().end(), gp.tableEnd);
  // The table covers tableBase up to but not including tableEnd, one slot per 4-byte instruction:
  // 0x100000 to 0x100010 would be 4 slots, the last for 0x10000C. An address between two words has
  // no function.
  EXPECT_EQ(gp.tableSlotCount, (gp.tableEnd - gp.tableBase) / 4);
  EXPECT_TRUE(runtime.hasFunction(gp.tableBase));
  EXPECT_TRUE(runtime.hasFunction(gp.tableEnd - 4));
  EXPECT_FALSE(runtime.hasFunction(gp.tableBase - 4));
  EXPECT_FALSE(runtime.hasFunction(gp.tableEnd));
  EXPECT_FALSE(runtime.hasFunction(gp.tableBase + 2));
  EXPECT_EQ(runtime.lookupFunction(gp.tableBase), gp.slots[0]);
  EXPECT_EQ(runtime.lookupFunction(gp.tableEnd - 4), gp.slots[gp.tableSlotCount - 1]);
  const std::string path = KILN_GUEST_ELF;
  // Only the part after the last slash is compared. Without a slash, rfind gives npos, and npos +
  // 1 wraps to 0, which keeps the whole path.
  EXPECT_EQ(std::string(gp.elfFileName), path.substr(path.rfind('/') + 1));
  EXPECT_EQ(gp.elfEntry, elf->entry());
}

// The multiply results live in host locals like the general registers: they
// reach the context before a call or a slow path and are read back after it.
TEST_F(GeneratedEdges, HiLoReachTheCalleeAndAreReadBackAfterCallsAndSlowPaths) {
  const uint64_t a = 0x12345, b = 0x10000;  // product 0x1'2345'0000
  const uint64_t c = 0x7FFFFFFF, d = 0x40;  // product 0x1F'FFFF'FFC0
  // Each half of a product is a 32-bit word, sign-extended to 64 bits. 0x1F'FFFF'FFC0 splits into
  // 0x1F and 0xFFFFFFC0, whose top bit is set, so LO1 becomes 0xFFFFFFFFFFFFFFC0; 0x23450000 has
  // it clear and stays as it is.
  const uint64_t hi = 1, lo = 0x23450000, hi1 = 0x1F, lo1 = 0xFFFFFFFFFFFFFFC0ull;
  // The exchange in the callee exposes stale locals: a caller that kept its own copies over the
  // call would still show the unswapped values.
  struct Case {
    const char* function;
    int hiReg, loReg, hi1Reg, lo1Reg;  // where the code leaves the four values
    bool swapped;                      // the callee exchanged HI with LO and HI1 with LO1
  } cases[] = {
      {"edge_hilo_call", 2, 3, 12, 13, true},
      {"edge_hilo_write_only", 12, 13, 14, 15, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.function);
    ctx = R5900Context{};
    setReg(ctx, 29, 0x1FFFF00);
    setReg(ctx, 4, a);
    setReg(ctx, 5, b);
    setReg(ctx, 6, c);
    setReg(ctx, 7, d);
    ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
    const kiln_test::GuestRunResult r = runFrom(symbol(k.function), s);
    ASSERT_TRUE(r.returned) << r.describe();
    EXPECT_EQ(reg(ctx, k.hiReg), k.swapped ? lo : hi);
    EXPECT_EQ(reg(ctx, k.loReg), k.swapped ? hi : lo);
    EXPECT_EQ(reg(ctx, k.hi1Reg), k.swapped ? lo1 : hi1);
    EXPECT_EQ(reg(ctx, k.lo1Reg), k.swapped ? hi1 : lo1);
    // The context is checked besides the registers, because the values must also be there when the
    // function has returned.
    EXPECT_EQ(ctx.hi, k.swapped ? lo : hi);
    EXPECT_EQ(ctx.lo, k.swapped ? hi : lo);
    EXPECT_EQ(ctx.hi1, k.swapped ? lo1 : hi1);
    EXPECT_EQ(ctx.lo1, k.swapped ? hi1 : lo1);
  }
  {
    // Here a slow path takes the place of the call, and only HI and LO are checked. Nothing
    // exchanges them, so the product a * b must come back unchanged.
    SCOPED_TRACE("edge_hilo_slow");
    ctx = R5900Context{};
    setReg(ctx, 4, kScratchpad);
    setReg(ctx, 5, a);
    setReg(ctx, 6, b);
    ScriptedScheduler s = ScriptedScheduler::alwaysFalse();
    const kiln_test::GuestRunResult r = runFrom(symbol("edge_hilo_slow"), s);
    ASSERT_TRUE(r.returned) << r.describe();
    EXPECT_EQ(reg(ctx, 2), hi);
    EXPECT_EQ(reg(ctx, 3), lo);
    EXPECT_EQ(ctx.hi, hi);
    EXPECT_EQ(ctx.lo, lo);
  }
}

}  // namespace
