// Deferred batches and the raster worker threads: drawing in bands over
// several threads leaves local memory exactly as drawing serially, the batch
// drains when a primitive could depend on it, and the workers compute under
// the drawing thread's floating-point modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "gs_band_lists.h"
#include "gs_cpu_backend.h"
#include "gs_float_control.h"
#include "gs_random_scene.h"
#include "gs_test_support.h"

using namespace gs_test;

namespace {

GsCpuSettings rasterSettings(int64_t threads, bool defer) {
  GsCpuSettings s;
  s.threadsSet = true;
  s.threads = threads;
  s.defer = defer;
  return s;
}

struct Target {
  std::vector<uint8_t> vram;
  std::unique_ptr<GSCpuBackend> backend;
  Target(const GsCpuSettings& s, const std::vector<uint8_t>& initial)
      : vram(initial), backend(std::make_unique<GSCpuBackend>(s)) {
    backend->attachLocalMemory(vram.data(), uint32_t(vram.size()));
  }
};

// Draws the scene's primitives, flushing now and then as a frame would.
void drawScene(GSCpuBackend& backend, uint32_t seed, int count, int largePercent = 3) {
  RandomScene scene(seed, largePercent);
  for (int i = 0; i < count; ++i) {
    backend.drawPrimitive(scene.next());
    if (i % 2500 == 2499) backend.flush();
  }
  backend.flush();
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

TEST(RasterThreads, RandomBatchesDrawnInBandsMatchSerialDrawing) {
  const std::vector<uint8_t> initial = RandomScene::noiseMemory(5);
  Target serial(rasterSettings(1, false), initial);
  Target deferred(rasterSettings(8, true), initial);
  Target split(rasterSettings(8, false), initial);
  constexpr int kPrimitives = 12000;
  drawScene(*serial.backend, 77, kPrimitives);
  drawScene(*deferred.backend, 77, kPrimitives);
  drawScene(*split.backend, 77, kPrimitives);

  EXPECT_NE(differingBytes(serial.vram, initial), 0u);
  EXPECT_EQ(differingBytes(serial.vram, deferred.vram), 0u);
  EXPECT_EQ(differingBytes(serial.vram, split.vram), 0u);

  const GsRasterPoolState s = serial.backend->rasterPoolState();
  EXPECT_EQ(s.threadCount, 1u);
  EXPECT_EQ(s.workerThreads, 0u);
  EXPECT_EQ(s.parallelDrains, 0u);
  const GsRasterPoolState d = deferred.backend->rasterPoolState();
  EXPECT_EQ(d.threadCount, 8u);
  EXPECT_EQ(d.workerThreads, 7u);
  EXPECT_GT(d.parallelDrains, 20u);
  EXPECT_GT(split.backend->rasterPoolState().parallelDrains, 50u);  // the large primitives
}

TEST(RasterThreads, ParallelSelfCheckFindsNoMismatch) {
  GsCpuSettings s = rasterSettings(4, true);
  s.parallelCheck = true;
  Target checked(s, RandomScene::noiseMemory(9));
  Target serial(rasterSettings(1, false), checked.vram);
  const GsParallelCheckTotals before = parallelCheckTotals();
  testing::internal::CaptureStderr();
  drawScene(*checked.backend, 123, 2000, 2);
  const std::string log = testing::internal::GetCapturedStderr();
  drawScene(*serial.backend, 123, 2000, 2);
  const GsParallelCheckTotals after = parallelCheckTotals();
  EXPECT_EQ(after.drains - before.drains, checked.backend->rasterPoolState().parallelDrains);
  EXPECT_GT(after.drains - before.drains, 20u);
  EXPECT_EQ(after.mismatched, before.mismatched);
  EXPECT_EQ(log.find("differ"), std::string::npos) << log;
  EXPECT_EQ(differingBytes(serial.vram, checked.vram), 0u);  // memory keeps the serial result
}

// Round toward zero changes the last bits of the triangle weights, and with
// them coverage at edges, colours and depths.
TEST(RasterThreads, WorkersComputeUnderTheDrainingThreadsRoundingMode) {
  const std::vector<uint8_t> initial = RandomScene::noiseMemory(3);
  Target nearest(rasterSettings(1, false), initial);
  Target towardZero(rasterSettings(1, false), initial);
  Target parallel(rasterSettings(8, true), initial);
  // New threads inherit their creator's modes: start the workers under the
  // default mode first.
  parallel.backend->drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(400, 400)}));
  parallel.backend->flush();
  ASSERT_EQ(parallel.backend->rasterPoolState().workerThreads, 7u);
  parallel.vram = initial;
  drawScene(*nearest.backend, 31, 3000, 30);
  const uint32_t saved = readFloatControl();
  loadFloatControl((saved & ~0x6000u) | 0x6000u);
  drawScene(*towardZero.backend, 31, 3000, 30);
  drawScene(*parallel.backend, 31, 3000, 30);
  loadFloatControl(saved);
  ASSERT_NE(differingBytes(nearest.vram, towardZero.vram), 0u) << "the scene does not depend on the rounding mode";
  EXPECT_EQ(differingBytes(towardZero.vram, parallel.vram), 0u);
  EXPECT_GT(parallel.backend->rasterPoolState().parallelDrains, 0u);
}

