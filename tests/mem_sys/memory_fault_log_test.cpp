// The diagnostic of failed slow-path accesses: off unless BMQAC_MEMFAULTLOG
// is present, one line per fault with pc, address and width, capped; the
// guest sees the same address error either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_fault_log.h"
#include "ps2_runtime.h"

namespace {

std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(MemoryFaultLog, LinesNamePcAddressWidthAndStopAtTheCap) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  MemoryFaultLog log(true, out);
  R5900Context ctx;
  ctx.pc = 0x00100040u;
  log.record(ctx, true, 32, 0x70000001u, "Unaligned 32-bit write at address: 0x70000001");
  ctx.inDelaySlot = 1;
  ctx.branchPc = 0x0010003Cu;
  log.record(ctx, false, 128, 0xC0000000u, "TLB miss for address: 0xc0000000");
  std::string text = contents(out);
  EXPECT_NE(text.find("[mem] AdES 32-bit write at 0x70000001, pc 0x00100040: Unaligned 32-bit write at address: "
                      "0x70000001\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[mem] AdEL 128-bit read at 0xC0000000, pc 0x00100040 in the delay slot of 0x0010003C: "
                      "TLB miss for address: 0xc0000000\n"),
            std::string::npos)
      << text;

  for (unsigned i = 0; i < 2 * MemoryFaultLog::kMaxLines; ++i) log.record(ctx, false, 8, i, "x");
  text = contents(out);
  EXPECT_EQ(count(text, "[mem] AdE"), MemoryFaultLog::kMaxLines);
  EXPECT_EQ(count(text, "[mem] further access faults are not shown\n"), 1u);
  std::fclose(out);
}

TEST(MemoryFaultLog, OffLogPrintsNothing) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  MemoryFaultLog log(false, out);
  R5900Context ctx;
  log.record(ctx, true, 32, 0x70000001u, "x");
  EXPECT_EQ(contents(out), "");
  std::fclose(out);
}

// Through the slow paths: with the switch present the failure is printed,
// and the guest-visible outcome is the one without it.
void failTwoAccesses(PS2Runtime& runtime, R5900Context& ctx) {
  ctx.pc = 0x00100100u;
  EXPECT_EQ(runtime.slowRead32(runtime.memory().rdram(), &ctx, 0x12001001u), 0u);
  EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, 4u);
  EXPECT_EQ(ctx.cop0Epc, 0x00100100u);
  ctx.pc = 0x00100104u;
  runtime.slowWrite64(runtime.memory().rdram(), &ctx, 0xC0001000u, 1);
  EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, 5u);
  EXPECT_EQ(ctx.cop0Epc, 0x00100104u);
}

// BMQAC_MEMFAULTLOG is read at the first fault of a process: each case runs
// its faults in a child process of its own, which says whether what it
// printed is what the case expects.
void expectFaultLinesInAChild(bool printed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PS2Runtime runtime;
        if (!runtime.memory().initialize(0x2000000u)) std::_Exit(3);
        R5900Context ctx;
        testing::internal::CaptureStderr();
        failTwoAccesses(runtime, ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool lines =
            err.find("[mem] AdEL 32-bit read at 0x12001001, pc 0x00100100: Unaligned 32-bit read") !=
                std::string::npos &&
            err.find("[mem] AdES 64-bit write at 0xC0001000, pc 0x00100104: TLB miss") != std::string::npos;
        const bool any = err.find("[mem]") != std::string::npos;
        const bool ok = !::testing::Test::HasFailure() && (printed ? lines : !any);
        std::fprintf(stderr, "faults: %s\n%s", ok ? "ok" : "wrong", err.c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "faults: ok");
}

TEST(MemoryFaultLog, SwitchPrintsSlowPathFaults) {
  setenv("BMQAC_MEMFAULTLOG", "1", 1);
  expectFaultLinesInAChild(true);
  unsetenv("BMQAC_MEMFAULTLOG");
}

TEST(MemoryFaultLog, WithoutTheSwitchFaultsAreSilent) {
  unsetenv("BMQAC_MEMFAULTLOG");
  expectFaultLinesInAChild(false);
}

}  // namespace
