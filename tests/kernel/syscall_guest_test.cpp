// The syscall guest (guest/syscalls.c) as generated code on the real
// kernel: its kernel calls reach the handlers through the stubs the
// generator bound by symbol and, for the override, through SYSCALL. What it
// prints must be what guest/syscalls.expected says, which was written from
// the kernel's rules for priorities, waking, alarms and interrupts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "guest_runner.h"
#include "kernel_fixture.h"
#include "program_handlers.h"

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SyscallGuest : public KernelFixture {};

TEST_F(SyscallGuest, PrintsWhatTheKernelsRulesSay) {
  ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
  runtime.useGuestPcTable(processGuestPcTable());
  rdram = runtime.memory().rdram();
  kernel_test::resetProgramLog();
  EeSchedulerOptions options;
  options.hostClock = &clock;
  options.timers = &timers;
  s = &installEeKernel(runtime, options);
  s->resetKernel(rdram, &runtime.mainContext);
  timers.onAdvance = [this](uint64_t charged) {
    if (charged > kCycleGuard) s->requestStop();
  };
  s->runSchedulerLoop();

  const std::string expected = readFile(KILN_EXPECTED_OUTPUT);
  ASSERT_FALSE(expected.empty()) << "no expected output at " << KILN_EXPECTED_OUTPUT;
  EXPECT_EQ(kernel_test::programLog().output, expected);
  ASSERT_TRUE(kernel_test::programLog().exited) << "the program did not end";
  EXPECT_EQ(kernel_test::programLog().exitCode, 0);
}

}  // namespace
