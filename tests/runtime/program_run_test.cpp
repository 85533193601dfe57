// bmqac and programs made like it, run as a player runs them: one process
// each, in a scratch folder, under the display the tests have. What counts is
// what they print, in which order, the files they leave and the exit code.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo_picture_check.h"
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

// The colour at the centre of a screenshot, as 0xRRGGBB.
uint32_t centreColour(const fs::path& shot) {
  const kiln::platform::Image picture = kiln::platform::readPng(shot.string());
  if (picture.width != 640 || picture.height != 448) return 0xFFFFFFFFu;
  const uint8_t* centre = picture.row(224) + 320 * kiln::platform::bytesPerPixel(picture.format);
  return uint32_t(centre[0]) << 16 | uint32_t(centre[1]) << 8 | centre[2];
}

// The demo's picture in a screenshot, pixel by pixel against the colours its
// vertex data and texture give by the software rasterizer's rules.
void expectDemoPicture(const fs::path& shot) {
  ASSERT_TRUE(fs::exists(shot)) << shot;
  const demo_check::PictureCheck check = demo_check::checkDemoPicture(kiln::platform::readPng(shot.string()));
  EXPECT_EQ(check.mismatches, 0u) << shot << "\n" << check.firstMismatches;
  EXPECT_GT(check.stripPixels, 50000u);
  EXPECT_GT(check.spritePixels, 30000u);
  EXPECT_GT(check.backgroundPixels, 100000u);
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
                               {"BMQAC_GS_THREAD", std::nullopt}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(inOrder(r.out, {"Using argv boot path\n", "ELF file loaded successfully. Entry point: 0x100000",
                              "Starting execution at address 0x100000",
                              "[demo] starting: two threads, vertical blanks for 10 seconds\n",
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

  // The first shot at the first pass, at the window's size; a later one shows
  // the background the guest chose through the GS registers.
  const kiln::platform::Image first = kiln::platform::readPng((dir_ / "shot-t000.png").string());
  EXPECT_EQ(first.width, 640);
  EXPECT_EQ(first.height, 448);
  const fs::path later = dir_ / "shot-t005.png";
  ASSERT_TRUE(fs::exists(later));
  const kiln::platform::Image picture = kiln::platform::readPng(later.string());
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 448);
  const uint8_t* centre = picture.row(224) + 320 * kiln::platform::bytesPerPixel(picture.format);
  EXPECT_GT(int(centre[0]) + int(centre[1]) + int(centre[2]), 0) << "the screen stayed black";
  EXPECT_NE(centreColour(later), 0xE0E0E0u) << "white before Cross was held";
  // One press and one release: the hold is one stretch.
  EXPECT_EQ(r.out.find("[demo] Cross held", r.out.find("[demo] Cross held") + 1), std::string::npos) << r.out;
  EXPECT_EQ(centreColour(dir_ / "shot-t007.png"), 0xE0E0E0u) << "Cross held, the background is not white";
  EXPECT_EQ(savedRuns(dir_.path()), 42);
  expectDemoPicture(dir_ / "shot-t002.png");
  expectDemoPicture(dir_ / "shot-t007.png");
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
  EXPECT_EQ(r.out.find("[demo] Cross"), std::string::npos) << "no pad script, yet Cross was held";
  EXPECT_EQ(savedRuns(dir_.path()), 1);
  expectDemoPicture(dir_ / "shot-t003.png");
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
