// bmqac on the demo with the host shell in its window, run as a player runs
// it from a folder of its own (the settings file lives beside the program).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "picture_in_window.h"
#include "platform/image.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
namespace kp = kiln::platform;
using namespace shell_test;

namespace {

class ShellProgram : public ::testing::Test {
 protected:
  ProcessResult runDemo(const std::string& settings, const std::map<std::string, std::optional<std::string>>& env) {
    if (!settings.empty()) writeText(dir_ / "Brookmead QAC.ini", settings);
    return runDemoIn(dir_.path(), BMQAC_PROGRAM, BMQAC_DEMO_GUEST, BMQAC_DEMO_DISC, env);
  }
  kp::Image shot(int second) { return kp::readPng((dir_ / ("shot-t00" + std::to_string(second) + ".png")).string()); }

  ScratchDir dir_;
};

}  // namespace

// Cross held from 5.0 to 6.3 s of vertical-blank time (59.94 per second of
// the kernel's count), whatever the host clock does: 78 vertical blanks.
TEST_F(ShellProgram, APadScriptTimedByVerticalBlanksAdvancesAndThePictureSitsBelowTheStrip) {
  const ProcessResult r = runDemo("window_size=1\nwidescreen=0\n",
                                  {{"BMQAC_PADCLOCK", "vsync"},
                                   {"BMQAC_PADSCRIPT", "5.0:4000,5.3:4000,5.6:4000,5.9:4000"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t held = r.out.find("[demo] Cross held (X or Space on the keyboard): the background is white\n");
  ASSERT_NE(held, std::string::npos) << "the vertical-blank clock did not move the script\n" << r.out;
  // The script starts at vertical blank 300, the demo's "5 s" line.
  EXPECT_GT(held, r.out.find("[demo] 4 s: 240 vertical blanks\n")) << r.out;
  EXPECT_LT(held, r.out.find("[demo] 6 s: 360 vertical blanks\n")) << r.out;
  const size_t released = r.out.find("[demo] Cross released after ");
  ASSERT_NE(released, std::string::npos) << r.out;
  const int blanks = std::atoi(r.out.c_str() + released + std::strlen("[demo] Cross released after "));
  EXPECT_GE(blanks, 77) << r.out;
  EXPECT_LE(blanks, 79) << r.out;
  // The OpenGL renderer's post chain makes the picture, not the run loop's
  // letterboxed readout.
  EXPECT_NE(r.err.find("[gs-gl] OpenGL GS backend installed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[present] no GS post-processing chain in this run"), std::string::npos) << r.err;

  // Window size 1 at 4:3: a 640 x 480 picture area under the strip, which
  // the post chain's 4:3 picture fills.
  const kp::Image later = shot(3);
  ASSERT_EQ(later.width, 640);
  ASSERT_EQ(later.height, 480 + kiln_test::menuStripPixels());
  const kiln_test::PicturePlacement presented{true, 0, false};
  const kp::Rgba8 centre = kiln_test::picturePixel(later, 320, 224, 640, 448, presented);
  EXPECT_GT(int(centre.r) + int(centre.g) + int(centre.b), 0) << "the picture stayed black";
  const kp::RectF rect = kiln_test::pictureRect(later.width, later.height, 640, 448, presented, false);
  EXPECT_EQ(rect.width, 640.0f);
  EXPECT_EQ(rect.height, 480.0f);
  EXPECT_EQ(rect.y, float(kiln_test::menuStripPixels()));
  EXPECT_EQ(later.at(320, int(rect.y)), later.at(320, int(rect.y) + 8)) << "the background reaches the top row";
  EXPECT_NE(later.at(later.width - 3, kiln_test::menuStripPixels() / 2), centre) << "the strip is not the picture";
}
