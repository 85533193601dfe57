// bmqac on the demo with the developer's switch: the "Runtime Debugger" window
// over the picture in the program's own screenshot. BMQAC_DEBUGUI attaches it
// whatever its value, "0" too. (F1 is in tools/debug/tests: this process
// takes no key from outside.)
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/image.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
namespace kp = kiln::platform;
using namespace shell_test;

namespace {

// The longest run of one colour close to the dark style's active title bar
// (41, 74, 122) in any row of the top half.
int longestTitleBarRun(const kp::Image& shot) {
  int best = 0;
  for (int y = 0; y < shot.height / 2; ++y) {
    int run = 0;
    const uint8_t* row = shot.row(y);
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = row + size_t(x) * 4;
      const bool title = std::abs(p[0] - 41) <= 3 && std::abs(p[1] - 74) <= 3 && std::abs(p[2] - 122) <= 3;
      run = title ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

class DebuggerProgram : public ::testing::Test {
 protected:
  ProcessResult runDemo(const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::optional<std::string>> all = env;
    all["KILN_SHOT"] = "2";
    all["KILN_HIDDEN"] = "1";  // no window of ours under the display's pointer
    return runDemoIn(dir_.path(), BMQAC_PROGRAM, BMQAC_DEMO_GUEST, BMQAC_DEMO_DISC, all);
  }
  ScratchDir dir_;
};

TEST_F(DebuggerProgram, TheSwitchShowsTheDebuggerOverTheDemo) {
  const ProcessResult r = runDemo({{"BMQAC_DEBUGUI", "0"}, {"BMQAC_DIAG", "2"}, {"BMQAC_WATCH", "100000"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const kp::Image shot = kp::readPng((dir_ / "shot-t002.png").string());
  ASSERT_FALSE(shot.empty());
  EXPECT_GT(longestTitleBarRun(shot), 400) << "the window's title bar (780 wide, cut by a small window)";
  // The diagnostics thread ran beside it.
  EXPECT_NE(r.err.find("[diag]   prof-pc "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[diag]   watch 00100000 = "), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "imgui.ini")) << "ImGui keeps the layout beside the run";
}

TEST_F(DebuggerProgram, WithoutTheSwitchNothingIsDrawnOverThePicture) {
  const ProcessResult r = runDemo({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(longestTitleBarRun(kp::readPng((dir_ / "shot-t002.png").string())), 100);
  EXPECT_FALSE(fs::exists(dir_ / "imgui.ini"));
}

}  // namespace
