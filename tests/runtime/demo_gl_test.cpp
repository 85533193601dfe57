// The demo on the OpenGL GS backend at internal scale 3, run in this process
// so the test can look at the GL side itself: the window's picture (the
// readout of local memory after the write-back) against the software
// rasterizer's picture of the same demo, and the displayed render target,
// read back here with GL calls at 3x, against the same pixels.
//
// Both runs stop once their picture has been on screen for a few frames.
// (The window's GL driver keeps allocations LeakSanitizer reports: no ASan.)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo_picture_check.h"
#include "ee_kernel.h"
#include "gs_gl_backend.h"
#include "gs_gl_install.h"
#include "platform/window.h"
#include "ps2_runtime.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using demo_check::ExpectedPixel;
using demo_check::Region;

constexpr int kScale = 3;
constexpr uint64_t kSettledFrames = 20;

// What one run keeps of its picture.
struct Capture {
  bool useGl = false;
  uint64_t framesWithPicture = 0;
  kiln::platform::Image screen;
  // Texels at (3x + 1, 3y + 1) of the displayed target for each sampled pixel.
  std::vector<uint32_t> targetTexels;
  GsGlDisplayedTarget shown;
  bool done = false;
};

// Every eighth pixel in both directions of the regions the check judges.
std::vector<std::pair<int, int>> sampledPixels() {
  std::vector<std::pair<int, int>> pixels;
  for (int y = 0; y < 448; y += 8)
    for (int x = 0; x < 640; x += 8) {
      const Region r = demo_check::expectedPixel(x, y).region;
      if (r == Region::kStrip || r == Region::kSprite) pixels.emplace_back(x, y);
    }
  return pixels;
}

bool pictureIsUp(const kiln::platform::Image& screen) {
  // The strip's first triangle at its centre is not the background.
  const kiln::platform::Rgba8 strip = screen.at(120, 150), background = screen.at(320, 224);
  return strip.r != background.r || strip.g != background.g || strip.b != background.b;
}

void onFrame(PS2Runtime& runtime, void* user) {
  Capture& c = *static_cast<Capture*>(user);
  if (c.done) return;
  kiln::platform::Window& window = runtime.window();
  kiln::platform::Image screen = window.readScreen();
  if (!pictureIsUp(screen)) return;
  GsGlBackend* backend = activeGsGlBackend.load();
  if (c.useGl && (backend == nullptr || !backend->displayedTarget(c.shown))) return;
  if (++c.framesWithPicture < kSettledFrames) return;
  c.screen = std::move(screen);
  if (c.useGl) {
    const kiln::platform::GlApi& gl = window.gl();
    GLuint framebuffer = 0;
    GLint previous = 0;
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.shown.texture, 0);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    for (const auto& [x, y] : sampledPixels()) {
      uint32_t texel = 0;
      gl.ReadPixels(x * kScale + 1, y * kScale + 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
      c.targetTexels.push_back(texel);
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    gl.DeleteFramebuffers(1, &framebuffer);
  }
  c.done = true;
  runtime.stopFlag = true;
}

void noHook(PS2Runtime&, void*) {}

Capture runDemo(const fs::path& folder, bool useGl) {
  Capture capture;
  capture.useGl = useGl;
  const fs::path elf = folder / (useGl ? "gl" : "cpu") / "bmqac_demo.elf";
  fs::create_directories(elf.parent_path());
  fs::copy_file(BMQAC_DEMO_GUEST, elf, fs::copy_options::overwrite_existing);
  PS2Runtime runtime;
  installEeKernel(runtime);
  runtime.setHooks(&noHook, &onFrame, &noHook, &capture);
  EXPECT_TRUE(runtime.initialize("demo on the GL backend"));
  EXPECT_TRUE(runtime.loadELF(elf.string()));
  if (useGl) {
    EXPECT_TRUE(installGsGlBackend(runtime.gsCore, kScale));
  }
  runtime.run();
  return capture;
}

uint32_t rgb(kiln::platform::Rgba8 p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

bool within(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

TEST(DemoOnGl, ThePictureAndTheDisplayedTargetAtScale3MatchTheSoftwareRasterizers) {
  kiln_test::ScratchDir dir;
  // Keeps the display connection between the two runs' windows: a display
  // server that resets when its last client leaves may refuse the next one
  // for a moment.
  kiln::platform::Window keeper;
  kiln::platform::WindowOptions keeperOptions;
  keeperOptions.hidden = true;
  keeperOptions.width = keeperOptions.height = 16;
  ASSERT_TRUE(keeper.open(keeperOptions)) << "needs a display: run under xvfb-run -a";
  const Capture software = runDemo(dir.path(), false);
  ASSERT_TRUE(software.done) << "the software run showed no picture";
  const Capture gl = runDemo(dir.path(), true);
  ASSERT_TRUE(gl.done) << "the GL run showed no picture";
  EXPECT_EQ(activeGsGlBackend.load(), nullptr);

  // The software picture is the demo's, pixel for pixel.
  const demo_check::PictureCheck check = demo_check::checkDemoPicture(software.screen);
  EXPECT_EQ(check.mismatches, 0u) << check.firstMismatches;

  EXPECT_EQ(gl.shown.fbp, 0);
  EXPECT_EQ(gl.shown.scale, kScale);
  EXPECT_EQ(gl.shown.textureSize, 1024u * kScale);
  EXPECT_EQ(gl.shown.width, 640u);
  EXPECT_EQ(gl.shown.height, 448u);
  ASSERT_EQ(gl.screen.width, 640);
  ASSERT_EQ(gl.screen.height, 448);

  // The chosen pixels: the strip's are Gouraud colours (within 1 per
  // channel), the sprite's decal texels with whole-texel coordinates (exact).
  const std::vector<std::pair<int, int>> pixels = sampledPixels();
  ASSERT_EQ(gl.targetTexels.size(), pixels.size());
  int stripPixels = 0, spritePixels = 0, screenMismatches = 0, targetMismatches = 0;
  std::string first;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const auto [x, y] = pixels[i];
    const bool strip = demo_check::expectedPixel(x, y).region == Region::kStrip;
    (strip ? stripPixels : spritePixels)++;
    const int tolerance = strip ? 1 : 0;
    const uint32_t want = rgb(software.screen.at(x, y));
    const uint32_t onScreen = rgb(gl.screen.at(x, y));
    const uint32_t texel = gl.targetTexels[i];
    const uint32_t inTarget = (texel & 0xFF) << 16 | (texel & 0xFF00) | ((texel >> 16) & 0xFF);
    if (!within(want, onScreen, tolerance) && ++screenMismatches <= 5)
      first += "screen (" + std::to_string(x) + "," + std::to_string(y) + ")\n";
    if (!within(want, inTarget, tolerance) && ++targetMismatches <= 5)
      first += "target (" + std::to_string(x) + "," + std::to_string(y) + ")\n";
  }
  EXPECT_GT(stripPixels, 500);
  EXPECT_GT(spritePixels, 400);
  EXPECT_EQ(screenMismatches, 0) << first;
  EXPECT_EQ(targetMismatches, 0) << first;
}

}  // namespace
