// The debugger in a real window under the display (xvfb-run -a -s "-screen 0
// 1920x1080x24"): set up on the runtime's window, drawn over a plain picture,
// hidden and shown again by F1 injected as a player's key press would come.
#include <gtest/gtest.h>

#include "ee_kernel.h"
#include "platform/image.h"
#include "platform/window.h"
#include "ps2_runtime.h"
#include "runtime_debugger.h"

namespace kp = kiln::platform;

namespace {

constexpr int kF1 = 290;
constexpr kp::Rgba8 kPicture{0, 160, 0, 255};

// The debugger's first-use area (60,60 to 840,680 in screen units) inside the
// window, in pixels.
struct Area {
  int x0, y0, x1, y1;
  size_t pixels() const { return size_t(x1 - x0) * size_t(y1 - y0); }
};
Area debuggerArea(const kp::Image& shot, float scale) {
  return {int(60 * scale), int(60 * scale), std::min(int(840 * scale), shot.width),
          std::min(int(680 * scale), shot.height)};
}

// Pixels of that area that are not the picture's colour.
size_t coveredPixels(const kp::Image& shot, float scale) {
  const Area a = debuggerArea(shot, scale);
  size_t covered = 0;
  for (int y = a.y0; y < a.y1; ++y) {
    const uint8_t* row = shot.row(y);
    for (int x = a.x0; x < a.x1; ++x) {
      const uint8_t* p = row + size_t(x) * 4;
      if (p[0] != kPicture.r || p[1] != kPicture.g || p[2] != kPicture.b) ++covered;
    }
  }
  return covered;
}

TEST(DebuggerWindow, F1HidesTheWindowAndShowsItAgain) {
  PS2Runtime runtime;
  installEeKernel(runtime);
  ASSERT_TRUE(runtime.initialize("debugger window test"))
      << "needs a display: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"";
  kp::Window& window = runtime.window();
  window.setTargetFrameRate(0);
  DebuggerState state;
  debugUiSetup(runtime, state);
  ASSERT_TRUE(state.backendReady);
  const float scale = window.framebufferScaleX();

  auto frame = [&] {
    EXPECT_TRUE(window.beginFrame());
    window.canvas().clear(kPicture);
    drawRuntimeDebugger(state, runtime);
    kp::Image shot = window.readScreen();
    window.endFrame();
    return shot;
  };
  // Injected keys reach the state at the next poll, the end of a frame: a
  // press is seen by the frame after the one it was made in.
  auto press = [&](bool down) {
    window.input().injectKey(kF1, down);
    return frame();
  };

  // ImGui lays a window out over its first frames; the third shows it.
  frame();
  frame();
  const kp::Image shown = frame();
  const size_t area = debuggerArea(shown, scale).pixels();
  ASSERT_GT(area, 0u);
  EXPECT_GT(coveredPixels(shown, scale), area * 9 / 10) << "the window covers its area";
  press(true);
  EXPECT_EQ(coveredPixels(press(false), scale), 0u) << "F1 hides it";
  EXPECT_FALSE(state.visible);
  EXPECT_EQ(coveredPixels(frame(), scale), 0u) << "and it stays hidden";
  press(true);
  frame();
  EXPECT_TRUE(state.visible);
  EXPECT_GT(coveredPixels(press(false), scale), area * 9 / 10) << "a second F1 shows it again";

  debugUiShutdown(runtime, state);
  EXPECT_FALSE(state.backendReady);
  EXPECT_EQ(coveredPixels(frame(), scale), 0u) << "nothing draws once shut down";
}

}  // namespace
