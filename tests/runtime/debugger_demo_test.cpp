// The debugger over the demo in this process, through the runtime's developer
// hooks as the entry installs them: once the demo's picture has settled, the
// debugger window covers part of it; F1, injected as a key press, hides the
// window and the next frame is the demo's picture pixel for pixel.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_picture_check.h"
#include "ee_kernel.h"
#include "platform/window.h"
#include "ps2_runtime.h"
#include "runtime_debugger.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace kp = kiln::platform;

constexpr int kF1 = 290;
constexpr int kSettledFrames = 20;

struct DemoRun {
  DebuggerState debugger;
  int framesWithPicture = 0;
  bool pressed = false;
  bool done = false;
  kp::Image shown, hidden;
};

// The demo draws its picture over the whole 640 x 448 window; it is up once
// the strip's first triangle is not the background's colour.
bool pictureIsUp(const kp::Image& screen) {
  const kp::Rgba8 strip = screen.at(120, 150), background = screen.at(600, 40);
  return strip.r != background.r || strip.g != background.g || strip.b != background.b;
}

void setup(PS2Runtime& runtime, void* user) { debugUiSetup(runtime, static_cast<DemoRun*>(user)->debugger); }
void shutdown(PS2Runtime& runtime, void* user) { debugUiShutdown(runtime, static_cast<DemoRun*>(user)->debugger); }

// Keys injected here reach the input state at this frame's end: the debugger
// sees F1 in the next frame.
void onFrame(PS2Runtime& runtime, void* user) {
  DemoRun& run = *static_cast<DemoRun*>(user);
  drawRuntimeDebugger(run.debugger, runtime);
  if (run.done) return;
  kp::Window& window = runtime.window();
  kp::Image screen = window.readScreen();
  if (run.pressed) {
    run.hidden = std::move(screen);
    window.input().injectKey(kF1, false);
    run.done = true;
    runtime.stopFlag = true;
    return;
  }
  if (!pictureIsUp(screen) || ++run.framesWithPicture < kSettledFrames) return;
  run.shown = std::move(screen);
  window.input().injectKey(kF1, true);
  run.pressed = true;
}

TEST(DebuggerOverTheDemo, F1HidesTheWindowAndLeavesTheDemosPicture) {
  kiln_test::ScratchDir dir;
  const fs::path elf = dir / "bmqac_demo.elf";
  fs::copy_file(BMQAC_DEMO_GUEST, elf);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());  // imgui.ini goes here
  DemoRun run;
  {
    PS2Runtime runtime;
    installEeKernel(runtime);
    runtime.setHooks(&setup, &onFrame, &shutdown, &run);
    ASSERT_TRUE(runtime.initialize("debugger over the demo")) << "needs a display: run under xvfb-run -a";
    ASSERT_TRUE(runtime.loadELF(elf.string()));
    EXPECT_TRUE(run.debugger.backendReady);
    runtime.run();
  }
  fs::current_path(previous);
  ASSERT_TRUE(run.done) << "the demo's picture never settled";
  EXPECT_FALSE(run.debugger.visible);
  EXPECT_FALSE(run.debugger.backendReady) << "shut down with the runtime";

  const demo_check::PictureCheck hidden = demo_check::checkDemoPicture(run.hidden);
  EXPECT_EQ(hidden.mismatches, 0u) << hidden.firstMismatches;
  EXPECT_GT(hidden.stripPixels, 0u);
  const demo_check::PictureCheck shown = demo_check::checkDemoPicture(run.shown);
  EXPECT_GT(shown.mismatches, (shown.stripPixels + shown.spritePixels + shown.backgroundPixels) / 2)
      << "the window covers most of the picture";
}

}  // namespace