TEST(BandLists, EachBandListsThePrimitivesThatReachItInOrder) {
  // Reaches as the batch makes them: inside, crossing the job's ends, outside,
  // empty, and unbounded (a vertex that is not a number).
  std::vector<GsRowReach> reaches;
  std::mt19937 rng(3);
  for (int i = 0; i < 400; ++i) {
    const int32_t lo = int32_t(rng() % 700) - 100;
    reaches.push_back({lo, lo + int32_t(rng() % 60) - 5});
  }
  reaches.push_back({INT32_MIN, INT32_MAX});
  reaches.push_back({1, 0});
  const struct {
    int32_t rowLo, rowHi;
    uint32_t bandCount;
  } jobs[] = {{0, 447, 8}, {0, 447, 1}, {5, 300, 3}, {100, 131, 2}, {0, 40, 8}, {17, 2047, 32}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(testing::Message() << job.rowLo << ".." << job.rowHi << " over " << job.bandCount);
    std::vector<int> owner(size_t(job.rowHi - job.rowLo + 1), -1);
    for (uint32_t k = 0; k < job.bandCount; ++k) {
      GsBandLists lists;
      lists.start({job.rowLo, job.rowHi, job.bandCount}, k);
      for (uint32_t i = 0; i < reaches.size(); ++i) lists.add(i, reaches[i]);
      for (size_t j = 0; j < lists.bands(); ++j) {
        const int32_t low = lists.bandLow(j), high = lists.bandHigh(j);
        ASSERT_EQ(low, job.rowLo + 16 * int32_t(k + j * job.bandCount));
        for (int32_t row = low; row <= high; ++row) {
          EXPECT_EQ(owner[size_t(row - job.rowLo)], -1) << "row " << row << " has two bands";
          owner[size_t(row - job.rowLo)] = int(k);
        }
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < reaches.size(); ++i)
          if (reaches[i].lo <= reaches[i].hi && reaches[i].hi >= low && reaches[i].lo <= high) expected.push_back(i);
        const std::span<const uint32_t> band = lists.band(j);
        EXPECT_EQ(std::vector<uint32_t>(band.begin(), band.end()), expected) << "band " << low;
      }
    }
    EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0) << "rows without a band";
  }
}

// A fixture drawing small sprites with deferral on, watching the batch.
class DeferredBatchTest : public ::testing::Test {
 protected:
  DeferredBatchTest() : target(rasterSettings(4, true), std::vector<uint8_t>(kGsLocalMemorySize, 0)) {}

  static GsPrimitive dot(int x, int y, const GsDrawContext& c = defaultContext()) {
    return primitive(kGsSprite, {vertex(float(x), float(y)), vertex(float(x + 2), float(y + 2), 0x80402010)}, c);
  }
  GsRasterPoolState state() { return target.backend->rasterPoolState(); }
  void draw(const GsPrimitive& p) { target.backend->drawPrimitive(p); }

  Target target;
};

TEST_F(DeferredBatchTest, AChangeOfAnyKeyFieldDrainsTheBatch) {
  const auto change = [](int field) {
    GsDrawContext c = defaultContext();
    switch (field) {
      case 0: c.frame.FBP = 0x80; break;
      case 1: c.frame.FBW = 5; c.scissor.SCAX1 = 319; break;
      case 2: c.frame.PSM = PSMCT24; break;
      case 3: c.zbuf.ZBP = 0x180; break;
      case 4: c.zbuf.PSM = PSMZ24; c.zbuf.ZMSK = 0; break;
      case 5: c.zbuf.ZMSK = 0; break;
    }
    return c;
  };
  uint64_t drains = 0;
  for (int field = 0; field < 6; ++field) {
    draw(dot(1, 1));
    draw(dot(5, 5));
    EXPECT_EQ(state().pendingPrimitives, 2u) << field;
    draw(dot(9, 9, change(field)));
    EXPECT_EQ(state().pendingPrimitives, 1u) << field;
    EXPECT_EQ(state().drains, ++drains) << field;
    target.backend->flush();
    ++drains;
  }
  // Fields outside the key keep the batch.
  GsDrawContext other = defaultContext();
  other.ALPHA = 0x44;
  other.scissor.SCAY1 = 200;
  draw(dot(1, 1));
  draw(dot(5, 5, other));
  EXPECT_EQ(state().pendingPrimitives, 2u);
  EXPECT_EQ(target.backend->readPixel(PSMCT32, 0, 10, 5, 5), 0x80402010u);  // a read drains first
  EXPECT_EQ(state().pendingPrimitives, 0u);
}

