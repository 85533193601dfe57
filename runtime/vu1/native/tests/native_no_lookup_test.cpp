// VU1C_NATIVE=0 (this test's process): no native lookup is installed, every
// run is interpreted, nothing counts as unknown and no code change is counted.

#include <gtest/gtest.h>

#include "native_vu1_lookup.h"
#include "native_vu1_rig.h"

namespace {

using namespace native_vu1_test;

TEST(NativeWithoutLookup, EveryRunIsInterpretedAndNothingIsCounted) {
  ASSERT_STREQ(std::getenv("VU1C_NATIVE"), "0");
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("transform"));
  rig.seed(1);
  const NativeVu1CodeChanges before = nativeVu1CodeChanges();
  rig.start(0);
  rig.version().fetch_add(1);
  rig.start(0);
  EXPECT_EQ(nativeLookup(), nullptr);
  const NativeRunCounts counts = rig.stats().nativeCounts();
  EXPECT_EQ(counts.ended + counts.bailed + counts.unknown, 0u);
  EXPECT_EQ(rig.stats().counters.runsEnded.load(), 2u);
  EXPECT_EQ(nativeVu1CodeChanges().native, before.native);
  EXPECT_EQ(nativeVu1CodeChanges().interpreter, before.interpreter);
  EXPECT_FALSE(rig.packets.empty());
}

}  // namespace
