// The IOP service's road runs card operations on its own thread while the
// game thread issues commands of its own: each road answer is the result of
// the operation it ran, never the other thread's.
#include <atomic>
#include <thread>

#include "files_fixture.h"
#include "memory_card_calls.h"
#include "memory_card_store.h"

using namespace ps2_stubs;

namespace {

TEST_F(FilesTest, TheIopRoadGetsItsOwnResult) {
  kiln::iop::IopMemoryCardRequest init{kiln::iop::kMcInit, {}};
  ASSERT_EQ(memoryCardOp(rdram, init), 0);

  std::atomic<bool> stop{false};
  std::thread game([&] {
    R5900Context gameCtx;
    while (!stop.load()) mcGetEntSpace(rdram, &gameCtx, &runtime);  // records 1024 over and over
  });
  int wrong = 0;
  const kiln::iop::IopMemoryCardRequest closeUnknown{kiln::iop::kMcClose, {12345, 0, 0, 0, 0}};
  for (int i = 0; i < 2000; ++i) {
    if (memoryCardOp(rdram, closeUnknown) != kMcNoEntry) ++wrong;
  }
  stop = true;
  game.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
