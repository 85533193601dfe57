// The two sides of the OpenGL backend on two threads, as in the program: the
// emulation side draws, transfers and clears through GsCore while another
// thread refreshes the display (a present that takes the batch, writes back
// and reads the picture out). The GL set-up fails on purpose here (no
// context), so the test runs under ThreadSanitizer without a display.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gs_core.h"
#include "gs_gl_backend.h"
#include "gs_gl_test_support.h"
#include "gs_privileged_registers.h"
#include "gs_test_support.h"

namespace {

using gs_gl_test::FakeGlDriver;
using gs_test::primitive;
using gs_test::vertex;

TEST(GsGlThreads, RecordingGoesOnWhileAnotherThreadPresents) {
  FakeGlDriver::reset({"glUseProgram"});
  GsGlBackendOptions options;
  options.resolver = FakeGlDriver::resolve;
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsPrivilegedRegisters privileged{};
  const GsDisplayRequest show = gs_gl_test::showFrame();
  privileged.words[GsPrivilegedRegisters::PMODE] = show.PMODE;
  privileged.words[GsPrivilegedRegisters::DISPFB1] = show.DISPFB1;
  privileged.words[GsPrivilegedRegisters::DISPLAY1] = show.DISPLAY1;
  auto owned = std::make_unique<GsGlBackend>(options);
  GsGlBackend& backend = *owned;
  GsCore gs(std::move(owned));
  gs.attachLocalMemory(vram.data(), uint32_t(vram.size()), &privileged);

  constexpr int kRounds = 400;
  std::atomic<bool> drawing{true};
  std::atomic<int> presents{0};
  testing::internal::CaptureStderr();
  std::thread window([&] {
    while (drawing.load() || presents.load() < 3) {
      gs.refreshDisplay();
      presents.fetch_add(1);
      (void)backend.displayedFbp();  // read without the lock, as the frame capture does
    }
  });
  GsDrawContext c = gs_test::defaultContext();
  c.tex0.TBP0 = 0x3000;
  c.tex0.TBW = 1;
  c.tex0.TW = c.tex0.TH = 4;
  for (int i = 0; i < kRounds; ++i) {
    const uint32_t pixel = 0xFF000000u | uint32_t(i);
    gs.uploadImage(uint64_t(0x3000) << 32 | uint64_t(1) << 48, 0, 1 | uint64_t(1) << 32, 0,
                   reinterpret_cast<const uint8_t*>(&pixel), 4);
    gs.withBackend([&](GSRasterBackend& b) {
      GsPrimitive p = primitive(kGsSprite, {vertex(float(i % 600), 0), vertex(float(i % 600 + 8), 8)}, c);
      p.TME = i % 2;
      p.FST = 1;
      b.drawPrimitive(p);
      b.drawPrimitive(primitive(kGsTriangle, {vertex(0, 0), vertex(9, 0), vertex(0, 9)}, c));
    });
    if (i % 50 == 0) gs.clearFrame(false, 0xFF202020u);
  }
  drawing.store(false);
  window.join();
  (void)testing::internal::GetCapturedStderr();

  gs.refreshDisplay();
  const GsGlStatistics s = backend.statistics();
  EXPECT_EQ(s.prims, uint64_t(2 * kRounds));
  EXPECT_EQ(s.verts, uint64_t(kRounds * (6 + 3)));
  EXPECT_EQ(s.presents, uint64_t(presents.load() + 1));
  EXPECT_TRUE(backend.recordingBatch().commands.empty()) << "the last present took every command";
  // The transfers reached local memory and the picture, in order.
  EXPECT_EQ(gs_gl_test::readFrame(vram, PSMCT32, 0x3000 / 32, 1, 0, 0), 0xFF000000u | uint32_t(kRounds - 1));
}

}  // namespace