TEST_F(DeferredBatchTest, TexturesInsideTheBatchsWrittenPagesDrainIt) {
  // The batch covers frame pages 0..140; this primitive's own scissor keeps
  // its frame to pages 0..10, so it does not sample its own frame.
  GsDrawContext narrow = defaultContext();
  narrow.scissor.SCAY1 = 31;
  GsPrimitive sampler = dot(1, 1, narrow);
  sampler.TME = 1;
  sampler.context.tex0.TBP0 = 50 * 32;
  draw(dot(1, 100));
  draw(sampler);
  EXPECT_EQ(state().pendingPrimitives, 1u);
  EXPECT_EQ(state().drains, 1u);
  // And the other way round: a batch that samples page 50, then a primitive writing it.
  draw(dot(1, 200));
  EXPECT_EQ(state().pendingPrimitives, 1u);
  EXPECT_EQ(state().drains, 2u);
  // A texture elsewhere joins.
  GsPrimitive far = sampler;
  far.context.tex0.TBP0 = 300 * 32;
  draw(far);
  EXPECT_EQ(state().pendingPrimitives, 2u);
}

TEST_F(DeferredBatchTest, PrimitivesThatReadTheirOwnTargetsAreDrawnAtOnce) {
  GsPrimitive own = dot(1, 1);
  own.TME = 1;
  own.context.tex0.TBP0 = 20 * 32;  // inside its own frame
  draw(dot(5, 5));
  draw(own);
  EXPECT_EQ(state().pendingPrimitives, 0u);
  // Z pages overlapping the frame pages: rows of one band would alias rows of another.
  GsDrawContext aliased = defaultContext();
  aliased.zbuf.ZBP = 70;
  aliased.zbuf.ZMSK = 0;
  draw(dot(1, 1, aliased));
  EXPECT_EQ(state().pendingPrimitives, 0u);
  // A scissor wider than the buffer wraps rows into later pages.
  GsDrawContext wide = defaultContext();
  wide.frame.FBW = 4;
  draw(dot(1, 1, wide));
  EXPECT_EQ(state().pendingPrimitives, 0u);
  // Formats the bands do not support.
  GsDrawContext indexed = defaultContext();
  indexed.frame.PSM = PSMT8;
  draw(dot(1, 1, indexed));
  EXPECT_EQ(state().pendingPrimitives, 0u);
}

TEST_F(DeferredBatchTest, FramesOnTheBatchsZRowsStartANewBatch) {
  // Same key, different scissors: the first primitive's Z rows (pages 70..110)
  // are the second one's frame rows, though neither overlaps itself.
  GsDrawContext top = defaultContext(), bottom = defaultContext();
  top.zbuf.ZBP = 70;
  top.zbuf.ZMSK = 0;
  top.scissor.SCAY1 = 100;
  bottom.zbuf = top.zbuf;
  bottom.scissor.SCAY0 = 300;
  draw(dot(1, 1, top));
  EXPECT_EQ(state().pendingPrimitives, 1u);
  draw(dot(1, 310, bottom));
  EXPECT_EQ(state().pendingPrimitives, 1u);
  EXPECT_EQ(state().drains, 1u);
}

TEST_F(DeferredBatchTest, ARepeatOfTheLastPrimitiveMeetsTheBatchRulesAgain) {
  // Its texture (pages 200..203) lies between its frame (0..140) and its Z
  // (256..396): it does not sample its own targets, but the batch it starts
  // writes around the texture, so the same primitive again drains it.
  GsDrawContext c = defaultContext();
  c.zbuf.ZMSK = 0;
  c.tex0.TBP0 = 200 * 32;
  c.tex0.TBW = 1;
  GsPrimitive between = dot(1, 1, c);
  between.TME = 1;
  draw(between);
  EXPECT_EQ(state().pendingPrimitives, 1u);
  draw(between);
  EXPECT_EQ(state().pendingPrimitives, 1u);
  EXPECT_EQ(state().drains, 1u);
  // One whose texture lies apart joins again and again.
  GsPrimitive apart = between;
  apart.context.tex0.TBP0 = 500 * 32;
  draw(apart);
  draw(apart);
  draw(apart);
  EXPECT_EQ(state().pendingPrimitives, 3u);
  EXPECT_EQ(state().drains, 2u);
}

