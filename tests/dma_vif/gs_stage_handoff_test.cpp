// VIF1 DIRECT to pixels with every thread of the real road: the VIF1 worker
// runs the stream and queues the GIF packets, the GS stage thread parses and
// draws them, the main thread refreshes the picture meanwhile, and a
// register write on the game thread lands after everything submitted before
// it (it waits for the worker and the stage first).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "dma_tag.h"
#include "dma_vif_fixture.h"
#include "gs_core.h"
#include "gs_psm.h"
#include "gs_stage.h"
#include "ps2_runtime.h"
#include "vif1_worker.h"

namespace {

using namespace dma_vif_test;
using namespace dma_channel;

void adQword(Stream& s, uint8_t reg, uint64_t value) {
  s.words({uint32_t(value), uint32_t(value >> 32), reg, 0});
}

// A VIF1 stream with one DIRECT packet that fills a 16 x 16 square.
Stream squareStream(uint32_t x, uint32_t y, uint32_t colour) {
  Stream s;
  constexpr uint32_t kRegisters = 7;
  s.words({vif::nop(), vif::nop(), vif::nop(), vif::direct(1 + kRegisters)});
  const uint64_t tag = kRegisters | (1ull << 15) | (1ull << 60);  // PACKED, EOP, NREG 1
  s.words({uint32_t(tag), uint32_t(tag >> 32), 0xE, 0});           // A+D
  adQword(s, kGsFRAME_1, 10ull << 16);
  adQword(s, kGsTEST_1, 1ull << 17);
  adQword(s, kGsZBUF_1, 1ull << 32);
  adQword(s, kGsPRIM, kGsSprite);
  adQword(s, kGsRGBAQ, colour);
  adQword(s, kGsXYZ2, uint64_t(x * 16) | (uint64_t(y * 16) << 16));
  adQword(s, kGsXYZ2, uint64_t((x + 16) * 16) | (uint64_t((y + 16) * 16) << 16));
  return s;
}

}  // namespace

TEST(GsStageHandOff, Vif1DirectPacketsAreDrawnOnTheStageWhileTheMainThreadPresents) {
  PS2Runtime rt;
  PS2Memory& mem = rt.memory();
  ASSERT_TRUE(mem.initialize(0x2000000));
  ASSERT_TRUE(rt.syncCoreSubsystems());
  Vif1Worker& worker = vif1Worker();
  using W = GsPrivilegedRegisters;
  mem.gsPrivileged.words[W::PMODE] = 1;
  mem.gsPrivileged.words[W::DISPFB1] = 10ull << 9;
  mem.gsPrivileged.words[W::DISPLAY1] = (3ull << 23) | (2559ull << 32) | (447ull << 44);

  std::atomic<bool> producing{true};
  std::thread mainThread([&] {
    std::vector<uint32_t> pixels;
    uint32_t w, h, displayFbp, sourceFbp;
    bool preferred;
    while (producing.load()) {
      rt.gsCore.refreshDisplay();
      rt.gsCore.copyDisplayImage(pixels, w, h, displayFbp, sourceFbp, preferred);
    }
  });

  constexpr uint32_t kSquares = 40;
  const auto colourOf = [](uint32_t i) { return 0x80000000u | (i * 0x030507u & 0xFFFFFF) | 1; };
  for (uint32_t i = 0; i < kSquares; ++i) {
    const Stream s = squareStream(16 * (i % 40), 16 * (i / 40), colourOf(i));
    const uint32_t at = 0x8000 + 0x1000 * (i % 2);  // the previous job keeps its own copy anyway
    std::memcpy(mem.rdram() + at, s.data(), s.size());
    mem.write32(kVif1 + kMadr, at);
    mem.write32(kVif1 + kQwc, uint32_t((s.size() + 15) / 16));
    mem.write32(kVif1, 0x101);
    if (i % 8 == 7) {
      // From the game thread: after the worker and the stage went idle, so the
      // square of this job is in local memory when it returns.
      rt.gsCore.writeRegisterLocked(kGsBGCOLOR, i);
      EXPECT_EQ(std::atomic_ref<uint64_t>(mem.gsPrivileged.words[W::BGCOLOR]).load(), i);
      uint32_t pixel = 0;
      rt.gsCore.withBackend([&](GSRasterBackend& b) { pixel = b.readPixel(PSMCT32, 0, 10, 16 * i + 8, 8); });
      EXPECT_EQ(pixel, colourOf(i)) << "square " << i;
    }
  }
  worker.waitIdle();
  completeFinishedVif1Job();
  waitVif1AndGsIdle();
  producing.store(false);
  mainThread.join();

  for (uint32_t i = 0; i < kSquares; ++i) {
    uint32_t pixel = 0;
    rt.gsCore.withBackend([&](GSRasterBackend& b) { pixel = b.readPixel(PSMCT32, 0, 10, 16 * i + 15, 15); });
    EXPECT_EQ(pixel, colourOf(i)) << "square " << i;
  }
  EXPECT_TRUE(gsStage().started());
  // The final picture shows the squares.
  rt.gsCore.refreshDisplay();
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0, displayFbp = 0, sourceFbp = 0;
  bool preferred = false;
  ASSERT_TRUE(rt.gsCore.copyDisplayImage(pixels, w, h, displayFbp, sourceFbp, preferred));
  ASSERT_EQ(w, 640u);
  EXPECT_EQ(pixels[size_t(8) * 640 + 16 * 5 + 8] & 0xFFFFFF, colourOf(5) & 0xFFFFFF);
}
