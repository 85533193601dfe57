// Render targets of the OpenGL backend with a real context: uploads into a
// live target, the write-back around writes that arrive during a present,
// the target that the presentation shows, a failed program link, and the GL
// state the window's own drawing finds after a present.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_core.h"
#include "gs_gl_test_support.h"
#include "gs_packet_builder.h"
#include "gs_privileged_registers.h"
#include "gs_test_support.h"

namespace {

using gs_gl_test::HiddenWindowTest;
using gs_gl_test::linesStartingWith;
using gs_gl_test::showFrame;
using gs_test::primitive;
using gs_test::vertex;

using gs_gl_test::readTexels;

// A GsCore with the OpenGL backend on its own memory and privileged block,
// showing a 640 x 448 PSMCT32 frame at FBP 0.
struct GlFrontEnd {
  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  GsPrivilegedRegisters privileged{};
  GsGlBackend* backend = nullptr;
  GsCore gs;

  explicit GlFrontEnd(GsGlBackendOptions options = {}) : gs(makeBackend(options)) {
    gs.attachLocalMemory(vram.data(), uint32_t(vram.size()), &privileged);
    show(0);
  }
  std::unique_ptr<GSRasterBackend> makeBackend(const GsGlBackendOptions& options) {
    auto b = std::make_unique<GsGlBackend>(options);
    backend = b.get();
    return b;
  }
  void show(uint32_t fbp) {
    const GsDisplayRequest q = showFrame(fbp);
    privileged.words[GsPrivilegedRegisters::PMODE] = q.PMODE;
    privileged.words[GsPrivilegedRegisters::DISPFB1] = q.DISPFB1;
    privileged.words[GsPrivilegedRegisters::DISPLAY1] = q.DISPLAY1;
  }
  void draw(const GsPrimitive& p) {
    gs.withBackend([&](GSRasterBackend& b) { b.drawPrimitive(p); });
  }
  // A PSMCT32 image into the 640-wide buffer at FBP.
  void upload(uint32_t fbp, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint32_t>& pixels) {
    gs.uploadImage(uint64_t(fbp * 32) << 32 | uint64_t(10) << 48, uint64_t(x) << 32 | uint64_t(y) << 48,
                   w | uint64_t(h) << 32, 0, reinterpret_cast<const uint8_t*>(pixels.data()),
                   uint32_t(pixels.size() * 4));
  }
  uint32_t memoryPixel(int x, int y, uint32_t fbp = 0) { return gs_gl_test::readFrame(vram, PSMCT32, fbp, 10, x, y); }
  std::vector<uint32_t> picture() {
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0, displayFbp = 0, sourceFbp = 0;
    bool preferred = false;
    gs.copyDisplayImage(pixels, w, h, displayFbp, sourceFbp, preferred);
    return pixels;
  }
};

GsPrimitive flatSprite(int x0, int y0, int x1, int y1, uint32_t rgba, uint32_t fbp = 0) {
  GsDrawContext c = gs_test::defaultContext();
  c.frame.FBP = fbp;
  return primitive(kGsSprite, {vertex(float(x0), float(y0), rgba), vertex(float(x1), float(y1), rgba)}, c);
}

class GsGlTargets : public HiddenWindowTest {};

// An image uploaded into a frame that the GL draws into reaches its render
// target at the next present, so the write-back of a later draw over the
// whole frame keeps it; at 3x the target holds it scaled.
TEST_F(GsGlTargets, AnUploadIntoALiveTargetIsInItAfterTheNextPresent) {
  GsGlBackendOptions options;
  options.scale = 3;
  GlFrontEnd f(options);
  f.draw(flatSprite(0, 0, 16, 16, 0xFF0000FFu));
  f.gs.refreshDisplay();
  ASSERT_TRUE(f.backend->glReady());
  EXPECT_EQ(f.memoryPixel(3, 3), 0xFF0000FFu);

  const std::vector<uint32_t> image = {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu};
  f.upload(0, 100, 50, 2, 2, image);
  f.gs.refreshDisplay();
  f.draw(flatSprite(0, 0, 16, 16, 0xFF00FF00u));  // dirty: the whole frame's scissor
  f.gs.refreshDisplay();
  EXPECT_EQ(f.memoryPixel(3, 3), 0xFF00FF00u);
  EXPECT_EQ(f.memoryPixel(100, 50), 0xFF112233u);
  EXPECT_EQ(f.memoryPixel(101, 51), 0xFFAABBCCu);
  EXPECT_EQ(f.picture()[51 * 640 + 101], 0xFFAABBCCu);

  const GLuint target = f.backend->renderer().targetTexture(0);
  ASSERT_NE(target, 0u);
  const std::vector<uint32_t> texels = readTexels(window_->gl(), target, 300, 150, 6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(texels[size_t(y) * 6 + x], image[size_t(y / 3) * 2 + x / 3]) << x << "," << y;
  EXPECT_GE(f.backend->statistics().rtUploads, 2u);
}

// A write that reaches local memory while the present's batch runs on the GL
// side is not overwritten by that present's write-back.
TEST_F(GsGlTargets, TheWriteBackLeavesWritesThatArrivedAfterTheBatchWasTaken) {
  GlFrontEnd* front = nullptr;
  GsGlBackendOptions options;
  options.afterExecution = [&] {
    if (front == nullptr) return;
    front->upload(0, 4, 4, 2, 1, {0xFF0A0B0Cu, 0xFF0D0E0Fu});  // the same layout
    // Another layout over the same pages (PSMCT32, 128 wide).
    const GsTransferSetup other = gs_gl_test::hostToLocal(0, 2, PSMCT32, 64, 0, 1, 1);
    const uint32_t pixel = 0xFF998877u;
    front->gs.withBackend([&](GSRasterBackend& b) {
      b.beginTransfer(other);
      b.writeTransferData(reinterpret_cast<const uint8_t*>(&pixel), 4);
    });
    front = nullptr;
  };
  GlFrontEnd f(options);
  f.draw(flatSprite(0, 0, 128, 64, 0xFF404040u));
  front = &f;
  f.gs.refreshDisplay();
  EXPECT_EQ(f.memoryPixel(4, 4), 0xFF0A0B0Cu);
  EXPECT_EQ(f.memoryPixel(5, 4), 0xFF0D0E0Fu);
  EXPECT_EQ(gs_gl_test::readFrame(f.vram, PSMCT32, 0, 2, 64, 0), 0xFF998877u);
  EXPECT_EQ(f.memoryPixel(6, 4), 0xFF404040u);    // the drawing around them came back
  EXPECT_EQ(f.memoryPixel(127, 63), 0xFF404040u);
  // At the next present the target receives the upload.
  f.gs.refreshDisplay();
  EXPECT_EQ(readTexels(window_->gl(), f.backend->renderer().targetTexture(0), 4, 4, 1, 1)[0], 0xFF0A0B0Cu);
}

// An upload whose base lies whole pages into a live target, in its width and
// format (a movie picture into a corner of the frame), reaches the target
// at its place there.
TEST_F(GsGlTargets, AnUploadBasedPagesIntoATargetReachesItAtItsPlace) {
  GlFrontEnd f;
  f.draw(flatSprite(0, 0, 640, 448, 0xFF102030u));
  f.gs.refreshDisplay();
  ASSERT_TRUE(f.backend->glReady());
  // Block 352 = page 11: page row 1, column 1 of the 640-wide frame, so the
  // upload's (2, 3) is the frame's (66, 35).
  f.upload(11, 2, 3, 4, 4, std::vector<uint32_t>(16, 0xFF0A0B0Cu));
  f.gs.refreshDisplay();
  const GLuint target = f.backend->renderer().targetTexture(0);
  EXPECT_EQ(readTexels(window_->gl(), target, 66, 35, 1, 1)[0], 0xFF0A0B0Cu);
  EXPECT_EQ(readTexels(window_->gl(), target, 69, 38, 1, 1)[0], 0xFF0A0B0Cu);
  EXPECT_EQ(readTexels(window_->gl(), target, 70, 35, 1, 1)[0], 0xFF102030u);
  EXPECT_EQ(readTexels(window_->gl(), target, 2, 3, 1, 1)[0], 0xFF102030u);
  EXPECT_EQ(f.memoryPixel(66, 35), 0xFF0A0B0Cu) << "the write-back kept it";
}

// A full-screen copy sprite from the buffer at block 0x1180 (FBP 140) into
// FBP 0 makes the readout show its source, and the displayed target is FBP
// 140, not the block pointer.
TEST_F(GsGlTargets, AFullScreenCopySpriteMakesItsSourceTheDisplayedTarget) {
  using namespace gs_test;
  GlFrontEnd f;
  f.draw(flatSprite(0, 0, 640, 448, 0xFF336699u, 140));
  f.gs.refreshDisplay();
  EXPECT_EQ(f.backend->displayedFbp(), 0) << "before the copy: the frame the registers name";
  f.gs.writeRegister(kGsFRAME_2, 0 | (10ull << 16));
  f.gs.writeRegister(kGsTEX0_2, (140 * 32) | (10ull << 14) | (10ull << 26) | (9ull << 30) | (1ull << 35));
  f.gs.writeRegister(kGsALPHA_2, 0x80'00000064ull);
  f.gs.writeRegister(kGsSCISSOR_2, (639ull << 16) | (447ull << 48));
  f.gs.writeRegister(kGsZBUF_2, 0x100 | (1ull << 32));
  f.gs.writeRegister(kGsTEST_2, 1ull << 17);
  f.gs.writeRegister(kGsPRIM, prim(kGsSprite, kTME | kABE | kFST | kCTXT));
  f.gs.writeRegister(kGsUV, 0);
  f.gs.writeRegister(kGsXYZ2, xyz(0, 0));
  f.gs.writeRegister(kGsUV, (640ull << 4) | ((448ull << 4) << 16));
  f.gs.writeRegister(kGsXYZ2, xyz(640, 448));
  f.gs.refreshDisplay();
  EXPECT_EQ(f.backend->displayedFbp(), 140);
  GsGlDisplayedTarget shown;
  ASSERT_TRUE(f.backend->displayedTarget(shown));
  EXPECT_EQ(shown.texture, f.backend->renderer().targetTexture(140));
  EXPECT_EQ(shown.width, 640u);
  EXPECT_EQ(shown.height, 448u);
}

// A flip to a buffer drawn after the one shown before keeps the one shown
// before on screen.
TEST_F(GsGlTargets, AFlipToABufferDrawnLaterKeepsThePreviousOne) {
  GlFrontEnd f;
  f.draw(flatSprite(0, 0, 8, 8, 0xFF0000FFu, 0));
  f.gs.refreshDisplay();
  EXPECT_EQ(f.backend->displayedFbp(), 0);
  f.draw(flatSprite(0, 0, 8, 8, 0xFF00FF00u, 140));
  f.show(140);
  f.gs.refreshDisplay();
  EXPECT_EQ(f.backend->displayedFbp(), 0) << "140 was drawn after 0";
  f.show(0);
  f.gs.refreshDisplay();
  EXPECT_EQ(f.backend->displayedFbp(), 0) << "0 shown again, drawn before 140";
}

// A draw program that does not link: reported, and for good; the game goes
// on, and what transfers put into the frame reaches the picture while draws
// do not.
TEST_F(GsGlTargets, AFailedLinkDropsDrawsForGoodAndKeepsTransfers) {
  GsGlBackendOptions options;
  options.fragmentSource = "#version 330 core\nvoid main() { this does not compile }\n";
  GlFrontEnd f(options);
  f.draw(flatSprite(0, 0, 16, 16, 0xFF0000FFu));
  testing::internal::CaptureStderr();
  f.gs.refreshDisplay();
  f.upload(0, 20, 20, 2, 1, {0xFF123456u, 0xFF654321u});
  f.draw(flatSprite(30, 30, 40, 40, 0xFF00FF00u));
  f.gs.refreshDisplay();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(linesStartingWith(err, "[gs-gl] shader compile failed: ").size(), 1u) << err;
  EXPECT_EQ(linesStartingWith(err, "[gs-gl] program link failed: ").size(), 1u) << err;
  EXPECT_TRUE(linesStartingWith(err, "[gs-gl] OpenGL GS backend ready").empty());
  EXPECT_TRUE(f.backend->glFailed());
  const std::vector<uint32_t> picture = f.picture();
  ASSERT_EQ(picture.size(), 640u * 448u);
  EXPECT_EQ(picture[20 * 640 + 20], 0xFF123456u);
  EXPECT_EQ(picture[20 * 640 + 21], 0xFF654321u);
  EXPECT_EQ(picture[5 * 640 + 5], 0xFF000000u);
  EXPECT_EQ(picture[35 * 640 + 35], 0xFF000000u);
  GsGlDisplayedTarget shown;
  EXPECT_FALSE(f.backend->displayedTarget(shown)) << "nothing for the presentation to show";
}

// The window's 2D drawing shares the context: a present leaves the state it
// found.
TEST_F(GsGlTargets, APresentLeavesTheGlStateItFound) {
  const kiln::platform::GlApi& gl = window_->gl();
  GLuint framebuffer = 0, texture = 0;
  gl.GenFramebuffers(1, &framebuffer);
  gl.GenTextures(1, &texture);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  gl.ActiveTexture(GL_TEXTURE3);
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.Viewport(1, 2, 30, 40);
  gl.Enable(GL_BLEND);
  gl.Disable(GL_SCISSOR_TEST);
  gl.ActiveTexture(GL_TEXTURE3);
  GLint program = 0;
  gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);

  GsGlBackendOptions options;
  options.scale = 2;
  GlFrontEnd f(options);
  GsPrimitive p = flatSprite(0, 0, 16, 16, 0x80FF00FFu);
  p.ABE = 1;
  p.context.ALPHA = 0x44;
  f.draw(p);
  f.gs.refreshDisplay();
  ASSERT_TRUE(f.backend->glReady());

  GLint value = 0, viewport[4] = {};
  gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(GLuint(value), framebuffer);
  gl.GetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE3);
  gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(GLuint(value), texture);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(GLuint(value), texture);
  gl.GetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 30, 40}));
  EXPECT_TRUE(gl.IsEnabled(GL_BLEND));
  EXPECT_FALSE(gl.IsEnabled(GL_SCISSOR_TEST));
  EXPECT_FALSE(gl.IsEnabled(GL_DEPTH_TEST));
  gl.GetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, program);
  gl.GetIntegerv(GL_BLEND_EQUATION_ALPHA, &value);
  EXPECT_EQ(value, GL_FUNC_ADD);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(1, &framebuffer);
  gl.DeleteTextures(1, &texture);
}

}  // namespace