TEST_F(DeferredBatchTest, The8193rdPrimitiveDrainsTheFirst8192) {
  for (int i = 0; i < 8192; ++i) draw(dot(i % 600, (i / 600) * 3));
  EXPECT_EQ(state().pendingPrimitives, 8192u);
  EXPECT_EQ(state().drains, 0u);
  draw(dot(1, 440));
  EXPECT_EQ(state().pendingPrimitives, 1u);
  EXPECT_EQ(state().drains, 1u);
}

TEST_F(DeferredBatchTest, BatchesOfFewerThan32RowsAreDrawnSerially) {
  GsDrawContext c = defaultContext();
  c.scissor.SCAY1 = 30;
  draw(dot(1, 1, c));
  target.backend->flush();
  EXPECT_EQ(state().drains, 1u);
  EXPECT_EQ(state().parallelDrains, 0u);
  c.scissor.SCAY1 = 31;
  draw(dot(1, 1, c));
  target.backend->flush();
  EXPECT_EQ(state().drains, 2u);
  EXPECT_EQ(state().parallelDrains, 1u);
  EXPECT_EQ(target.backend->readPixel(PSMCT32, 0, 10, 2, 2), 0x80402010u);
}

TEST(RasterThreads, OneThreadQueuesOnlyUntilTheFirstDrain) {
  Target t(rasterSettings(1, true), std::vector<uint8_t>(kGsLocalMemorySize, 0));
  const GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(4, 4)});
  t.backend->drawPrimitive(p);
  EXPECT_EQ(t.backend->rasterPoolState().pendingPrimitives, 1u);
  EXPECT_EQ(t.backend->rasterPoolState().threadCount, 0u);
  t.backend->flush();
  t.backend->drawPrimitive(p);
  const GsRasterPoolState s = t.backend->rasterPoolState();
  EXPECT_EQ(s.threadCount, 1u);
  EXPECT_EQ(s.workerThreads, 0u);
  EXPECT_EQ(s.pendingPrimitives, 0u);
}

TEST(RasterThreads, DeferOnlyDrawsEveryBatchOnTheCallingThread) {
  GsCpuSettings s = rasterSettings(8, true);
  s.deferOnly = true;
  Target t(s, RandomScene::noiseMemory(1));
  Target serial(rasterSettings(1, false), t.vram);
  drawScene(*t.backend, 4, 2000, 10);
  drawScene(*serial.backend, 4, 2000, 10);
  EXPECT_GT(t.backend->rasterPoolState().drains, 10u);
  EXPECT_EQ(t.backend->rasterPoolState().parallelDrains, 0u);
  EXPECT_EQ(differingBytes(serial.vram, t.vram), 0u);
}

TEST(RasterThreads, LargePrimitivesThatSampleTheirOwnFrameAreNotSplit) {
  // A full-screen copy of the frame onto itself, shifted: every row reads rows
  // that other bands would be writing.
  GsDrawContext c = defaultContext();
  c.tex0.TBP0 = 0;
  c.tex0.TBW = 10;
  c.tex0.PSM = PSMCT32;
  c.tex0.TW = 10;
  c.tex0.TH = 9;
  GsVertex a = vertex(0, 0), b = vertex(640, 448);
  a.u = 0;
  a.v = 16 * 16;
  b.u = 640 * 16;
  b.v = (448 + 16) * 16;
  GsPrimitive copy = primitive(kGsSprite, {a, b}, c);
  copy.TME = 1;
  copy.FST = 1;
  copy.context.tex0.TFX = 1;  // DECAL
  const std::vector<uint8_t> initial = RandomScene::noiseMemory(8);
  Target threaded(rasterSettings(8, false), initial);
  Target serial(rasterSettings(1, false), initial);
  threaded.backend->drawPrimitive(copy);
  serial.backend->drawPrimitive(copy);
  EXPECT_EQ(threaded.backend->rasterPoolState().parallelDrains, 0u);
  EXPECT_EQ(differingBytes(serial.vram, threaded.vram), 0u);
  copy.context.tex0.TBP0 = 300 * 32;  // elsewhere: split
  threaded.backend->drawPrimitive(copy);
  EXPECT_EQ(threaded.backend->rasterPoolState().parallelDrains, 1u);
}

TEST(RasterThreads, BackendsWithWorkersComeAndGo) {
  for (int i = 0; i < 20; ++i) {
    Target t(rasterSettings(1 + i % 8, true), std::vector<uint8_t>(kGsLocalMemorySize, 0));
    t.backend->drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(300, 300)}));
    t.backend->flush();
    EXPECT_EQ(t.backend->readPixel(PSMCT32, 0, 10, 299, 299), 0xFFFFFFFFu);
    // Destroyed with a primitive still queued: the workers are joined all the same.
    t.backend->drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(4, 4)}));
  }
}

}  // namespace
