// A table made from a saved code image (the game build's way): the program
// is named after the image and runs natively on the micro memory it came from.

#include <gtest/gtest.h>

#include "native_vu1_rig.h"
#include "vu1_image_saver.h"

namespace {

using namespace native_vu1_test;

TEST(NativeSavedImage, ItsProgramIsNamedAfterTheImageAndRuns) {
  const NativeVu1Table& table = registeredNativeVu1Table();
  ASSERT_EQ(table.count, 1u);
  EXPECT_STREQ(table.info[0].name, "image_5aa4e1f09b7c3d28");
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("multi_entry"));  // the same microprogram
  EXPECT_EQ(table.entries[0].imageHash, vu1ImageHash(rig.code().data(), kMemoryBytes));
  rig.seed(3);
  ScopedNativeSwitches check(true, true);
  for (uint32_t e = 0; e < table.info[0].entryCount; ++e) rig.start(table.info[0].entries[e]);
  const NativeRunCounts counts = rig.stats().nativeCounts();
  EXPECT_EQ(counts.compared + counts.bailed, table.info[0].entryCount);
  EXPECT_GE(counts.compared, 5u);  // the image's five programs
  EXPECT_EQ(counts.mismatched, 0u);
}

}  // namespace
