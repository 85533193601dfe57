// The backend's GL entry points through an injected resolver, and what a
// failed set-up leaves of the backend: no draw, but transfers in the picture.
// No display is needed: a failed set-up makes no GL call.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_core.h"
#include "gs_gl_backend.h"
#include "gs_gl_entry_points.h"
#include "gs_gl_test_support.h"
#include "gs_privileged_registers.h"
#include "gs_test_support.h"

namespace {

using gs_gl_test::FakeGlDriver;
using gs_gl_test::linesStartingWith;

TEST(GsGlEntryPoints, EveryMissingNameIsReportedOnceAndEveryNameIsAskedFor) {
  struct Case {
    const char* what;
    std::set<std::string> missing;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"all present", {}, {}},
      {"the first", {"glGenFramebuffers"}, {"[gs-gl] missing glGenFramebuffers"}},
      {"the last", {"glGetBufferSubData"}, {"[gs-gl] missing glGetBufferSubData"}},
      {"two, in lookup order", {"glUniform4f", "glBlendFuncSeparate"},
       {"[gs-gl] missing glBlendFuncSeparate", "[gs-gl] missing glUniform4f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGlDriver::reset(c.missing);
    kiln::platform::GlApi api;
    testing::internal::CaptureStderr();
    const bool loaded = loadGlFunctions(FakeGlDriver::resolve, api);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, c.missing.empty());
    EXPECT_EQ(linesStartingWith(err, "[gs-gl]"), c.lines) << err;
    // Each of the 34 is asked for, in order, whatever was missing before it.
    ASSERT_GE(FakeGlDriver::asked.size(), kGsGlEntryPoints.size());
    for (size_t i = 0; i < kGsGlEntryPoints.size(); ++i) EXPECT_EQ(FakeGlDriver::asked[i], kGsGlEntryPoints[i]);
    if (loaded) {
      EXPECT_NE(api.BlitFramebuffer, nullptr);
    }
  }
}

// A resolver without one of the 34: the set-up fails at the first present
// for good, no draw reaches local memory, and a transfer still reaches the
// picture the GS shows.
TEST(GsGlEntryPoints, AMissingEntryPointLeavesTransfersInThePictureAndDrawsOut) {
  FakeGlDriver::reset({"glBlitFramebuffer"});
  GsGlBackendOptions options;
  options.resolver = FakeGlDriver::resolve;
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsPrivilegedRegisters privileged{};
  GsCore gs(std::make_unique<GsGlBackend>(options));
  gs.attachLocalMemory(vram.data(), uint32_t(vram.size()), &privileged);
  const GsDisplayRequest show = gs_gl_test::showFrame();
  privileged.words[GsPrivilegedRegisters::PMODE] = show.PMODE;
  privileged.words[GsPrivilegedRegisters::DISPFB1] = show.DISPFB1;
  privileged.words[GsPrivilegedRegisters::DISPLAY1] = show.DISPLAY1;

  // A 4 x 2 image into the frame at (8, 4), and a sprite over (0, 0)-(16, 16).
  const uint32_t image[8] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu,
                             0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu};
  gs.uploadImage(uint64_t(10) << 48, uint64_t(8) << 32 | uint64_t(4) << 48, 4 | uint64_t(2) << 32, 0,
                 reinterpret_cast<const uint8_t*>(image), sizeof image);
  gs.withBackend([](GSRasterBackend& b) {
    b.drawPrimitive(gs_test::primitive(kGsSprite, {gs_test::vertex(0, 0, 0xFF808080u), gs_test::vertex(16, 16, 0xFF808080u)}));
  });
  testing::internal::CaptureStderr();
  gs.refreshDisplay();
  gs.refreshDisplay();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(linesStartingWith(err, "[gs-gl] missing"), std::vector<std::string>{"[gs-gl] missing glBlitFramebuffer"})
      << err;

  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0, displayFbp = 0, sourceFbp = 0;
  bool preferred = false;
  ASSERT_TRUE(gs.copyDisplayImage(pixels, w, h, displayFbp, sourceFbp, preferred));
  ASSERT_EQ(w, 640u);
  EXPECT_EQ(pixels[4 * w + 8], 0xFF0000FFu);   // the transfer's first pixel
  EXPECT_EQ(pixels[5 * w + 11], 0xFFAABBCCu);  // and its last
  EXPECT_EQ(pixels[1 * w + 1], 0xFF000000u);   // the sprite was dropped (black, made opaque)
  gs.withBackend([](GSRasterBackend& b) {
    auto& backend = static_cast<GsGlBackend&>(b);
    EXPECT_TRUE(backend.glFailed());
    EXPECT_EQ(backend.statistics().writeback, 0u);
  });
}

}  // namespace
