// The data breakpoint in this process: perf_event_open breakpoint events on a
// word of a fixture RDRAM, writes from this thread and from another one, the
// ring and the immediate report with its host stack. Where the kernel refuses
// breakpoint events (perf_event_paranoid, a seccomp filter), the tests skip
// and say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "data_breakpoint.h"
#include "ee_bad_return_hook.h"

// Writes through a volatile pointer from a function of its own, with
// external linkage so that dladdr finds it among the exported symbols.
__attribute__((noinline)) void storeGuestWord(uint8_t* rdram, uint32_t offset, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(rdram + offset) = value;
  asm volatile("" ::: "memory");
}

namespace {

constexpr uint32_t kLow = 0x100000, kHigh = 0x5C597F;

// A SIGTRAP handler of the process's own (a debugger's stepping, say), there
// before any breakpoint is armed: traps that are not the breakpoint's reach it.
std::atomic<int> foreignTraps{0};
void foreignTrapHandler(int) { foreignTraps.fetch_add(1); }
class ForeignTrapHandler : public ::testing::Environment {
 public:
  void SetUp() override { std::signal(SIGTRAP, &foreignTrapHandler); }
};
const auto* const kForeignTrapHandler = ::testing::AddGlobalTestEnvironment(new ForeignTrapHandler);

class DataBreakpoint : public ::testing::Test {
 protected:
  void arm(const char* setting) {
    std::string reason;
    if (!armDataBreakpoint(rdram_.data(), parseDataBreakpoint(setting), kLow, kHigh, reason)) {
      GTEST_SKIP() << "no data breakpoint here: " << reason;
    }
    ASSERT_GE(armDataBreakpointThreads(), 1) << "this thread at least";
  }
  // RDRAM outlives every test: a later test's breakpoint may still point at it.
  static std::vector<uint8_t> rdram_;
};
std::vector<uint8_t> DataBreakpoint::rdram_(32u << 20);

TEST(DataBreakpointSetting, TheAddressIsAlignedAndMaskedAndACommaMeansLogOnly) {
  EXPECT_EQ(parseDataBreakpoint("1003").guestOffset, 0x1000u);
  EXPECT_FALSE(parseDataBreakpoint("1003").logOnly);
  EXPECT_EQ(parseDataBreakpoint("82001004").guestOffset, 0x0001004u);
  EXPECT_TRUE(parseDataBreakpoint("5c8a90,").logOnly);
  EXPECT_TRUE(parseDataBreakpoint("5c8a90,log").logOnly);
  EXPECT_EQ(parseDataBreakpoint("zz").guestOffset, 0u);
}

TEST_F(DataBreakpoint, AWriteIsLoggedAndAnImplausibleValueIsReportedWithItsStack) {
  arm("80201003");
  if (IsSkipped()) return;
  const int reportsBefore = dataBreakpointReportCount();
  testing::internal::CaptureStderr();
  storeGuestWord(rdram_.data(), 0x201000, 0x00123450);  // a code address: logged only
  storeGuestWord(rdram_.data(), 0x201004, 0xFFFFFFFF);  // the next word: no trap
  storeGuestWord(rdram_.data(), 0x201000, 0xDEADBEEF);  // reported at once
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dataBreakpointReportCount(), reportsBefore + 1);
  EXPECT_NE(report.find("[databp] guest 0x00201000 <- 0xDEADBEEF by host thread "), std::string::npos) << report;
  EXPECT_EQ(report.find("0x00123450"), std::string::npos) << "a plausible value is not reported\n" << report;
  EXPECT_NE(report.find("[databp]   storeGuestWord("), std::string::npos) << "the writer's frame\n" << report;

  EXPECT_EQ(badReturnHook().load(), &dataBreakpointLastWrites) << "the scheduler prints the ring at a bad return";
  const std::string ring = dataBreakpointRingText();
  EXPECT_NE(ring.find("[databp] last writes to guest 0x00201000, oldest first:\n"), std::string::npos) << ring;
  const size_t first = ring.find("[databp]   0x00123450 by storeGuestWord(");
  const size_t second = ring.find("[databp]   0xDEADBEEF by storeGuestWord(");
  EXPECT_NE(first, std::string::npos) << ring;
  EXPECT_NE(second, std::string::npos) << ring;
  EXPECT_LT(first, second) << "oldest first";
  EXPECT_EQ(ring.find("0xFFFFFFFF"), std::string::npos) << ring;
}

TEST_F(DataBreakpoint, AnotherThreadArmedByTheInstallerPassTrapsToo) {
  arm("300000");
  if (IsSkipped()) return;
  std::atomic<int> stage{0};
  std::thread writer([&] {
    stage.store(1);
    stage.notify_all();
    stage.wait(1);  // until armed
    storeGuestWord(rdram_.data(), 0x300000, 0x00200000);
  });
  stage.wait(0);
  EXPECT_GE(armDataBreakpointThreads(), 1) << "the new thread";
  stage.store(2);
  stage.notify_all();
  writer.join();
  EXPECT_NE(dataBreakpointRingText().find("[databp]   0x00200000 by storeGuestWord("), std::string::npos)
      << dataBreakpointRingText();
}

TEST_F(DataBreakpoint, OtherTrapsArePassedOnUntouched) {
  arm("380000");
  if (IsSkipped()) return;
  const int before = foreignTraps.load();
  const std::string ringBefore = dataBreakpointRingText();
  const int writes = int(std::count(ringBefore.begin(), ringBefore.end(), '\n'));
  raise(SIGTRAP);
  EXPECT_EQ(foreignTraps.load(), before + 1);
  const std::string ring = dataBreakpointRingText();
  EXPECT_EQ(int(std::count(ring.begin(), ring.end(), '\n')), writes) << "nothing logged";
}

TEST_F(DataBreakpoint, LogOnlyReportsNothing) {
  arm("340000,");
  if (IsSkipped()) return;
  const int reportsBefore = dataBreakpointReportCount();
  testing::internal::CaptureStderr();
  storeGuestWord(rdram_.data(), 0x340000, 0xBAD0BAD0);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.find("<- 0xBAD0BAD0"), std::string::npos) << report;
  EXPECT_EQ(dataBreakpointReportCount(), reportsBefore);
  EXPECT_NE(dataBreakpointRingText().find("0xBAD0BAD0"), std::string::npos);
}

}  // namespace
