// The worker-thread backend's developer switches. The process runs with
// BMQAC_GS_THREAD=1, BMQAC_GS_SHADOW=1, BMQAC_GS_CSRLOG=1 and
// BMQAC_GS_THREAD_STATS=1.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gs_backend_script.h"
#include "gs_float_control.h"
#include "gs_test_support.h"
#include "gs_thread_backend.h"
#include "gs_thread_stats.h"

using namespace gs_test;

namespace {

// Runs the threaded backend with its shadow check on, where a present compares the attached memory
// with a second copy kept in step, and reads the outcome from queueState() and from captured
// stderr. A clean comparison is logged at the 300th present, while a difference is logged at once.
// The later tests cover the control-word log, the statistics and the installer. The switches come
// from the environment, so they are on for the whole process, and the statistics object is shared,
// so its counters are compared with values taken beforehand.
TEST(ThreadShadow, ACorrectWorkerReportsNoDifferenceEvery300thPresent) {
  std::vector<uint8_t> vram = RandomScene::noiseMemory(4);
  GsThreadBackend threaded;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  testing::internal::CaptureStderr();
  RandomScene scene(6);
  for (int i = 0; i < 300; ++i) {
    for (int j = 0; j < 10; ++j) threaded.drawPrimitive(scene.next());
    threaded.flush();
    threaded.present(showFbp0());
  }
  const std::string log = testing::internal::GetCapturedStderr();
  // The text is matched exactly: ffffffff stands in the address field when no word differs.
  // Present 300 is the last pass of the loop, since a new backend counts from zero.
  EXPECT_NE(log.find("[gs-shadow] present 300: 0 VRAM words differ (first at byte ffffffff); mismatched presents 0\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(threaded.queueState().shadowPresents, 300u);
  EXPECT_EQ(threaded.queueState().shadowMismatches, 0u);
}

TEST(ThreadShadow, StaysInStepWhilePresentsRunBesideTheProducer) {
  std::vector<uint8_t> vram = RandomScene::noiseMemory(4);
  GsThreadBackend threaded;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  std::atomic<bool> done{false};
  std::thread producer([&] {
    playBackendScript(threaded, 3, 4000);
    done = true;
  });
  testing::internal::CaptureStderr();
  while (!done) threaded.present(showFbp0());
  producer.join();
  // Compares once more after the producer's last call, so the whole script is covered and at least
  // one present is counted even if the loop above never ran.
  threaded.present(showFbp0());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_GT(threaded.queueState().shadowPresents, 0u);
  EXPECT_EQ(threaded.queueState().shadowMismatches, 0u) << log;
}

TEST(ThreadShadow, MemoryChangedBehindTheBackendsBackIsReported) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsThreadBackend threaded;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  threaded.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(8, 8)}));
  threaded.present(showFbp0());
  EXPECT_EQ(threaded.queueState().shadowMismatches, 0u);
  // The present above has waited for the worker and nothing was recorded since, so this write does
  // not race with it. XOR guarantees a change whatever the byte held; the two bytes lie in
  // different words, hence the count of 2 and the lower address in the log.
  vram[0x12344] ^= 1;
  vram[0x20000] ^= 1;
  testing::internal::CaptureStderr();
  threaded.present(showFbp0());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[gs-shadow] present 2: 2 VRAM words differ (first at byte 012344); mismatched presents 1\n"),
            std::string::npos)
      << log;
  // Attaching again rebuilds the shadow from the memory as it is.
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  threaded.present(showFbp0());
  // The count of mismatched presents survives attaching again; staying at 1 means the rebuilt
  // shadow matched.
  EXPECT_EQ(threaded.queueState().shadowMismatches, 1u);
  // Detaching drops it.
  threaded.attachLocalMemory(nullptr, 0);
  const uint64_t presents = threaded.queueState().shadowPresents;
  threaded.present(showFbp0());
  EXPECT_EQ(threaded.queueState().shadowPresents, presents);
}

TEST(ThreadSwitches, TheFirstBatchLogsTheProducersControlWord) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  testing::internal::CaptureStderr();
  {
    GsThreadBackend threaded;
    threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
    threaded.flush();
    threaded.present(showFbp0());
    // A second flush and present would print the control word again if it were logged per batch.
    threaded.flush();
    threaded.present(showFbp0());
  }
  // Read after the backend is destroyed, so no later output of its worker can be missed.
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string prefix = "[gs-thread] producer MXCSR=";
  const size_t at = log.find(prefix);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(prefix, at + 1), std::string::npos) << log;  // once
  const uint32_t logged = uint32_t(std::stoul(log.substr(at + prefix.size(), 8), nullptr, 16));
  // Only the bits under the mask are compared, because MXCSR also holds sticky exception flags
  // that ordinary arithmetic can set between the two reads.
  EXPECT_EQ(logged & kGsFloatControlMask, readFloatControl() & kGsFloatControlMask);
}

TEST(ThreadSwitches, StatisticsCountSynchronousCallsAndTransfersByDirection) {
  GsThreadStats& stats = gsThreadStats();
  ASSERT_TRUE(stats.enabled());
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsThreadBackend threaded;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  const uint64_t clears = stats.value(GsThreadStats::kClear);
  const uint64_t idle = stats.value(GsThreadStats::kTransferIdle);
  testing::internal::CaptureStderr();
  threaded.clearFrame(defaultContext(), 0);
  GsTransferSetup s;
  // 3 is none of the three transfer directions and is counted as idle.
  s.XDIR = 3;
  threaded.beginTransfer(s);
  // Waits for the calls before it, so their counts and output are in place when the capture ends.
  threaded.readPixel(PSMCT32, 0, 1, 0, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(stats.value(GsThreadStats::kClear), clears + 1);
  EXPECT_EQ(stats.value(GsThreadStats::kTransferIdle), idle + 1);
  EXPECT_NE(log.find("[gs-thread] present="), std::string::npos) << log;  // early counts print their line
  EXPECT_NE(stats.formatLine().find(" readvram="), std::string::npos);
}

TEST(ThreadSwitches, InstallReplacesTheBackendWhenSelected) {
  std::unique_ptr<GSRasterBackend> installed;
  EXPECT_TRUE(installGsThreadBackend([&](std::unique_ptr<GSRasterBackend> b) { installed = std::move(b); }));
  // The cast yields null for another type and also for an empty pointer, so this catches a
  // callback that was never called.
  ASSERT_NE(dynamic_cast<GsThreadBackend*>(installed.get()), nullptr);
}

}  // namespace
