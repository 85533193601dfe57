// bmqac and programs made like it, run as a player runs them: one process
// each, in a scratch folder, under the display the tests have. What counts is
// what they print, in which order, the files they leave and the exit code.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "demo_picture_check.h"
#include "demo_picture.h"
#include "picture_in_window.h"
#include "platform/image.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

// Each case runs in a folder of its own, which is also where the programs
// write their screenshots, logs and game folder.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  ProcessResult run(const fs::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& extraEnv = {}) {
    std::map<std::string, std::optional<std::string>> env = {
        {"KILN_MUTE", "1"}, {"KILN_SHOT", "1"}, {"XDG_DATA_HOME", (dir_ / "share").string()}};
    for (const auto& [name, value] : extraEnv) env[name] = value;
    return runProcess(program, args, env);
  }

  ScratchDir dir_;
  fs::path previous_;
};

// The position of each text in `out`, each searched for after the one
// before; npos for the first one missing.
::testing::AssertionResult inOrder(const std::string& out, const std::vector<std::string>& texts) {
  size_t from = 0;
  for (const std::string& text : texts) {
    const size_t at = out.find(text, from);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "missing after offset " << from << ": " << text;
    from = at + text.size();
  }
  return ::testing::AssertionSuccess();
}

// The demo's run counter on card 1 of a folder, as the demo writes it (a
// little-endian word); -1 when there is none.
int64_t savedRuns(const fs::path& folder) {
  std::ifstream in(folder / "mc0" / "BMQACDEMO" / "RUNS.BIN", std::ios::binary);
  unsigned char word[4];
  if (!in.read(reinterpret_cast<char*>(word), 4)) return -1;
  return int64_t(word[0]) | int64_t(word[1]) << 8 | int64_t(word[2]) << 16 | int64_t(word[3]) << 24;
}

// A copy of the demo's executable in `folder`, so that its memory cards are
// the folder's.
std::string demoIn(const fs::path& folder) {
  const fs::path copy = folder / "bmqac_demo.elf";
  fs::copy_file(BMQAC_DEMO_GUEST, copy, fs::copy_options::overwrite_existing);
  return copy.string();
}

