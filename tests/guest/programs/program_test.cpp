// A differential program as generated code: its output matches the
// reference interpreter, the MIPS III build under qemu and the host build
// byte for byte, it executes exactly the instructions the reference
// executes, and preemption at random points changes nothing of its output,
// its final state or its instruction count.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eeref/reference_machine.h"
#include "eeref/test_handlers.h"
#include "guest_runner.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

#ifdef KILN_PROGRAM_STRIPPED_ELF
constexpr const char* kElf = KILN_PROGRAM_STRIPPED_ELF;
constexpr const char* kBindings = KILN_PROGRAM_STRIPPED_BINDINGS;
#else
constexpr const char* kElf = KILN_PROGRAM_ELF;
constexpr const char* kBindings = KILN_PROGRAM_BINDINGS;
#endif

struct GeneratedRun {
  kiln_test::GuestRunResult result;
  uint64_t charged = 0;
  uint32_t yields = 0;  // true answers of the scheduler
  uint64_t digest = 0;
};

GeneratedRun runGenerated(ScriptedScheduler scheduler) {
  GeneratedRun run;
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, kElf)) {
    ADD_FAILURE() << "cannot load " << kElf;
    return run;
  }
  kiln_test::GuestRunner runner(runtime, scheduler);
  run.result = runner.run(runtime.mainContext);
  run.charged = scheduler.chargedTotal();
  run.yields = scheduler.trueAnswers();
  run.digest = kiln_test::guestStateDigest(runtime, runtime.mainContext);
  return run;
}

struct ReferenceRun {
  eeref::TestRun run;
  uint64_t instructions = 0;
  std::string stopText;
};

