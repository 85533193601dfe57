// The DMA/IO tab's registers copied on the game thread: nothing is read until
// the tab asks, and what the game thread reads at its next blank is what the
// main thread then shows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ps2_memory.h"
#include "runtime_debugger.h"

namespace {

TEST(IoRegisterMirror, TheGameThreadReadsTheRegistersOnlyWhenAsked) {
  PS2Memory memory;
  ASSERT_TRUE(memory.initialize(32u << 20));
  memory.write32(0x10009010, 0x00123450);  // VIF1_MADR
  memory.write32(0x1000A020, 0x00000040);  // GIF_QWC
  IoRegisterMirror mirror;
  std::array<uint32_t, 21> values{};
  mirror.serve(memory);
  EXPECT_FALSE(mirror.latest(values)) << "nobody asked";

  // The game thread serves at each blank; the main thread asks and waits for
  // the copy.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> blanks{0};
  std::thread game([&] {
    while (!stop.load()) {
      mirror.serve(memory);
      blanks.fetch_add(1);
      blanks.notify_all();
    }
  });
  mirror.request();
  for (uint64_t seen = blanks.load(); !mirror.latest(values); seen = blanks.load()) blanks.wait(seen);
  stop.store(true);
  game.join();
  EXPECT_EQ(values[12], 0x00123450u) << kDebuggerIoRegisters[12].name;
  EXPECT_EQ(values[17], 0x40u) << kDebuggerIoRegisters[17].name;
  EXPECT_STREQ(kDebuggerIoRegisters[12].name, "VIF1_MADR");
  EXPECT_STREQ(kDebuggerIoRegisters[17].name, "GIF_QWC");
}

}  // namespace
