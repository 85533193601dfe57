// A run whose guest threads all block for good ends when the host asks it to
// stop: the run loop leaves, the scheduler is woken out of its idle wait, the
// game thread is joined and no thread of the run is left behind, also once
// the runtime is destroyed. The developer hooks around the window. (These
// open the window, whose GL driver keeps allocations LeakSanitizer reports,
// so they run under TSan, not ASan.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "ee_kernel.h"
#include "ee_kernel_records.h"
#include "ee_kernel_snapshot.h"
#include "platform/window.h"
#include "ps2_runtime.h"
#include "runtime_log.h"
#include "watched_clock.h"

namespace {

// Host threads of this process with the given name (/proc keeps 15 bytes).
int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

bool allThreadsWaiting(EeScheduler& scheduler, size_t expected) {
  EeKernelSnapshot snapshot;
  scheduler.copySnapshot(snapshot);
  size_t waiting = 0;
  for (const EeThreadRow& row : snapshot.threads) {
    if (row.state == uint8_t(EeThreadState::Wait)) ++waiting;
  }
  return waiting == expected;
}

}  // namespace

TEST(RunStop, AStopWhileEveryGuestThreadIsBlockedEndsTheRun) {
  {
    WatchedClock clock;
    PS2Runtime runtime;
    EeSchedulerOptions options;
    options.hostClock = &clock;
    EeScheduler& scheduler = installEeKernel(runtime, options);
    ASSERT_TRUE(runtime.initialize("run stop test"));
    ASSERT_TRUE(runtime.loadELF(KILN_GUEST_ELF));

    std::atomic<bool> sawAllBlocked{false};
    std::atomic<bool> ran{false};
    std::thread stopper([&] {
      // At each host wait of the scheduler: are all three guest threads
      // blocked? Once they are, the stop comes while the scheduler begins
      // its next wait, as the window's close or the debugger would ask it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      uint64_t seen = 0;
      while ((seen = clock.awaitWaitAfter(seen, deadline)) != 0) {
        if (ran.load() && allThreadsWaiting(scheduler, 3)) {
          sawAllBlocked = true;
          clock.awaitWaitAfter(seen, deadline);
          break;
        }
      }
      runtime.stopFlag = true;
    });
    ran = true;
    const auto started = std::chrono::steady_clock::now();
    runtime.run();
    clock.endWatch();
    stopper.join();
    EXPECT_TRUE(sawAllBlocked) << "the guest's threads never all blocked";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(threadsNamed("GameThread"), 0);
    EXPECT_FALSE(runtime.window().isOpen());

    bool exited = false;
    {
      std::lock_guard<std::mutex> lock(runtimeLogMutex());
      for (const RuntimeLogEntry& entry : runtimeLogEntries()) {
        if (entry.text.find("Game thread returned.") != std::string::npos) exited = true;
      }
    }
    EXPECT_TRUE(exited) << "the scheduler loop did not return";
  }
  EXPECT_EQ(threadsNamed("GameThread"), 0);
}

TEST(RunStop, ARuntimeThatNeverRanStartsNoThreadAndClosesItsWindow) {
  const int before = int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                       std::filesystem::directory_iterator()));
  {
    PS2Runtime runtime;
    installEeKernel(runtime);
    EXPECT_FALSE(runtime.syncCoreSubsystems()) << "no RDRAM yet";
    EXPECT_EQ(int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                std::filesystem::directory_iterator())),
              before);
  }
  EXPECT_EQ(int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator())),
            before);
}

namespace {

struct HookCalls {
  int init = 0;
  int frame = 0;
  int shutdown = 0;
};

void countInit(PS2Runtime&, void* user) { ++static_cast<HookCalls*>(user)->init; }
void countFrame(PS2Runtime&, void* user) { ++static_cast<HookCalls*>(user)->frame; }
void countShutdown(PS2Runtime&, void* user) { ++static_cast<HookCalls*>(user)->shutdown; }

}  // namespace

TEST(RuntimeObject, DeveloperHooksAroundTheWindowAndTheDestructor) {
  HookCalls first, second;
  {
    PS2Runtime runtime;
    runtime.setHooks(&countInit, &countFrame, &countShutdown, &first);
    EXPECT_FALSE(runtime.hooksActive());
    ASSERT_TRUE(runtime.initialize("hooks test"));
    EXPECT_TRUE(runtime.window().isOpen());
    EXPECT_EQ(first.init, 1);
    EXPECT_TRUE(runtime.hooksActive());
    // Replacing active hooks shuts the old ones down; the new onInit waits
    // for an initialize that does not come again.
    runtime.setHooks(&countInit, &countFrame, &countShutdown, &second);
    EXPECT_EQ(first.shutdown, 1);
    EXPECT_FALSE(runtime.hooksActive());
    EXPECT_EQ(second.init, 0);
    // A failed load leaves the runtime to be destroyed, which closes the window.
    EXPECT_FALSE(runtime.loadELF("/nonexistent/guest.elf"));
  }
  EXPECT_FALSE(kiln::platform::Window::processDefault().isOpen());
  EXPECT_EQ(second.shutdown, 0) << "hooks that never became active are never shut down";
  EXPECT_EQ(first.frame + second.frame, 0);

  HookCalls third;
  {
    PS2Runtime runtime;
    runtime.setHooks(&countInit, &countFrame, &countShutdown, &third);
    ASSERT_TRUE(runtime.initialize("hooks test"));
  }
  EXPECT_EQ(third.shutdown, 1) << "the destructor shuts active hooks down";
}