// The colour at the centre of the picture in a screenshot of the window, as
// 0xRRGGBB; 0xFFFFFFFF when there is no screenshot.
uint32_t centreColour(const fs::path& shot) {
  const kiln::platform::Image window = kiln::platform::readPng(shot.string());
  if (window.empty()) return 0xFFFFFFFFu;
  const kiln::platform::Rgba8 c = kiln_test::picturePixel(window, 320, 224);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// The demo's picture in a screenshot, pixel by pixel against the colours its
// vertex data and texture give by the software rasterizer's rules.
void expectDemoPicture(const fs::path& shot) {
  ASSERT_TRUE(fs::exists(shot)) << shot;
  const demo_check::PictureCheck check =
      demo_check::checkDemoPicture(kiln_test::pictureImage(kiln::platform::readPng(shot.string())));
  EXPECT_EQ(check.mismatches, 0u) << shot << "\n" << check.firstMismatches;
  EXPECT_GT(check.stripPixels, 50000u);
  EXPECT_GT(check.spritePixels, 30000u);
  EXPECT_GT(check.backgroundPixels, 100000u);
}

// The distinct colours of the movie's corner of a screenshot, and how many
// of its pixels differ from another screenshot's.
struct MovieCorner {
  size_t colours = 0;
  size_t changed = 0;
};

MovieCorner movieCorner(const fs::path& shot, const fs::path& other) {
  const kiln::platform::Image a = kiln_test::pictureImage(kiln::platform::readPng(shot.string()));
  const kiln::platform::Image b = kiln_test::pictureImage(kiln::platform::readPng(other.string()));
  MovieCorner corner;
  if (a.width != 640 || a.height != 448 || b.width != 640 || b.height != 448) return corner;
  std::set<uint32_t> colours;
  for (int y = DEMO_MOVIE_Y; y < DEMO_MOVIE_Y + DEMO_MOVIE_HEIGHT; ++y) {
    for (int x = DEMO_MOVIE_X; x < DEMO_MOVIE_X + DEMO_MOVIE_WIDTH; ++x) {
      const kiln::platform::Rgba8 p = a.at(x, y);
      const kiln::platform::Rgba8 q = b.at(x, y);
      colours.insert(uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
      if (p.r != q.r || p.g != q.g || p.b != q.b) ++corner.changed;
    }
  }
  corner.colours = colours.size();
  return corner;
}

}  // namespace

// The demo with its disc, a card that has seen 41 runs, and Cross held on
// the pad (a script of overlapping 0.4 s presses) from 6 s to 7.9 s of host
// time. The software rasterizer draws its picture on the GS stage thread.
TEST_F(ProgramRun, DemoRunsOnTheGameThreadUntilItsExitStopsTheRun) {
  fs::create_directories(dir_ / "mc0" / "BMQACDEMO");
  {
    std::ofstream save(dir_ / "mc0" / "BMQACDEMO" / "RUNS.BIN", std::ios::binary);
    save.write("\x29\0\0\0", 4);
  }
  const ProcessResult r = run(BMQAC_PROGRAM, {demoIn(dir_.path()), BMQAC_DEMO_DISC},
                              {{"BMQAC_PADSCRIPT", "6.0:4000,6.3:4000,6.6:4000,6.9:4000,7.2:4000,7.5:4000"},
                               {"BMQAC_GS", "cpu"},
                               {"BMQAC_GS_THREAD", std::nullopt},
                               {"BMQAC_SPEED", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The demo swaps the graphics library's double buffer at every blank: the
  // speed monitor's first line (after 5 s) counts those frames.
  const std::string both = r.out + r.err;
  const size_t speed = both.find("[speed] ");
  ASSERT_NE(speed, std::string::npos) << both;
  const double framesPerSecond = std::atof(both.c_str() + speed + std::strlen("[speed] "));
  EXPECT_GT(framesPerSecond, 10.0) << both.substr(speed, 40);
  EXPECT_LE(framesPerSecond, 61.0) << both.substr(speed, 40);
  EXPECT_TRUE(inOrder(r.out, {"Using argv boot path\n", "ELF file loaded successfully. Entry point: 0x100000",
                              "Starting execution at address 0x100000",
                              "[demo] starting: three threads, vertical blanks for 10 seconds\n",
                              "[demo] picture: a Gouraud strip (transformed and kicked by VU1) and a textured sprite, sent through VIF1 DMA to the GS\n",
                              "[demo] disc file MESSAGE.TXT, 61 bytes: Hello from the demo disc: this line was "
                              "read with sceCdRead.\n",
                              "[demo] memory card: run 42 of the demo, saved in mc0:/BMQACDEMO/RUNS.BIN\n",
                              "[demo] 1 s: 60 vertical blanks\n", "[demo] 3 s: 180 vertical blanks\n",
                              "[demo] watcher thread saw 180 vertical blanks and returns\n",
                              "[demo] 5 s: 300 vertical blanks\n",
                              "[demo] Cross held (X or Space on the keyboard): the background is white\n",
                              "[demo] Cross released after ", "[demo] 10 s: 600 vertical blanks\n",
                              "[demo] done after 600 vertical blanks; the watcher thread is dormant\n",
                              "Game thread returned. PC=0x",
                              "[run] exiting loop"}))
      << r.out;
  EXPECT_EQ(r.err.find("Error during program execution"), std::string::npos) << r.err;
  // Every kernel call the demo makes through SYSCALL has a handler.
  EXPECT_EQ(r.err.find("Unimplemented PS2 syscall"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string("[bmqac] disc image: ") + BMQAC_DEMO_DISC + "\n"), std::string::npos) << r.err;
  // The disc's movie plays to its end with its sound, which starts the audio
  // output; its clock is the sound's, so a picture or two may be dropped.
  EXPECT_NE(r.err.find("[movie] start \\MOVIE.SFD;1 (192x112)\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.find("[cri] native ADX output at 48000 Hz\n") != std::string::npos ||
              r.err.find("[cri] no audio device: ADX streams advance silently\n") != std::string::npos)
      << r.err;
  const size_t movie = r.out.find("[demo] movie MOVIE.SFD ended: 192 x 112, ");
  ASSERT_NE(movie, std::string::npos) << r.out;
  const int pictures = std::atoi(r.out.c_str() + movie + std::strlen("[demo] movie MOVIE.SFD ended: 192 x 112, "));
  EXPECT_GE(pictures, 60) << "of the movie's 90";
  EXPECT_LE(pictures, 90);
  EXPECT_NE(r.out.find(" pictures uploaded through PATH3 in ", movie), std::string::npos) << r.out;

  // The first shot at the first pass, at the window's start size (the menu
  // and the settings' window size come with that pass); a later one shows
  // the background the guest chose through the GS registers.
  const kiln::platform::Image first = kiln::platform::readPng((dir_ / "shot-t000.png").string());
  EXPECT_EQ(first.width, 640);
  EXPECT_EQ(first.height, 448);
  // (A pass that takes over a second on a loaded machine skips that
  // second's shot; any of the seconds before the hold will do.)
  fs::path later;
  for (const char* name : {"shot-t005.png", "shot-t004.png", "shot-t003.png"})
    if (later.empty() && fs::exists(dir_ / name)) later = dir_ / name;
  ASSERT_FALSE(later.empty()) << "no shot between 3 s and 5 s";
  const kiln::platform::Image picture = kiln::platform::readPng(later.string());
  ASSERT_GT(picture.height, kiln_test::menuStripPixels());
  const kiln::platform::Rgba8 centre = kiln_test::picturePixel(picture, 320, 224);
  EXPECT_GT(int(centre.r) + int(centre.g) + int(centre.b), 0) << "the screen stayed black";
  EXPECT_NE(centreColour(later), 0xE0E0E0u) << "white before Cross was held";
  // One press and one release: the hold is one stretch.
  EXPECT_EQ(r.out.find("[demo] Cross held", r.out.find("[demo] Cross held") + 1), std::string::npos) << r.out;
  EXPECT_EQ(centreColour(dir_ / "shot-t007.png"), 0xE0E0E0u) << "Cross held, the background is not white";
  EXPECT_EQ(savedRuns(dir_.path()), 42);
  expectDemoPicture(dir_ / "shot-t002.png");
  expectDemoPicture(dir_ / "shot-t007.png");
  // The movie plays in its corner during the first three seconds: a moving
  // picture of many colours.
  const MovieCorner playing = movieCorner(dir_ / "shot-t002.png", dir_ / "shot-t001.png");
  EXPECT_GT(playing.colours, 100u);
  EXPECT_GT(playing.changed, size_t(DEMO_MOVIE_WIDTH * DEMO_MOVIE_HEIGHT / 20)) << "the picture did not move";
}

// Without its disc the demo says so and runs on; a card without the save
// starts the count. The software rasterizer draws its picture on its worker
// thread behind the GS stage.
TEST_F(ProgramRun, DemoWithoutItsDiscSaysSoAndRunsOn) {
  const ProcessResult r = run(BMQAC_PROGRAM, {demoIn(dir_.path())}, {{"BMQAC_GS", "cpu"}, {"BMQAC_GS_THREAD", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(inOrder(r.out, {"[demo] no MESSAGE.TXT on the disc (is the demo's disc image the second argument?)\n",
                              "[demo] memory card: run 1 of the demo, saved in mc0:/BMQACDEMO/RUNS.BIN\n",
                              "[demo] 10 s: 600 vertical blanks\n", "[run] exiting loop"}))
      << r.out;
  EXPECT_EQ(r.out.find("[demo] disc file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[demo] movie: MOVIE.SFD does not play (is it on the demo's disc?)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("[movie] \\MOVIE.SFD;1 not found\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("[demo] Cross"), std::string::npos) << "no pad script, yet Cross was held";
  EXPECT_EQ(savedRuns(dir_.path()), 1);
  expectDemoPicture(dir_ / "shot-t003.png");
  EXPECT_EQ(movieCorner(dir_ / "shot-t003.png", dir_ / "shot-t002.png").colours, 1u) << "no movie, no picture";
}

TEST_F(ProgramRun, AReturningThreadGoesDormantWhileVerticalBlanksGoOn) {
  const ProcessResult r = run(BMQAC_THREADS_PROGRAM, {BMQAC_THREADS_GUEST});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(inOrder(r.out, {"Using argv boot path\n", "Starting execution at address 0x",
                              "[guest] main started the worker\n", "[guest] worker returns after 3 vertical blanks\n",
                              "[guest] worker dormant; 5 more vertical blanks\n", "Game thread returned.",
                              "[run] exiting loop"}))
      << r.out;
}

TEST_F(ProgramRun, AnUnimplementedLibraryCallEndsTheGameThreadAndTheRun) {
  const ProcessResult r = run(BMQAC_REPORT_PROGRAM, {BMQAC_REPORT_GUEST});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Error during program execution: Unimplemented PS2 stub called: sceFsSemInit\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(inOrder(r.out, {"[guest] calling sceFsSemInit\n", "[run] exiting loop"})) << r.out;
  EXPECT_EQ(r.out.find("came back"), std::string::npos);
  EXPECT_EQ(r.out.find("Game thread returned."), std::string::npos);
}

// The guest's binding list carries the return range 0x100000-0x10FFFF, and
// its landing code lies at 0x110000 and 0x110100 (bad_return_landing.S): a
// call and a thread's entry that return there are both reported, by the
// dispatcher and by the scheduler, and the program goes on from the landing.
TEST_F(ProgramRun, ReturnsAboveTheCarriedRangeAreReportedByDispatcherAndScheduler) {
  const ProcessResult r = run(BMQAC_BAD_RETURN_PROGRAM, {BMQAC_BAD_RETURN_GUEST});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(inOrder(r.out, {"[guest] calling a function that returns above the range\n",
                              "[guest] the call came back above the range\n",
                              "[guest] the thread's entry came back above the range\n",
                              "[guest] the thread has run; done\n", "[run] exiting loop"}))
      << r.out;
  EXPECT_EQ(r.out.find("came back where it was made"), std::string::npos) << r.out;
  EXPECT_TRUE(inOrder(r.err, {"[bmqac] bad return: call 0x", " came back to 0x00110000 (expected 0x",
                              "[bmqac] bad return: scheduler ran 0x100000 (ra 0x00000000 sp 0x01FFFFF0, "
                              "invocations 0 -> 0) and got pc 0x00110000 ra 0x00110000",
                              "[bmqac]   dispatch thread 1 depth 0 pc 0x100000 ",
                              "[bmqac] bad return: scheduler ran 0x", " and got pc 0x00110100 ra 0x00110100",
                              "[bmqac]   dispatch thread 2 depth 0 pc 0x"}))
      << r.err;
}

TEST_F(ProgramRun, StartUpFailuresExitWithCode1) {
  {
    const ProcessResult r = run(BMQAC_PROGRAM, {""});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("[main] fatal exception: Unable to determine executable path. Pass the guest ELF as "
                         "argv[1] or define KILN_DEFAULT_BOOT_ELF.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Using argv boot path"), std::string::npos);
  }
  {
    const std::string missing = (dir_ / "nothing here.elf").string();
    const ProcessResult r = run(BMQAC_PROGRAM, {missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Failed to load ELF file: " + missing + "\n"), std::string::npos) << r.err;
    EXPECT_TRUE(inOrder(r.out, {"Using argv boot path\n"}));
    EXPECT_EQ(r.out.find("Starting execution"), std::string::npos);
  }
  {
    // Not an executable at all.
    writeText(dir_ / "text.elf", "plain text, no ELF header\n");
    const ProcessResult r = run(BMQAC_PROGRAM, {(dir_ / "text.elf").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Failed to load ELF file: "), std::string::npos) << r.err;
  }
}

TEST_F(ProgramRun, ImportToolModeRunsBeforeAnyRuntime) {
  const std::pair<std::string, int> cases[] = {{"good", 0}, {"foreign", 2}, {"readfail", 3}, {"noicon", 4}};
  for (const auto& [name, code] : cases) {
    ScratchDir folder;
    const fs::path program = installProgram(BMQAC_PROGRAM, folder.path());
    const ProcessResult r = run(program, {"--import", fixture(name).string()});
    EXPECT_EQ(r.exitCode, code) << name << "\n" << r.err;
    EXPECT_EQ(r.out.find("Using argv boot path"), std::string::npos) << name;
  }
}
