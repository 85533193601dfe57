// The worker-thread backend: recorded calls replayed on a worker give the same
// local memory as the inner rasterizer called directly, under the producer's
// floating-point modes; synchronous calls see every call made before them.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gs_backend_script.h"
#include "gs_float_control.h"
#include "gs_test_support.h"
#include "gs_thread_backend.h"

using namespace gs_test;

namespace {

// Plays one seeded script into the threaded backend and into a plain GSCpuBackend, each over its
// own copy of the same starting bytes, and requires equal memory at the end. Other tests read
// queueState() counters or returned pixels to see how calls are batched and which calls wait.
// Backends draw into the vector attached to them, so the vectors are declared first and outlive
// them. The constant sets both MXCSR rounding bits, 13 and 14, which selects rounding toward zero,
// so it can be OR-ed over the current mode.
constexpr uint32_t kTowardZero = 0x6000;

// Copying through the backend instead of reading the attached vector makes the threaded backend
// finish its recorded calls first; until then the worker may still be writing to that vector.
std::vector<uint8_t> contents(GSRasterBackend& backend) {
  std::vector<uint8_t> copy;
  backend.copyLocalMemory(copy);
  return copy;
}

TEST(ThreadBackend, GivesTheSameMemoryAsItsInnerBackendCalledDirectly) {
  const std::vector<uint8_t> initial = RandomScene::noiseMemory(21);
  std::vector<uint8_t> directMemory = initial, threadedMemory = initial;
  GSCpuBackend direct;
  GsThreadBackend threaded;
  direct.attachLocalMemory(directMemory.data(), uint32_t(directMemory.size()));
  threaded.attachLocalMemory(threadedMemory.data(), uint32_t(threadedMemory.size()));
  playBackendScript(direct, 99, 6000);
  playBackendScript(threaded, 99, 6000);
  const std::vector<uint8_t> a = contents(direct), b = contents(threaded);
  ASSERT_EQ(a.size(), kGsLocalMemorySize);
  // Guards the comparison below: a script that changed nothing would leave both memories equal and
  // prove nothing.
  EXPECT_NE(a, initial);
  EXPECT_TRUE(a == b);
  const GsThreadQueueState s = threaded.queueState();
  EXPECT_EQ(s.completed, s.submitted);
  // More submissions than the length given to the script show that its calls went through the
  // queue.
  EXPECT_GT(s.submitted, 6000u);
}

TEST(ThreadBackend, TheWorkerRastersUnderTheProducersRoundingMode) {
  const std::vector<uint8_t> initial = RandomScene::noiseMemory(2);
  std::vector<uint8_t> nearestMemory = initial, towardZeroMemory = initial, threadedMemory = initial;
  GSCpuBackend nearest, towardZero;
  nearest.attachLocalMemory(nearestMemory.data(), uint32_t(nearestMemory.size()));
  towardZero.attachLocalMemory(towardZeroMemory.data(), uint32_t(towardZeroMemory.size()));
  // The worker starts here, under the default mode.
  GsThreadBackend threaded;
  threaded.attachLocalMemory(threadedMemory.data(), uint32_t(threadedMemory.size()));
  playBackendScript(nearest, 5, 3000);
  // The rounding mode belongs to a thread, so setting it on a short-lived producer leaves the test
  // thread's mode alone. It is set before both scripts so that the direct and the recorded run
  // start from the same mode.
  std::thread producer([&] {
    loadFloatControl(readFloatControl() | kTowardZero);
    playBackendScript(towardZero, 5, 3000);
    playBackendScript(threaded, 5, 3000);
  });
  producer.join();
  ASSERT_NE(contents(nearest), contents(towardZero)) << "the script does not depend on the rounding mode";
  // The worker began in the default mode and this copy is requested from a thread in that mode, so
  // equality means the mode was carried over from the producer.
  EXPECT_TRUE(contents(towardZero) == contents(threaded));
}

TEST(ThreadBackend, ConsecutiveDrawsWithOneStateStoreItOnce) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsThreadBackend threaded;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  // The end of a synchronous call wakes the worker, which takes whatever is
  // recorded by the time it looks (and a new batch stores its state anew):
  // let it go back to sleep first.
  threaded.waitForWorkerAsleep();
  const uint64_t before = threaded.queueState().drawStatesRecorded;
  GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(8, 8, 0x80FF0000)});
  for (int i = 0; i < 5; ++i) {
    // Moves one corner through x = 0, 10, 20, 30 and 40. Vertices are not part of the counted
    // state, so the five draws share one stored state.
    p.vertices[0].x = float(i * 10);
    threaded.drawPrimitive(p);
  }
  EXPECT_EQ(threaded.queueState().drawStatesRecorded - before, 1u);
  // TBP0 is part of the state: the next draw stores a second one and its repeat reuses it, which
  // makes 2 since the baseline.
  p.context.tex0.TBP0 = 64;
  threaded.drawPrimitive(p);
  threaded.drawPrimitive(p);
  EXPECT_EQ(threaded.queueState().drawStatesRecorded - before, 2u);
  threaded.flush();
  // The first corner was left at x = 40, so the last draws span x 8 to 40 and y 0 to 8 and cover
  // (20, 1). A sprite takes its colour from its second vertex.
  EXPECT_EQ(threaded.readPixel(PSMCT32, 0, 10, 20, 1), 0x80FF0000u);
}

