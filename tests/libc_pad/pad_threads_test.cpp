// The pad across threads: the main thread publishes input, the game thread
// reads pads, the debugger takes snapshots. Run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "handler_fixture.h"
#include "pad_library.h"

namespace {

namespace kp = kiln::platform;

TEST_F(HandlerTest, GameThreadReadsOnlyThePublishedInput) {
  kp::InputHub hub;
  PadSampler sampler(hub, [](const char*) -> const char* { return nullptr; }, PadClockSources{});
  PadLibrary pads(sampler, hub);
  ASSERT_EQ(pads.portOpen(rdram, 0, 0, 0x200000), 1u);
  ASSERT_EQ(pads.setAnalogMode(0, 0, 1), 1u);

  std::atomic<bool> done{false};
  std::thread mainThread([&] {
    // A collector as the window keeps it: injected keys arrive at the next poll.
    kp::InputCollector collector(hub);
    for (int i = 0; !done.load(); ++i) {
      collector.injectKey(88, (i & 1) != 0);
      collector.beginPoll();
      collector.endPoll();
    }
  });
  std::thread debugger([&] {
    while (!done.load()) {
      const PadSnapshot s = pads.snapshot();
      EXPECT_LE(s.ports[0].readCount, 2000u);  // never a torn or runaway count
    }
  });

  constexpr uint32_t kReads = 2000;
  for (uint32_t i = 0; i < kReads; ++i) {
    const uint32_t buffer = 0x200000 + (i % 8) * 32;
    ASSERT_EQ(pads.read(rdram, &ctx, &runtime, 0, 0, buffer), 1u);
    const uint16_t buttons = uint16_t(rdram[buffer + 2] | rdram[buffer + 3] << 8);
    EXPECT_TRUE(buttons == 0xFFFF || buttons == (0xFFFF & ~pad_bits::kCross)) << std::hex << buttons;
  }
  done = true;
  mainThread.join();
  debugger.join();

  const PadSnapshot s = pads.snapshot();
  EXPECT_EQ(s.ports[0].readCount, kReads);
  EXPECT_TRUE(s.ports[0].lastFromHost);
}

}  // namespace
