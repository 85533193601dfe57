// With BMQAC_VIF1_THREAD=0 the worker never starts: every VIF1 transfer runs
// and completes inside the store that starts it.
#include <gtest/gtest.h>

#include <cstring>

#include "dma_tag.h"
#include "dma_vif_fixture.h"
#include "ps2_memory.h"
#include "vif1_worker.h"

namespace {

using namespace dma_vif_test;
using namespace dma_channel;

TEST(Vif1ThreadOffTest, Vif1TransfersRunAndCompleteInline) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize(0x2000000));
  ASSERT_FALSE(vif1Worker().threadEnabled);
  for (uint32_t mark : {1u, 2u}) {
    Stream s;
    s.words({vif::mark(mark), vif::nop(), vif::nop(), vif::nop()});
    std::memcpy(mem.rdram() + 0x8000, s.data(), 16);
    mem.write32(kVif1 + kMadr, 0x8000);
    mem.write32(kVif1 + kQwc, 1);
    mem.write32(kVif1, 0x101);
    EXPECT_FALSE(isVif1JobPending());
    EXPECT_EQ(mem.vif1Regs.mark, mark);
    EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{1});
    EXPECT_EQ(mem.storedIoWord(kVif1) & kStr, 0u);
  }
  EXPECT_FALSE(vif1Worker().started());
  EXPECT_FALSE(completeVif1Job());
}

}  // namespace
