// The card store: port folders, card path rules and the card file table.
#include "files_fixture.h"
#include "memory_card_store.h"

using namespace ps2_stubs;

namespace {

// A folder called mc0, in any case, gets the sibling mc1; any other name gets "_slot1" appended.
// Port 1 must not land inside port 0's folder, which is why a trailing separator is dropped before
// the name is formed: "/g/Cards/" gives "/g/Cards_slot1".
TEST(McPortRoot, PortOneIsAlwaysASibling) {
  struct Case {
    fs::path root;
    fs::path port0, port1;
  } cases[] = {
      {"/g/game/mc0", "/g/game/mc0", "/g/game/mc1"},
      {"/g/game/MC0", "/g/game/MC0", "/g/game/mc1"},
      {"/g/cards", "/g/cards", "/g/cards_slot1"},
      {"/g/Cards/", "/g/Cards", "/g/Cards_slot1"},
      {"/g/game/mc0/", "/g/game/mc0", "/g/game/mc1"},  // a trailing separator names the same folder
      {"/g/game/./x/../mc0//", "/g/game/mc0", "/g/game/mc1"},
  };
  for (const Case& c : cases) {
    RuntimePaths paths;
    paths.mcRoot = c.root;
    EXPECT_EQ(mcPortRoot(paths, 0), c.port0) << c.root;
    EXPECT_EQ(mcPortRoot(paths, 1), c.port1) << c.root;
    // A negative port falls back to port 0.
    EXPECT_EQ(mcPortRoot(paths, -3), c.port0) << c.root;
  }
  RuntimePaths fromElf;
  fromElf.elfDirectory = "/g/game";
  EXPECT_EQ(mcPortRoot(fromElf, 0), fs::path("/g/game/mc0"));
  EXPECT_EQ(mcPortRoot(fromElf, 1), fs::path("/g/game/mc1"));
  // With no path set at all, the card folder is placed below the working directory.
  EXPECT_EQ(mcPortRoot(RuntimePaths{}, 0), fs::current_path() / "mc0");
}

TEST(McPaths, ResolutionNeverLeavesTheCard) {
  struct Case {
    const char* cwd;
    const char* guest;
    const char* card;
  } cases[] = {
      {"/SAVE", "DATA", "/SAVE/DATA"},
      {"/SAVE", "../OTHER", "/OTHER"},
      {"/SAVE", "../../x", "/x"},
      {"/SAVE", "mc1:/A\\B", "/A/B"},
      {"/SAVE", "MC0:x", "/SAVE/x"},
      {"/SAVE", "", "/SAVE"},
      {"/SAVE", "//A//./B/", "/A/B"},
      {"/", "/", "/"},
      {"/", ".", "/"},
      {"/", "..", "/"},
      {"/", "mc0", "/mc0"},  // too short for a device
      {"/", "C:/x", "/C:/x"},
  };
  // A ".." at the root is dropped, not refused: "/SAVE" with "../../x" goes up to "/", ignores the
  // second step and ends at "/x". A device prefix is removed in any case, and what follows stays
  // relative unless it begins with a separator, so "MC0:x" becomes "/SAVE/x".
  for (const Case& c : cases) EXPECT_EQ(mcResolvePath(c.cwd, c.guest), c.card) << c.cwd << " + " << c.guest;
  // Empty pieces vanish and both kinds of slash separate, so this text has three names.
  EXPECT_EQ(mcSplitPath("//a//b/\\c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(mcJoinPath({}), "/");
  EXPECT_EQ(mcJoinPath({"a", "b"}), "/a/b");
}

class McStoreTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    store.init();
  }
  MemoryCardStore store;
};

TEST_F(McStoreTest, HostPathsAreNamesBelowThePortFolder) {
  EXPECT_EQ(mcHostPath(0, "/"), game / "mc0");
  EXPECT_EQ(mcHostPath(1, "/SAVE/DATA"), game / "mc1" / "SAVE" / "DATA");
  EXPECT_EQ(mcHostPath(0, "/C:/x"), game / "mc0" / "C:" / "x");
  // The climbing parts are left out while the host path is built, so even an unresolved card path
  // ends below the port folder.
  EXPECT_EQ(mcHostPath(0, "/../../etc"), game / "mc0" / "etc");
  EXPECT_TRUE(fs::is_directory(game / "mc0"));  // Init made both folders
  EXPECT_TRUE(fs::is_directory(game / "mc1"));
}

TEST_F(McStoreTest, DescriptorsCountUpAndTheTableHoldsThirtyTwo) {
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(store.open(0, 0, "/F" + std::to_string(i), 0x202), i);
  // The limit is on files open at once. The refused open uses no number, so nextFd is still 33.
  EXPECT_EQ(store.open(0, 0, "/F33", 0x202), kMcTooManyFiles);
  EXPECT_EQ(store.snapshot().openFiles.size(), 32u);
  EXPECT_EQ(store.snapshot().nextFd, 33);

  EXPECT_EQ(store.close(5), 0);
  EXPECT_EQ(store.open(0, 0, "/F33", 0x202), 33);  // nextFd, not the freed 5
  EXPECT_EQ(store.close(33), 0);
  EXPECT_EQ(store.close(33), kMcNoEntry);

  const MemoryCardSnapshot s = store.snapshot();
  // 32 files, less number 5, plus 33, less 33 again, leaves 31.
  ASSERT_EQ(s.openFiles.size(), 31u);
  for (size_t i = 1; i < s.openFiles.size(); ++i) EXPECT_LT(s.openFiles[i - 1].descriptor, s.openFiles[i].descriptor);
  EXPECT_EQ(s.openFiles[0].hostPath, game / "mc0" / "F1");
  EXPECT_EQ(s.ports[1].hostRoot, game / "mc1");
  EXPECT_EQ(s.lastCmd, kMcCmdClose);
  // The second close of 33 failed, and failed commands are recorded like successful ones.
  EXPECT_EQ(s.lastResult, kMcNoEntry);

  store.end();
  EXPECT_TRUE(store.snapshot().openFiles.empty());
  // Both end and init empty the table and restart the numbers, so the next open gets 1 although 33
  // had been handed out.
  EXPECT_EQ(store.open(1, 0, "/G", 0x202), 1);
  store.init();
  EXPECT_EQ(store.open(1, 0, "/G", 0x201), 1);
}

TEST_F(McStoreTest, TheSyncCallHandsOverTheLatestCommandOnce) {
  int32_t command = 0, result = 0;
  EXPECT_FALSE(store.sync(command, result));  // Init records nothing
  store.open(0, 0, "/A", 0x202);
  // This replaces the result of the open above before anyone has synced it; only the newest
  // command is kept.
  store.getEntSpace();
  EXPECT_TRUE(store.sync(command, result));
  EXPECT_EQ(command, kMcCmdGetEntSpace);
  EXPECT_EQ(result, 1024);
  EXPECT_FALSE(store.sync(command, result));
}

TEST_F(McStoreTest, ChdirMovesTheCurrentDirectoryOfOnePort) {
  store.makeDirectory(0, 0, "/SAVE");
  EXPECT_EQ(store.changeDirectory(0, 0, "SAVE").directoryText, "/SAVE");
  EXPECT_EQ(store.resolvePath(0, "DATA"), "/SAVE/DATA");
  EXPECT_EQ(store.resolvePath(1, "DATA"), "/DATA");
  // The relative name is resolved against port 0's current directory, so the folder is made inside
  // SAVE. Port 1 has a directory of its own, which is still the root.
  EXPECT_EQ(store.makeDirectory(0, 0, "DATA"), 0);
  EXPECT_TRUE(fs::is_directory(game / "mc0" / "SAVE" / "DATA"));
  store.end();  // current directories go back to the root
  EXPECT_EQ(store.resolvePath(0, "DATA"), "/DATA");
}

}  // namespace
