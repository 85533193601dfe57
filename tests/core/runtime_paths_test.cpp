// The run's host paths: defaults, normalisation and how the loader sets them.
// Each test runs in a process of its own, so the process-wide record starts
// fresh in every one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

// The process id in the path keeps test processes that run at the same time out of each other's
// folders. Folders that already exist are accepted.
fs::path makeScratchDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("kiln-paths-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

TEST(RuntimePathsTest, RelativeElfPathIsMadeAbsoluteAndNormal) {
  const fs::path folder = makeScratchDir("relative");
  // Relative paths resolve against the current folder, so it has to be set before the executable
  // path is given.
  fs::current_path(folder);
  // The path resolves to folder/game/TDUS_904.12: the dot vanishes and sub is cancelled by the two
  // dots. The test never creates game or sub, so normalising must not depend on the files being
  // there.
  setRuntimePathsFromElf("game/./sub/../TDUS_904.12");
  const RuntimePaths& p = runtimePaths();
  EXPECT_EQ(p.elfPath, folder / "game" / "TDUS_904.12");
  EXPECT_EQ(p.elfDirectory, folder / "game");
  EXPECT_EQ(p.hostRoot, folder / "game");
  EXPECT_EQ(p.cdRoot, folder / "game");
  EXPECT_EQ(p.mcRoot, folder / "game" / "mc0");
}

TEST(RuntimePathsTest, DiscImageSurvivesTheLoadAndRootsFollowTheExecutable) {
  // This is a copy, so the edits below reach the process-wide record only through setRuntimePaths.
  RuntimePaths v = runtimePaths();
  v.cdImage = "/discs/./a/../game.iso";
  // A root unlike the executable's folder, so that the load below can be seen to replace it while
  // the disc image stays.
  v.hostRoot = "/elsewhere";
  setRuntimePaths(v);
  EXPECT_EQ(runtimePaths().cdImage, fs::path("/discs/game.iso"));
  setRuntimePathsFromElf("/opt/game/EXE.ELF");
  EXPECT_EQ(runtimePaths().cdImage, fs::path("/discs/game.iso"));
  EXPECT_EQ(runtimePaths().hostRoot, fs::path("/opt/game"));
  EXPECT_EQ(runtimePaths().mcRoot, fs::path("/opt/game/mc0"));
}

TEST(RuntimePathsTest, EmptyElfPathKeepsTheFolderAndResetsRoots) {
  // The three roots deliberately differ from the executable folder. Otherwise the case could not
  // tell a reset root from one that was left alone.
  RuntimePaths v;
  v.elfDirectory = "/data/here";
  v.hostRoot = "/x";
  v.cdRoot = "/y";
  v.mcRoot = "/z";
  setRuntimePaths(v);
  // With no path to take a folder from, the recorded elfDirectory stays and becomes the base of
  // all three roots; mcRoot again gets mc0 appended.
  setRuntimePathsFromElf("");
  EXPECT_TRUE(runtimePaths().elfPath.empty());
  EXPECT_EQ(runtimePaths().elfDirectory, fs::path("/data/here"));
  EXPECT_EQ(runtimePaths().hostRoot, fs::path("/data/here"));
  EXPECT_EQ(runtimePaths().cdRoot, fs::path("/data/here"));
  EXPECT_EQ(runtimePaths().mcRoot, fs::path("/data/here/mc0"));
}

TEST(RuntimePathsTest, CompletionFillsFromTheExecutable) {
  RuntimePaths v;
  // Only the executable path is given. It is normalised to /a/c/prog.elf first, and the folder and
  // the roots then follow from /a/c.
  v.elfPath = "/a/b/../c/prog.elf";
  const RuntimePaths done = completeRuntimePaths(v);
  EXPECT_EQ(done.elfPath, fs::path("/a/c/prog.elf"));
  EXPECT_EQ(done.elfDirectory, fs::path("/a/c"));
  EXPECT_EQ(done.hostRoot, fs::path("/a/c"));
  EXPECT_EQ(done.mcRoot, fs::path("/a/c/mc0"));
  EXPECT_TRUE(done.cdImage.empty());

  // With nothing to derive from, the roots stay empty, and joining an empty folder with mc0 gives
  // the relative path mc0.
  const RuntimePaths nothing = completeRuntimePaths(RuntimePaths{});
  EXPECT_EQ(nothing.mcRoot, fs::path("mc0"));
  EXPECT_TRUE(nothing.hostRoot.empty());
}

// The record is made at the first use in a process: the case makes it in a
// child process of its own.
TEST(RuntimePathsTest, FirstUseDefaultsComeFromTheCurrentFolder) {
  // The threadsafe style starts the test binary again for the child, which runs this case from its
  // beginning. The child therefore inherits no record from the parent, and it also makes a scratch
  // folder under its own process id, the one it compares with.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = makeScratchDir("cwd");
  EXPECT_EXIT(
      {
        fs::current_path(folder);
        const RuntimePaths& p = runtimePaths();
        const bool fromFolder = p.elfPath.empty() && p.elfDirectory == folder && p.cdRoot == folder &&
                                p.mcRoot == folder / "mc0" && p.cdImage.empty();
        std::fprintf(stderr, "first use: %s (executable folder %s)\n", fromFolder ? "ok" : "wrong",
                     p.elfDirectory.c_str());
        std::_Exit(fromFolder ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "first use: ok");
}

TEST(RuntimePathsTest, UnreadableCurrentFolderFallsBackToDot) {
  const fs::path folder = makeScratchDir("gone");
  fs::current_path(folder);
  // Removing the folder the process stands in makes the query for the current folder fail, which
  // is what forces the fallback.
  fs::remove(folder);
  const RuntimePaths d = defaultRuntimePaths();
  EXPECT_EQ(d.elfDirectory, fs::path("."));
  EXPECT_EQ(d.hostRoot, fs::path("."));
  EXPECT_EQ(d.mcRoot, fs::path(".") / "mc0");
  // A path that cannot be made absolute stays relative but normal.
  EXPECT_EQ(normalizeHostPath("a/./b/../c"), fs::path("a/c"));
  // Leaves the deleted folder, so that whatever runs later in this process has a valid current
  // folder again.
  fs::current_path(fs::temp_directory_path());
}

}  // namespace
