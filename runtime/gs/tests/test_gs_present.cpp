// GSCpuBackend::present: the picture comes from a copy of local memory that
// includes every primitive handed over, drawing may go on on another thread
// meanwhile, and the pixel-trace report reads the same copy. The process runs
// with BMQAC_PIXTRACE=5,5.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gs_display_readout.h"
#include "gs_pixel_diagnostics.h"
#include "gs_test_support.h"

using namespace gs_test;

namespace {

uint32_t pictureAt(const GsDisplayImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + y * kGsPictureRowBytes + x * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

GsCpuSettings deferring() {
  GsCpuSettings s;
  s.defer = true;
  s.threadsSet = true;
  s.threads = 4;
  return s;
}

TEST(Present, ShowsEveryPrimitiveHandedOverIncludingHeldOnes) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GSCpuBackend backend(deferring());
  backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  backend.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(640, 448, 0x00336699)}));
  ASSERT_EQ(backend.rasterPoolState().pendingPrimitives, 1u);
  const GsDisplayImage image = backend.present(showFbp0());
  EXPECT_EQ(backend.rasterPoolState().pendingPrimitives, 0u);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 448u);
  EXPECT_EQ(pictureAt(image, 639, 447), 0xFF336699u);

  GSCpuBackend detached;
  EXPECT_TRUE(detached.present(showFbp0()).pixels.empty());
}

TEST(Present, FieldBobFollowsTheBackendsSwitch) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsCpuSettings s;
  s.fieldBob = true;
  GSCpuBackend backend(s);
  backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  backend.drawPrimitive(primitive(kGsSprite, {vertex(0, 1), vertex(640, 2, 0x00FFFFFF)}));  // row 1 only
  GsDisplayRequest q = showFbp0();
  q.SMODE2 = 1;
  q.vblankCount = 1;
  const GsDisplayImage image = backend.present(q);
  EXPECT_EQ(pictureAt(image, 5, 0), 0xFFFFFFFFu);
  EXPECT_EQ(pictureAt(image, 5, 1), 0xFFFFFFFFu);
  EXPECT_EQ(pictureAt(image, 5, 2), 0xFF000000u);
}

TEST(Present, RunsWhileAnotherThreadDraws) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GSCpuBackend backend(deferring());
  backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    for (int i = 0; i < 400; ++i) {
      const uint32_t colour = 0x00010101u * uint32_t(1 + i % 200);
      backend.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(640, 448, colour)}));
      backend.drawPrimitive(primitive(kGsTriangle, {vertex(0, 0), vertex(600, 10), vertex(30, 440, colour)}));
      if (i % 16 == 0) backend.flush();
    }
    backend.flush();
    done = true;
  });
  // A second thread presenting has an instance of its own.
  std::thread presenter([&] {
    while (!done) EXPECT_EQ(backend.present(showFbp0()).width, 640u);
  });
  int presents = 0;
  while (!done) {
    const GsDisplayImage image = backend.present(showFbp0());
    ASSERT_EQ(image.width, 640u);
    // Each sprite fills the frame with one grey: any picture shows a grey level.
    const uint32_t c = pictureAt(image, 630, 440);
    EXPECT_EQ(c & 0xFF, (c >> 8) & 0xFF);
    ++presents;
  }
  drawer.join();
  presenter.join();
  EXPECT_GT(presents, 0);
  EXPECT_EQ(pictureAt(backend.present(showFbp0()), 630, 440), 0xFF000000u | 0x00010101u * 200);
}

// The parallel check draws a split primitive a second time, serially, to
// compare: the traced pixel's write is on record once, not twice.
TEST(PixelTraceReport, TheParallelCheckLeavesOneEntryPerWrite) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsCpuSettings settings = GsCpuSettings::process();
  settings.threadsSet = true;
  settings.threads = 2;
  settings.parallelCheck = true;
  GSCpuBackend backend(settings);
  backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  GsPixelTraceList& list = GsPixelTraceList::process();
  const size_t before = list.entries().size();
  const uint64_t checked = parallelCheckTotals().drains;
  backend.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(640, 448, 0x80C0C0C0)}));
  backend.flush();
  ASSERT_EQ(parallelCheckTotals().drains, checked + 1);  // split and checked
  EXPECT_EQ(list.entries().size(), before + 1);
  // The entries of frame 0 go with a report.
  testing::internal::CaptureStderr();
  backend.present(showFbp0());
  testing::internal::GetCapturedStderr();
}

TEST(PixelTraceReport, NamesTheLastWritesToABlackDisplayedPixelOnce) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GSCpuBackend backend;
  backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
  GsPixelTraceList& list = GsPixelTraceList::process();
  // Bright everywhere, then a textured sprite that samples black over (5, 5).
  backend.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(640, 448, 0x80C0C0C0)}));
  GsDrawContext ctx = defaultContext();
  ctx.tex0.TBP0 = 0x3000;
  ctx.tex0.TBW = 1;
  ctx.tex0.TFX = 1;  // DECAL: the texel as it is
  GsPrimitive dark = primitive(kGsSprite, {vertex(0, 0), vertex(16, 16)}, ctx);
  dark.TME = 1;
  backend.drawPrimitive(dark);
  // Writes to another frame stay on record.
  GsDrawContext other = defaultContext();
  other.frame.FBP = 0x90;
  backend.drawPrimitive(primitive(kGsPoint, {vertex(5, 5)}, other));
  ASSERT_EQ(list.entries().size(), 3u);

  testing::internal::CaptureStderr();
  const GsDisplayImage image = backend.present(showFbp0());
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pictureAt(image, 5, 5), 0xFF000000u);
  EXPECT_NE(report.find("[pixtrace] displayed fbp=0 pixel (5,5)=ff000000 is black; last writes to that buffer:\n"),
            std::string::npos)
      << report;
  // Newest first.
  const size_t textured = report.find("  prim=6 tme=1 abe=0 tbp=12288 tpsm=0 1x1 tfx=1 tcc=0 cpsm=0 csa=0 alpha=0000 "
                                      "test=20000 z=00000000 src=0,0,0,255 fog=0  80c0c0c0 -> ff000000\n");
  const size_t plain = report.find("  prim=6 tme=0 abe=0 tbp=0 tpsm=0 1x1 tfx=0 tcc=0 cpsm=0 csa=0 alpha=0000 "
                                   "test=20000 z=00000000 src=192,192,192,128 fog=0  00000000 -> 80c0c0c0\n");
  EXPECT_NE(textured, std::string::npos) << report;
  EXPECT_NE(plain, std::string::npos) << report;
  EXPECT_LT(textured, plain);
  EXPECT_EQ(report.find("prim=0"), std::string::npos);  // the other frame's point
  EXPECT_EQ(list.reportsPrinted(), 1u);
  const std::vector<GsPixelTraceEntry> left = list.entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].FBP, 0x90u);

  // The frame's entries are gone: nothing more to report.
  testing::internal::CaptureStderr();
  backend.present(showFbp0());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // At most four reports in all.
  for (int i = 0; i < 6; ++i) {
    backend.drawPrimitive(dark);
    testing::internal::CaptureStderr();
    backend.present(showFbp0());
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(list.reportsPrinted(), 4u);
}

}  // namespace
