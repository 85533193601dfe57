// The tool modes through a program installed in a scratch folder, as a
// player would run them: results are exit codes and files beside the program.
#include "tool_modes.h"

#include <gtest/gtest.h>

#include "disc_importer.h"
#include "ico_file.h"
#include "import_log.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

struct Tool {
  Tool() : program(installProgram(kShellTool, dir.path())) {}
  // XDG_DATA_HOME points into the scratch folder, so menu entries and icons that a run installs
  // land there and not in the tester's own data folder. With the default input the program meets
  // end of file at its first read.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return runProcess(program, args, {{"XDG_DATA_HOME", (dir / "share").string()}}, input);
  }
  // Must stay declared before `program`, because the constructor installs the program into this
  // folder.
  ScratchDir dir;
  fs::path program;
};

}  // namespace

// Code 4 still means a built game folder, only without the icon file; 0 means both are there. With
// 2 and 3 neither may be left behind. The log is expected in every case, failures included.
TEST(ToolModes, ImportExitCodes) {
  const std::pair<std::string, int> cases[] = {
      {"good", 0}, {"foreign", 2}, {"noboot", 2}, {"truncated", 2}, {"readfail", 3}, {"hostile-dotdot", 3},
      {"loop-root", 3}, {"noicon", 4}};
  for (const auto& [name, code] : cases) {
    // A new installation for each case, so that a folder or icon built by "good" cannot satisfy
    // the checks of a later one.
    Tool tool;
    const ProcessResult r = tool.run({"--import", fixture(name).string()});
    EXPECT_EQ(r.exitCode, code) << name << "\n" << r.err;
    EXPECT_TRUE(fs::exists(tool.dir / kImportLogName)) << name;
    EXPECT_EQ(gameFolderBuilt(tool.dir.path()), code == 0 || code == 4) << name;
    EXPECT_EQ(fs::exists(tool.dir / kIconFileName), code == 0) << name;
  }
}

TEST(ToolModes, ImportWithoutAnImageGivesCode2AndAnEmptyLog) {
  Tool tool;
  // The old text makes the check meaningful: the log must be emptied even though no import takes
  // place.
  writeText(tool.dir / kImportLogName, "an earlier import\n");
  EXPECT_EQ(tool.run({"--import"}).exitCode, 2);
  EXPECT_EQ(readText(tool.dir / kImportLogName), "");
}

TEST(ToolModes, MakeIcon) {
  Tool tool;
  EXPECT_EQ(tool.run({"--make-icon", fixture("good").string(), (tool.dir / "made.ico").string()}).exitCode, 0);
  std::vector<IcoEntry> entries;
  ASSERT_TRUE(readIcoDirectory(readHostFile(tool.dir / "made.ico"), entries));
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].width(), 256);
  EXPECT_EQ(tool.run({"--make-icon", fixture("noicon").string(), (tool.dir / "none.ico").string()}).exitCode, 1);
  // Both failing runs name the same output, one for a disc without an icon and one for a missing
  // image. A single check afterwards shows that neither created the file.
  EXPECT_EQ(tool.run({"--make-icon", (tool.dir / "absent.iso").string(), (tool.dir / "none.ico").string()}).exitCode, 1);
  EXPECT_FALSE(fs::exists(tool.dir / "none.ico"));
}

TEST(ToolModes, SetIcon) {
  Tool tool;
  ASSERT_EQ(tool.run({"--make-icon", fixture("good").string(), (tool.dir / "made.ico").string()}).exitCode, 0);
  EXPECT_EQ(tool.run({"--set-icon", tool.program.string(), (tool.dir / "made.ico").string()}).exitCode, 0);
  // Lies under "share" because Tool::run sets XDG_DATA_HOME to that folder.
  const fs::path entry = tool.dir / "share" / "applications" / "bmqac_shelltool.desktop";
  EXPECT_NE(readText(entry).find("Exec=\"" + tool.program.string() + "\"\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(tool.dir / "share" / "icons" / "hicolor" / "256x256" / "apps" / "bmqac_shelltool.png"));
  writeText(tool.dir / "bad.ico", "not an icon");
  EXPECT_EQ(tool.run({"--set-icon", tool.program.string(), (tool.dir / "bad.ico").string()}).exitCode, 1);
}

// Called directly, without a child process. The start value -7 is still there at the end, which
// shows that a refused command line leaves `code` untouched. The two icon modes count as such only
// with both paths, and the mode names are case-sensitive. "--import" without an image differs: it
// is still a tool mode and ends with 2.
TEST(ToolModes, OtherArgumentsAreNoToolMode) {
  int code = -7;
  EXPECT_FALSE(handleToolCommandLine({"bmqac"}, code));
  EXPECT_FALSE(handleToolCommandLine({"bmqac", "TDUS_904.12", "disc.iso"}, code));
  EXPECT_FALSE(handleToolCommandLine({"bmqac", "--set-icon", "only-one"}, code));
  EXPECT_FALSE(handleToolCommandLine({"bmqac", "--make-icon", "only-one"}, code));
  EXPECT_FALSE(handleToolCommandLine({"bmqac", "--IMPORT", "x.iso"}, code));
  EXPECT_EQ(code, -7);
}

TEST(ToolModes, FirstRunOnTheTerminal) {
  Tool tool;
  // All answers are staged before the start, one per line and in the order they are read. The
  // foreign image is refused, yet the same run goes on to take the good one and ends with 0.
  const std::string input = "ok\n" + fixture("foreign").string() + "\n\n" + fixture("good").string() + "\n";
  const ProcessResult r = tool.run({}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("That is not a disc image of Brookmead"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("game folder ready; boot TDUS_904.12 with disc.iso"), std::string::npos) << r.out;
  EXPECT_TRUE(gameFolderBuilt(tool.dir.path()));
  // Built now: the next start asks nothing.
  const ProcessResult again = tool.run({}, "");
  EXPECT_EQ(again.exitCode, 0);
  // Compares the whole output, so a prompt printed before this line would fail the test too.
  EXPECT_EQ(again.out, "game folder ready; boot TDUS_904.12 with disc.iso\n");
  // A player who cancels ends the start with 1.
  Tool fresh;
  // Needs an installation of its own, since in the first one the game folder is built and nothing
  // would be asked.
  EXPECT_EQ(fresh.run({}, "cancel\n").exitCode, 1);
}