ReferenceRun runReference() {
  ReferenceRun r;
  const eegen::ElfImage elf = eegen::ElfImage::load(kElf);
  const eegen::CodeMap code = eegen::CodeMap::build(elf, {});
  eeref::ReferenceMachine m;
  m.load(elf);
  m.state().gpr[29][0] = 0x1FFFFF0;
  eeref::bindTestHandlers(m, eegen::resolveBindings(eegen::loadBindingList(kBindings), elf, code), r.run);
  if (m.run(2'000'000'000ull) != eeref::StopReason::kStopped) r.stopText = m.stopText();
  r.instructions = m.instructions();
  return r;
}

// The standard output of a command, with its exit status.
std::string capture(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  status = pclose(p);
  return out;
}

TEST(GeneratedProgram, MatchesEveryReference) {
  const GeneratedRun g = runGenerated(ScriptedScheduler::alwaysFalse());
  ASSERT_TRUE(g.result.exited) << g.result.describe();
  EXPECT_EQ(g.result.exitCode, 0);
  EXPECT_FALSE(g.result.output.empty());

  const ReferenceRun ref = runReference();
  ASSERT_TRUE(ref.run.exited) << ref.stopText;
  EXPECT_EQ(g.result.output, ref.run.output) << "generated code and the reference interpreter differ";
  EXPECT_EQ(g.charged, ref.instructions) << "instructions counted by generated code and executed by the reference";

  int status = 0;
  const std::string host = capture(KILN_PROGRAM_HOST, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(g.result.output, host) << "generated code and the host build differ";

#ifndef KILN_PROGRAM_STRIPPED_ELF
  if (std::string(KILN_QEMU).empty()) GTEST_SKIP() << "qemu-mipsn32el is not installed";
  const std::string qemu = capture(std::string(KILN_QEMU) + " -cpu R4000 " + KILN_PROGRAM_MIPS3_ELF, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(g.result.output, qemu) << "generated code and the MIPS III build under qemu differ";
#endif
}

// With the scheduler answering "yield" at random, the program must end in
// exactly the state of the run without preemption.
TEST(GeneratedProgram, PreemptionChangesNothing) {
  const GeneratedRun base = runGenerated(ScriptedScheduler::alwaysFalse());
  ASSERT_TRUE(base.result.exited) << base.result.describe();
  for (const double probability : {0.01, 0.2, 0.7}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", probability " + std::to_string(probability));
      const GeneratedRun r = runGenerated(ScriptedScheduler::seededRandom(seed, probability));
      ASSERT_FALSE(r.result.lookupMiss) << "lookup miss: " << r.result.describe();
      ASSERT_TRUE(r.result.exited) << r.result.describe();
      EXPECT_GT(r.yields, 0u) << "the scheduler never asked for control";
      EXPECT_EQ(r.result.exitCode, base.result.exitCode);
      EXPECT_EQ(r.result.output, base.result.output);
      EXPECT_EQ(r.charged, base.charged) << "instructions were executed twice or skipped";
      EXPECT_EQ(r.digest, base.digest) << "the final context or RDRAM differs";
    }
  }
}

// A scheduler with a clock that answers "yield" at the end of slices of
// seeded random length and converts instructions as the EE scheduler does
// (six cycles per eight). With `quiet` it offers the inline-charge window
// up to the slice end; generated code must then make it answer at exactly
// the same clocks as when every charge reaches it.
class SliceClockScheduler final : public EeSchedulerInterface {
 public:
  SliceClockScheduler(PS2Runtime& runtime, uint32_t seed, bool quiet)
      : random_(seed), quiet_(quiet), leave_(runtime.leaveRequest()) {
    nextSlice();
  }

  bool chargeGuestCycles(uint32_t instructions) override {
    ++fullCharges;
    uint64_t c = (uint64_t{instructions} * kPerEight + 7) >> 3;
    clock += c == 0 ? 1 : c;
    if (clock < sliceEnd_) return false;
    yieldClocks.push_back(clock);
    nextSlice();
    return true;
  }
  void requestStop() override {}
  uint64_t quietCycles() override { return quiet_ && sliceEnd_ > clock ? sliceEnd_ - clock : 0; }
  void chargeQuietCycles(uint64_t cycles) override {
    // The sum of charges that each answered false: it never reaches the end.
    if (clock + cycles >= sliceEnd_) overran = true;
    clock += cycles;
  }
  uint32_t cyclesPerEightInstructions() const override { return kPerEight; }
  const EeLeaveRequest* leaveFlag() const override { return &leave_; }

  uint64_t clock = 0;
  uint64_t fullCharges = 0;
  bool overran = false;
  std::vector<uint64_t> yieldClocks;

 private:
  static constexpr uint32_t kPerEight = 6;
  void nextSlice() { sliceEnd_ = clock + std::uniform_int_distribution<uint64_t>(1, 20000)(random_); }

  std::mt19937_64 random_;
  bool quiet_;
  uint64_t sliceEnd_ = 0;
  const EeLeaveRequest& leave_;
};

struct ClockedRun {
  kiln_test::GuestRunResult result;
  uint64_t digest = 0;
  uint64_t clock = 0;
  uint64_t fullCharges = 0;
  bool overran = false;
  std::vector<uint64_t> yieldClocks;
};

ClockedRun runClocked(uint32_t seed, bool quiet) {
  ClockedRun run;
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, kElf)) {
    ADD_FAILURE() << "cannot load " << kElf;
    return run;
  }
  SliceClockScheduler scheduler(runtime, seed, quiet);
  kiln_test::GuestRunner runner(runtime, scheduler);
  run.result = runner.run(runtime.mainContext);
  EXPECT_FALSE(runtime.inlineChargesOpen()) << "the window stayed open after the run";
  run.digest = kiln_test::guestStateDigest(runtime, runtime.mainContext);
  run.clock = scheduler.clock;
  run.fullCharges = scheduler.fullCharges;
  run.overran = scheduler.overran;
  run.yieldClocks = scheduler.yieldClocks;
  return run;
}

// Charges made inline inside the scheduler's quiet window: the scheduler
// answers "yield" at the same clocks, and the run ends in the same state,
// as when every loop poll and call charges it one by one.
TEST(GeneratedProgram, InlineChargesKeepTheClock) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ClockedRun each = runClocked(seed, false);
    const ClockedRun inlined = runClocked(seed, true);
    ASSERT_TRUE(each.result.exited) << each.result.describe();
    ASSERT_TRUE(inlined.result.exited) << inlined.result.describe();
    ASSERT_FALSE(inlined.result.lookupMiss) << inlined.result.describe();
    EXPECT_FALSE(inlined.overran) << "inline charges ran past the window";
    EXPECT_EQ(inlined.result.output, each.result.output);
    EXPECT_EQ(inlined.digest, each.digest) << "the final context or RDRAM differs";
    EXPECT_EQ(inlined.clock, each.clock);
    EXPECT_EQ(inlined.yieldClocks, each.yieldClocks) << "the scheduler took the thread at other clocks";
    EXPECT_FALSE(each.yieldClocks.empty());
    EXPECT_LT(inlined.fullCharges, each.fullCharges) << "no charge was made inline";
  }
}

}  // namespace
