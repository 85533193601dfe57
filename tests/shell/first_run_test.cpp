/*
 * Runs the first-start loop against scripted dialogs: ask, pick a disc image, import it, then
 * either enter the game folder or report the failure and ask again. The FirstRun cases queue
 * answers, call run() and compare the transcript, which holds the dialogs in the order shown. The
 * TerminalDialogs cases feed text through string streams to the console version of the same
 * questions.
 */
#include "first_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "disc_importer.h"
#include "import_log.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

const std::string kAsk =
    "ask: Brookmead: Quiet Acres SE|The game folder has not been built yet.\n\nPick your disc image of Brookmead: "
    "Quiet Acres Special Edition (USA, TDUS-904.12). The game is built from it.";
const std::string kOpen = "open: Brookmead: Quiet Acres SE - pick your disc image (TDUS-904.12)";
const std::string kNotTheDisc =
    "error: Brookmead: Quiet Acres SE|That is not a disc image of Brookmead: Quiet Acres Special Edition "
    "(TDUS-904.12).";
const std::string kNotWritten =
    "error: Brookmead: Quiet Acres SE|The game folder could not be written (see import.log next to bmqac.exe).";

// The first run changes the current folder; each case gets it back.
class FirstRun : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the process has left the game folder by the time dir
  // goes.
  void TearDown() override { fs::current_path(start); }
  bool run() { return ensureGameFolder(dialogs, dir.path(), boot, disc); }
  fs::path start = fs::current_path();
  ScratchDir dir;
  ScriptedDialogs dialogs;
  std::string boot, disc;
};

}  // namespace

TEST_F(FirstRun, ABuiltFolderGoesStraightToTheGame) {
  {
    // The block ends the log's scope before run(), which then finds a finished folder.
    ScopedImportLog log(dir / kImportLogName);
    ASSERT_EQ(importDiscImage(fixture("good"), dir.path()), kImportDone);
  }
  ASSERT_TRUE(run());
  EXPECT_TRUE(dialogs.transcript.empty());
  EXPECT_EQ(boot, "TDUS_904.12");
  EXPECT_EQ(disc, "disc.iso");
  EXPECT_TRUE(fs::equivalent(fs::current_path(), dir / "game"));
}

TEST_F(FirstRun, ThePlayerMayGiveUpAtEitherQuestion) {
  dialogs.okAnswers = {false};
  EXPECT_FALSE(run());
  EXPECT_EQ(dialogs.transcript, (std::vector<std::string>{kAsk}));
  dialogs.transcript.clear();
  dialogs.okAnswers = {true};
  dialogs.fileAnswers = {std::nullopt};
  EXPECT_FALSE(run());
  EXPECT_EQ(dialogs.transcript, (std::vector<std::string>{kAsk, kOpen}));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), start));
}

TEST_F(FirstRun, AWrongDiscIsReportedAndAskedForAgain) {
  // One answer of each kind per round: the foreign disc uses the first pair, the good one the
  // second.
  dialogs.okAnswers = {true, true};
  dialogs.fileAnswers = {fixture("foreign"), fixture("good")};
  ASSERT_TRUE(run());
  EXPECT_EQ(dialogs.transcript, (std::vector<std::string>{kAsk, kOpen, kNotTheDisc, kAsk, kOpen}));
  EXPECT_TRUE(gameFolderBuilt(dir.path()));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), dir / "game"));
  // Each attempt writes a fresh log.
  EXPECT_EQ(readText(dir / kImportLogName).rfind("copying the disc image to ", 0), 0u);
}

TEST_F(FirstRun, AFolderThatCannotBeWrittenIsReported) {
  dialogs.okAnswers = {true};
  dialogs.fileAnswers = {fixture("readfail")};
  EXPECT_FALSE(run());
  // The error leads back to the question. The single OK is spent by then, so the second ask counts
  // as a refusal and run() returns false.
  EXPECT_EQ(dialogs.transcript, (std::vector<std::string>{kAsk, kOpen, kNotWritten, kAsk}));
  EXPECT_EQ(readText(dir / kImportLogName), "could not copy BIG.BIN\n");
}

TEST_F(FirstRun, AMissingIconStillEndsTheLoop) {
  dialogs.okAnswers = {true};
  dialogs.fileAnswers = {fixture("noicon")};
  // The folder is complete without an icon, so this import must count as a success and show no
  // error.
  ASSERT_TRUE(run());
  EXPECT_EQ(dialogs.transcript, (std::vector<std::string>{kAsk, kOpen}));
}

TEST(TerminalDialogs, AnswersFromTheStream) {
  // An empty line means OK. The fifth question finds no line left and must count as cancel, since
  // nobody agreed to it.
  std::istringstream in("\nOK\nYes\nno\n");
  std::ostringstream out;
  TerminalDialogs dialogs(in, out);
  EXPECT_TRUE(dialogs.askOkCancel("T", "first"));
  EXPECT_TRUE(dialogs.askOkCancel("T", "second"));
  EXPECT_TRUE(dialogs.askOkCancel("T", "third"));
  EXPECT_FALSE(dialogs.askOkCancel("T", "fourth"));
  EXPECT_FALSE(dialogs.askOkCancel("T", "end of input"));
  EXPECT_NE(out.str().find("== T ==\nfirst\n[OK/cancel] "), std::string::npos);
}

TEST(TerminalDialogs, AFileMustExist) {
  const std::string image = fixture("good").string();
  // The first call consumes two lines: the missing path is reported and another line read, whose
  // carriage return must not end up in the path.
  std::istringstream in("/no/such/disc.iso\n" + image + "\r\n\n");
  std::ostringstream out;
  TerminalDialogs dialogs(in, out);
  const OpenFileRequest request{"Pick", {{"Disc image (*.iso)", "*.iso"}}};
  EXPECT_EQ(dialogs.openFile(request), fs::path(image));
  EXPECT_NE(out.str().find("No such file: /no/such/disc.iso"), std::string::npos);
  EXPECT_NE(out.str().find("Disc image (*.iso): *.iso"), std::string::npos);
  EXPECT_EQ(dialogs.openFile(request), std::nullopt);  // an empty line
  EXPECT_EQ(dialogs.openFile(request), std::nullopt);  // the end of input
}
