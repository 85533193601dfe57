// A differential program as generated code: its output matches the
// reference interpreter, the MIPS III build under qemu and the host build
// byte for byte, it executes exactly the instructions the reference
// executes, and preemption at random points changes nothing of its output,
// its final state or its instruction count.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace
