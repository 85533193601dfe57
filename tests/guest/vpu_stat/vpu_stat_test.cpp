// The guest program vpu_stat.c as generated code: it sends a VIF1 chain that
// loads the d_stop microprogram and starts it, and once VU1's stores are
// visible waits for VU1 as games do, reading VPU-STAT with CFC2 until bit 8
// (busy) is clear, which it is at once. The runtime's own VU1 runs the
// program, first natively (its native program is in this test's table):
// with FBRST's DE1 set the native program stops before the D bit, the
// interpreter stops at it, and the guest sees VPU-STAT bit 9; without DE1
// the native program ends and the bit stays clear. The run goes through the
// VIF1 worker, and once more on the game thread (BMQAC_VIF1_THREAD=0).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "guest_runner.h"
#include "ps2_runtime.h"
#include "vif1_completing_scheduler.h"
#include "vu_run_stats.h"

namespace {

constexpr uint32_t kFbrstDEnable = 1u << 10;
constexpr uint32_t kVpuStatDStop = 1u << 9;

std::map<std::string, uint32_t> parseReport(const std::string& output) {
  std::map<std::string, uint32_t> words;
  std::istringstream in(output);
  std::string name, word;
  while (in >> name >> word) words[name] = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
  return words;
}

class GuestVpuStat : public ::testing::TestWithParam<bool> {};

TEST_P(GuestVpuStat, GeneratedCodeReadsTheStopOfARealVu1Run) {
  const bool dBitsEnabled = GetParam();
  PS2Runtime rt;
  ASSERT_TRUE(kiln_test::loadGuestProgram(rt, KILN_GUEST_ELF));
  ASSERT_TRUE(rt.syncCoreSubsystems());
  rt.mainContext.fbrst = dBitsEnabled ? kFbrstDEnable : 0;
  const NativeRunCounts before = vu1NativeStats();

  kiln_test::Vif1CompletingScheduler scheduler(rt);
  kiln_test::GuestRunner runner(rt, scheduler);
  const kiln_test::GuestRunResult r = runner.run(rt.mainContext, 5'000'000);
  ASSERT_TRUE(r.exited) << r.describe() << "\n" << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::map<std::string, uint32_t> report = parseReport(r.output);

  EXPECT_EQ(report["before"], 0u);
  EXPECT_EQ(report["busyreads"], 0u);
  EXPECT_EQ(report["vpustat"] & kVpuStatDStop, dBitsEnabled ? kVpuStatDStop : 0u) << r.output;
  EXPECT_EQ(report["stored"], 5u);
  EXPECT_EQ(report["second"], 7u);  // the D bit's pair runs before the stop
  const NativeRunCounts after = vu1NativeStats();
  EXPECT_EQ(after.bailed - before.bailed, dBitsEnabled ? 1u : 0u);
  EXPECT_EQ(after.ended - before.ended, dBitsEnabled ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Fbrst, GuestVpuStat, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "DBitsEnabled" : "DBitsOff";
                         });

}  // namespace
