// The record is loaded by whichever thread asks first and then written by
// the menu while the game thread reads it without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "port_settings.h"
#include "shell_test_support.h"

using namespace shell_test;

TEST(SettingsThreads, FirstUseFromManyThreadsAndMenuWritesDuringReads) {
  ScratchDir dir;
  writeText(dir / kSettingsFileName, "look_speed=120\nwidescreen=0\n");
  PortSettingsStore store(dir / kSettingsFileName, [](const char*) { return std::nullopt; });
  std::atomic<bool> go{false};
  std::vector<std::thread> readers;
  std::atomic<int> badReads{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // Every caller sees the loaded record, never the defaults.
      const int32_t first = store.settings().look_speed;
      if (first != 120 && first != 40) ++badReads;
      for (int n = 0; n < 20000; ++n) {
        const int32_t look = store.lookSpeedPercent();
        if (look != 120 && look != 40) ++badReads;
        store.widescreenEnabled();
      }
    });
  }
  go = true;
  for (int n = 0; n < 20000; ++n) {
    store.settings().look_speed = n % 2 ? 40 : 120;
    store.settings().widescreen = n % 2;
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
}
