// What the kernel takes from the GS: the GS stage's wait counter for the
// frame statistics, and the GS dump's vertical-blank hook when a dump is
// asked for (BMQAC_GSDUMP).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ee_kernel.h"
#include "gs_core.h"
#include "gs_stage.h"
#include "ps2_runtime.h"

TEST(KernelGsLinks, TheFrameStatisticsReadTheGsStagesWaitCounter) {
  PS2Runtime runtime;
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  ASSERT_TRUE(runtime.syncCoreSubsystems());
  EeScheduler& s = installEeKernel(runtime);
  ASSERT_TRUE(bool(s.links().gsStageWaitNanoseconds));
  // A packet on the stage and a wait for it move the counter the link reads.
  const uint8_t packet[32] = {1, 0, 0, 0, 0, 0, 0, 0x10, 0xE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F};
  submitToGsStage(runtime.gsCore, packet, sizeof packet);
  waitGsStageIdle();
  EXPECT_EQ(s.links().gsStageWaitNanoseconds(), gsStageWaitNanoseconds());
  EXPECT_EQ(bool(s.links().onVblankStart), std::getenv("BMQAC_GSDUMP") != nullptr);
}