TEST(ThreadBackend, SynchronousCallsSeeEveryCallRecordedBeforeThem) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsThreadBackend threaded;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  // Every sprite covers the screen and carries its number from bit 16 up, so the final pixel tells
  // whether the last draw arrived: 300 is 0x12C, of which 0x2C (44) lands in blue and the 1 in
  // alpha.
  for (uint32_t i = 1; i <= 300; ++i)
    threaded.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(640, 448, 0x00010000u * i)}));
  // No flush: present waits for the worker all the same.
  const GsDisplayImage image = threaded.present(showFbp0());
  const GsThreadQueueState s = threaded.queueState();
  EXPECT_EQ(s.completed, s.submitted);
  ASSERT_EQ(image.width, 640u);
  EXPECT_EQ(image.pixels[(447 * 640 + 639) * 4 + 2], uint8_t(300));

  threaded.writePixel(PSMCT32, 0, 10, 3, 3, 0x12345678);
  EXPECT_EQ(threaded.readPixel(PSMCT32, 0, 10, 3, 3), 0x12345678u);
  GsDrawContext c = defaultContext();
  // The bounds are inclusive, x 0 to 15 and y 0 to 15, so the clear covers the pixel just written
  // at (3, 3) and the two pixels downloaded further down.
  c.scissor = {0, 15, 0, 15};
  EXPECT_TRUE(threaded.clearFrame(c, 0x11223344));
  EXPECT_EQ(threaded.readPixel(PSMCT32, 0, 10, 3, 3), 0x11223344u);

  // A download prepared by a recorded transfer start is read synchronously.
  GsTransferSetup s2;
  s2.SBP = 0;
  s2.SBW = 10;
  s2.SPSM = PSMCT32;
  s2.RRW = 2;
  s2.RRH = 1;
  s2.XDIR = kGsLocalToHost;
  threaded.beginTransfer(s2);
  uint32_t pixels[2] = {};
  EXPECT_EQ(threaded.readTransferData(pixels, 8), 8u);
  EXPECT_EQ(pixels[0], 0x11223344u);
}

TEST(ThreadBackend, TransferStatusIsTheSnapshotTheWorkerPublished) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsThreadBackend threaded;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  EXPECT_EQ(threaded.transferStatus().direction, uint32_t(kGsTransferIdle));
  GsTransferSetup s;
  s.DBP = 0x800;
  s.DBW = 2;
  s.DPSM = PSMCT32;
  s.RRW = 4;
  s.RRH = 2;
  s.XDIR = kGsHostToLocal;
  threaded.beginTransfer(s);
  const GsTransferStatus early = threaded.transferStatus();  // the old snapshot or the new one
  EXPECT_TRUE(early.direction == kGsTransferIdle || early.direction == kGsHostToLocal);
  // Three of the 4 x 2 = 8 pixels, so the upload stays open and its direction and counts remain
  // visible; a completed upload would report idle.
  const uint32_t word[3] = {1, 2, 3};
  threaded.writeTransferData(reinterpret_cast<const uint8_t*>(word), sizeof word);
  threaded.flush();
  threaded.copyLocalMemory(vram);  // waits for the worker
  const GsTransferStatus later = threaded.transferStatus();
  EXPECT_EQ(later.direction, uint32_t(kGsHostToLocal));
  EXPECT_EQ(later.total, 8u);
  EXPECT_EQ(later.done, 3u);
}

TEST(ThreadBackend, DestructionDropsCommandsNotYetTaken) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  {
    // The inner scope runs the destructor before the memory is examined. With no flush and no
    // synchronous call the ten draws stay recorded, and destruction has to discard them instead of
    // replaying them.
    GsThreadBackend threaded;
    threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
    threaded.waitForWorkerAsleep();  // as above: nothing recorded below is taken before the end
    for (int i = 0; i < 10; ++i) threaded.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(64, 64)}));
  }
  EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), std::ptrdiff_t(vram.size()));
}

TEST(ThreadBackend, ProducersAndPresentsRunConcurrently) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  std::vector<uint8_t> reference(kGsLocalMemorySize, 0);
  GsThreadBackend threaded;
  GSCpuBackend direct;
  threaded.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  direct.attachLocalMemory(reference.data(), uint32_t(reference.size()));
  std::atomic<bool> done{false};
  std::thread producer([&] {
    playBackendScript(threaded, 44, 4000);
    done = true;
  });
  int presents = 0;
  // Presents fall at arbitrary points of the script. They only read the frame, so the final memory
  // must still match the script played alone.
  while (!done) {
    EXPECT_EQ(threaded.present(showFbp0()).width, 640u);
    threaded.transferStatus();
    ++presents;
  }
  producer.join();
  playBackendScript(direct, 44, 4000);
  EXPECT_GT(presents, 0);
  EXPECT_TRUE(contents(direct) == contents(threaded));
}

TEST(ThreadBackend, InnerSwitchesTravelToTheInnerRasterizer) {
  GsCpuSettings s;
  s.defer = true;
  s.threadsSet = true;
  s.threads = 4;
  const std::vector<uint8_t> initial = RandomScene::noiseMemory(17);
  std::vector<uint8_t> a = initial, b = initial;
  GsThreadBackend threaded(s);
  // Built with default settings, so the comparison demands the same bytes from the inner
  // rasterizer with defer on and four threads.
  GSCpuBackend direct;
  threaded.attachLocalMemory(a.data(), uint32_t(a.size()));
  direct.attachLocalMemory(b.data(), uint32_t(b.size()));
  playBackendScript(threaded, 8, 3000);
  playBackendScript(direct, 8, 3000);
  EXPECT_TRUE(contents(direct) == contents(threaded));
}

TEST(ThreadBackend, InstallsOnlyWhenAskedFor) {
  bool called = false;
  // The process of test_gs_thread_shadow.cpp sets BMQAC_GS_THREAD=1 and expects true from this
  // call, so the two tests cannot share one environment.
  EXPECT_FALSE(installGsThreadBackend([&](std::unique_ptr<GSRasterBackend>) { called = true; }));
  EXPECT_FALSE(called);
}

}  // namespace
