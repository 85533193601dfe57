// A C program whose library calls and output go through bindings, run to
// its end through the runtime: it prints what its host build prints, and
// the jump table of its switch keeps every in-range case inside the
// generated function, without a dispatcher call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "dispatch_diagnostics.h"
#include "guest_runner.h"
#include "host_command.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

// The dispatcher reads its switches once per process, so the pair counts the
// switch-table test reads are turned on before any test runs.
const bool kFrameStatsOn = setenv("BMQAC_FRAMESTATS", "1", 1) == 0;

kiln_test::GuestRunResult runProgram(PS2Runtime& runtime) {
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  const std::optional<kiln_test::GuestRunResult> r = kiln_test::runGuestProgram(runtime, KILN_GUEST_ELF, scheduler);
  if (!r) ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
  return r.value_or(kiln_test::GuestRunResult{});
}

TEST(BoundLibraryProgram, PrintsWhatItsHostBuildPrints) {
  PS2Runtime runtime;
  const kiln_test::GuestRunResult r = runProgram(runtime);
  ASSERT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exitCode, 0);
  int status = 0;
  const std::string host = kiln_test::hostCommandOutput(KILN_PROGRAM_HOST, status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(r.output, host);
  // The guest's own bodies of the bound functions answer wrongly: the text
  // is only right when the handlers ran.
  EXPECT_NE(r.output.find("bound library calls (19)\n"), std::string::npos) << r.output;
}

// The register jumps of the program whose tables the generator resolved, from
// the manifest's "jump-table JR table T count N targets ..." lines.
std::vector<uint32_t> resolvedJumpTables() {
  std::ifstream in(KILN_GUEST_MANIFEST);
  std::vector<uint32_t> jumps;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key, jr;
    s >> key >> jr;
    if (key == "jump-table") jumps.push_back(static_cast<uint32_t>(std::stoul(jr, nullptr, 16)));
  }
  return jumps;
}

TEST(BoundLibraryProgram, SwitchTablesMakeNoDispatcherCall) {
  const std::vector<uint32_t> jumps = resolvedJumpTables();
  ASSERT_FALSE(jumps.empty()) << "the generator resolved no jump table of the program";
  // Every dispatch is counted by (from, to) pair.
  ASSERT_TRUE(kFrameStatsOn);
  PS2Runtime runtime;
  const kiln_test::GuestRunResult r = runProgram(runtime);
  ASSERT_TRUE(r.exited) << r.describe();
  const auto& pairs = dispatchDiagnostics().pairCounts();
  ASSERT_FALSE(pairs.empty()) << "the program's calls were not counted";
  for (const auto& [key, count] : pairs) {
    const uint32_t from = static_cast<uint32_t>(key >> 32);
    for (uint32_t jr : jumps) {
      EXPECT_NE(from, jr) << std::hex << "the switch at 0x" << jr << " went through the dispatcher to 0x"
                          << static_cast<uint32_t>(key) << " " << std::dec << count << " times";
    }
  }
  EXPECT_NE(r.output.find("apply:"), std::string::npos);
}

}  // namespace
