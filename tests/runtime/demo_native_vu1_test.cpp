// The demo's strip goes through its VU1 microprogram (demo/demo_strip.vsm),
// which bmqac carries as a native program. Two runs at once, each in a folder
// of its own: one with native programs (a capture of the first native run
// proves it ran natively and to its end), one with them off (the
// interpreter). Their screenshots must be the same bytes, but for the movie's
// corner: the movie follows the sound's clock, so which of its pictures is
// the last one uploaded may differ between two runs (VU1 draws nothing there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo_picture.h"
#include "demo_picture_check.h"
#include "picture_in_window.h"
#include "platform/image.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

// Cross held from 6 s to 7.9 s of host time: the background is white then in
// both runs, whatever colour guest time has reached.
constexpr const char* kCrossHeld = "6.0:4000,6.3:4000,6.6:4000,6.9:4000,7.2:4000,7.5:4000";

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// bmqac on the demo and its disc, started in `folder` (where it writes its
// screenshots and memory cards).
ProcessResult runDemoIn(const fs::path& folder, const std::map<std::string, std::optional<std::string>>& extraEnv) {
  const fs::path elf = folder / "bmqac_demo.elf";
  fs::copy_file(BMQAC_DEMO_GUEST, elf, fs::copy_options::overwrite_existing);
  std::map<std::string, std::optional<std::string>> env = {{"KILN_MUTE", "1"},
                                                           {"KILN_SHOT", "1"},
                                                           {"BMQAC_GS", "cpu"},
                                                           {"BMQAC_PADSCRIPT", kCrossHeld},
                                                           {"XDG_DATA_HOME", (folder / "share").string()},
                                                           {"KILN_VU1_NATIVE", std::nullopt},
                                                           {"VU1C_NATIVE", std::nullopt},
                                                           {"KILN_VU1_NATIVE_CHECK", std::nullopt},
                                                           {"BMQAC_VU1CAPTURE", std::nullopt}};
  for (const auto& [name, value] : extraEnv) env[name] = value;
  const std::string command = "cd " + quoted(folder) + " && exec " + quoted(BMQAC_PROGRAM) + " " +
                              quoted(elf) + " " + quoted(BMQAC_DEMO_DISC);
  return runProcess("/bin/sh", {"-c", command}, env);
}

uint32_t wordAt(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A screenshot of the window with the movie's corner of the picture blacked
// out, so two runs can be compared byte for byte everywhere else.
kiln::platform::Image withoutMovieCorner(const fs::path& shot) {
  kiln::platform::Image window = kiln::platform::readPng(shot.string());
  if (window.empty()) return window;
  int left = 0, top = 0, right = 0, bottom = 0;
  kiln_test::pictureToWindow(window.width, window.height, 640, 448, DEMO_MOVIE_X, DEMO_MOVIE_Y, left, top);
  kiln_test::pictureToWindow(window.width, window.height, 640, 448, DEMO_MOVIE_X + DEMO_MOVIE_WIDTH,
                             DEMO_MOVIE_Y + DEMO_MOVIE_HEIGHT, right, bottom);
  const size_t pixelBytes = kiln::platform::bytesPerPixel(window.format);
  for (int y = std::max(top - 1, 0); y < std::min(bottom + 1, window.height); ++y) {
    const int from = std::max(left - 1, 0), to = std::min(right + 1, window.width);
    if (from < to) std::memset(window.row(y) + from * pixelBytes, 0, (to - from) * pixelBytes);
  }
  return window;
}

}  // namespace

TEST(DemoNativeVu1, TheScreenshotIsTheSameWithNativeProgramsOnAndOff) {
  ScratchDir nativeDir, interpretedDir;
  ProcessResult native, interpreted;
  std::thread nativeRun([&] { native = runDemoIn(nativeDir.path(), {{"BMQAC_VU1CAPTURE", "cap.bin,0,1"}}); });
  std::thread interpretedRun([&] { interpreted = runDemoIn(interpretedDir.path(), {{"KILN_VU1_NATIVE", "0"}}); });
  nativeRun.join();
  interpretedRun.join();
  ASSERT_EQ(native.exitCode, 0) << native.err;
  ASSERT_EQ(interpreted.exitCode, 0) << interpreted.err;
  for (const ProcessResult* r : {&native, &interpreted}) {
    EXPECT_NE(r->out.find("[demo] picture: a Gouraud strip (transformed and kicked by VU1)"), std::string::npos)
        << r->out;
    EXPECT_EQ(r->err.find("Error during program execution"), std::string::npos) << r->err;
  }

  // The native run: its first native VU1 run captured, a program that ended
  // (result 1) after one kick. The interpreted run has no native runs.
  EXPECT_NE(native.err.find("[vu1c] capture complete"), std::string::npos) << native.err;
  const std::string capture = fileBytes(nativeDir.path() / "cap.bin");
  ASSERT_GE(capture.size(), 28u);
  EXPECT_EQ(capture.substr(0, 4), "BVU1");
  EXPECT_EQ(capture.substr(12, 4), "RUN1");
  EXPECT_EQ(wordAt(capture, 16), 0u) << "start pc";
  EXPECT_EQ(wordAt(capture, 20), 1u) << "the native program did not run to its end";
  EXPECT_EQ(wordAt(capture, 24), 1u) << "kicks";

  // The shots at 7 s, with the background white in both.
  const fs::path first = nativeDir.path() / "shot-t007.png";
  const fs::path second = interpretedDir.path() / "shot-t007.png";
  ASSERT_TRUE(fs::exists(first));
  ASSERT_TRUE(fs::exists(second));
  const kiln::platform::Image nativeShot = withoutMovieCorner(first);
  const kiln::platform::Image interpretedShot = withoutMovieCorner(second);
  ASSERT_FALSE(nativeShot.empty());
  EXPECT_EQ(nativeShot.width, interpretedShot.width);
  EXPECT_EQ(nativeShot.height, interpretedShot.height);
  EXPECT_TRUE(nativeShot.pixels == interpretedShot.pixels) << "the screenshots differ";
  const demo_check::PictureCheck check =
      demo_check::checkDemoPicture(kiln_test::pictureImage(kiln::platform::readPng(first.string())));
  EXPECT_EQ(check.mismatches, 0u) << check.firstMismatches;
  EXPECT_GT(check.stripPixels, 50000u);
  EXPECT_GT(check.backgroundPixels, 100000u);
}
