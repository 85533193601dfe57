// The memory-card handlers on a runtime: the command/sync protocol, each
// command's results on the host folders, Format and Unformat, and the IOP
// service's road by operation number.
#include "files_fixture.h"
#include "memory_card_calls.h"
#include "memory_card_store.h"
#include "runtime_log.h"

using namespace ps2_stubs;

namespace {

// Fixed guest addresses that must not overlap: a path at kPath may take 0x400 bytes, its
// terminating zero included, before it runs into kPath2. openCard and pathCommand both overwrite
// kPath, so a test that still needs its old text has to put it back.
constexpr uint32_t kPath = 0x1000;
constexpr uint32_t kPath2 = 0x1400;
constexpr uint32_t kBuffer = 0x100000;
constexpr uint32_t kWords = 0x2000;

class McCallsTest : public FilesTest {
 protected:
  // The base SetUp has to come first: it provides the RDRAM and sets the card root that mcInit
  // then works with. The first test relies on mcInit having made both card folders.
  void SetUp() override {
    FilesTest::SetUp();
    EXPECT_EQ(call(mcInit), 0);
  }
  // When v0 is 1, command and result describe the command just finished. When it is -1, nothing
  // was pending and both words still hold the 0xEE fill.
  struct Synced {
    int64_t v0;
    int32_t command, result;
  };
  // The sync call's v0 and the two words it stored.
  Synced sync() {
    // The fill makes a word that mcSync left alone recognisable as 0xEEEEEEEE, where a leftover
    // from an earlier sync would look like a fresh result.
    std::memset(rdram + kWords, 0xEE, 8);
    const int64_t v = call(mcSync, 0, kWords, kWords + 4);
    return {v, int32_t(wordAt(kWords)), int32_t(wordAt(kWords + 4))};
  }
  // Runs a command handler (v0 must be 0) and returns its synced result.
  template <class... Args>
  int32_t command(RecompiledFunction handler, Args... args) {
    // The handler's own v0 only says that the command was taken; its outcome comes through the
    // sync. Syncing here also uses up the pending result, so one command cannot be mistaken for
    // the next.
    EXPECT_EQ(call(handler, args...), 0);
    const Synced s = sync();
    EXPECT_EQ(s.v0, 1);
    return s.result;
  }
  // Gives a descriptor of 1 or more, or one of the kMc error codes. The slot is fixed at 0, so a
  // test of another slot calls mcOpen itself.
  int32_t openCard(std::string_view path, uint32_t flags, uint32_t port = 0) {
    putString(kPath, path);
    return command(mcOpen, port, 0, kPath, flags);
  }
  int32_t pathCommand(RecompiledFunction handler, std::string_view path, uint32_t port = 0, uint32_t slot = 0) {
    putString(kPath, path);
    return command(handler, port, slot, kPath);
  }
  fs::path card0() const { return game / "mc0"; }
  fs::path card1() const { return game / "mc1"; }
};

TEST_F(McCallsTest, InitOpenWriteCloseSync) {
  EXPECT_TRUE(fs::is_directory(card0()));
  EXPECT_TRUE(fs::is_directory(card1()));
  EXPECT_EQ(pathCommand(mcMkdir, "/BASLUS-00000"), 0);

  putString(kPath, "mc0:/BASLUS-00000/SAVE.DAT");
  // Called without command(), which would drop the command number that the sync reports.
  EXPECT_EQ(call(mcOpen, 0, 0, kPath, 0x202), 0);
  Synced s = sync();
  EXPECT_EQ(s.v0, 1);
  EXPECT_EQ(s.command, kMcCmdOpen);
  // The first open after mcInit gets descriptor 1, and the write and close below use that number
  // directly.
  EXPECT_EQ(s.result, 1);

  putBytes(kBuffer, "progress");
  EXPECT_EQ(call(mcWrite, 1, kBuffer, 8), 0);
  s = sync();
  EXPECT_EQ(s.command, kMcCmdWrite);
  EXPECT_EQ(s.result, 8);
  // Written to the file's shadow: the host file appears whole at close.
  EXPECT_FALSE(fs::exists(card0() / "BASLUS-00000" / "SAVE.DAT"));

  EXPECT_EQ(call(mcClose, 1), 0);
  s = sync();
  EXPECT_EQ(s.command, kMcCmdClose);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(readHostFile(card0() / "BASLUS-00000" / "SAVE.DAT"), "progress");

  // Nothing pending: -1 and the words stay as they were.
  s = sync();
  EXPECT_EQ(s.v0, -1);
  EXPECT_EQ(wordAt(kWords), 0xEEEEEEEEu);
}

TEST_F(McCallsTest, SyncReportsOnlyTheLastOfTwoCommands) {
  // Two commands with no sync between them: the close of the unknown descriptor 77 replaces the
  // first result. The one sync therefore reports command 3 with -4, and the sync after it finds
  // nothing.
  call(mcGetEntSpace);
  call(mcClose, 77);
  testing::internal::CaptureStdout();
  const Synced s = sync();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[MC] Sync cmd=3 result=-4\n"), std::string::npos);
  EXPECT_EQ(s.command, kMcCmdClose);
  EXPECT_EQ(s.result, kMcNoEntry);
  EXPECT_EQ(sync().v0, -1);
  EXPECT_EQ(command(mcGetEntSpace, 5, 6, 7), 1024);
}

TEST_F(McCallsTest, GetInfoReportsTheCard) {
  testing::internal::CaptureStdout();
  // The three addresses receive type, free space and format state, in that order. They start at
  // kWords + 8 because sync() overwrites the first two words.
  EXPECT_EQ(command(mcGetInfo, 0, 0, kWords + 8, kWords + 12, kWords + 16), 0);
  EXPECT_EQ(wordAt(kWords + 8), 2u);
  EXPECT_EQ(wordAt(kWords + 12), 8192u);
  EXPECT_EQ(wordAt(kWords + 16), 1u);
  EXPECT_EQ(command(mcGetInfo, 2, 0, kWords + 8, kWords + 12, kWords + 16), kMcNoEntry);
  // The type word held 2 from the call before, so the 0 shows that a failed query writes its
  // outputs too.
  EXPECT_EQ(wordAt(kWords + 8), 0u);
  EXPECT_EQ(command(mcUnformat, 0, 0), 0);
  // The last address leads nowhere, yet the other two words are still written and the result is
  // still the card's state, not an address error.
  EXPECT_EQ(command(mcGetInfo, 0, 0, kWords + 8, kWords + 12, 0x10000000), kMcUnformatted);
  EXPECT_EQ(wordAt(kWords + 8), 2u);
  EXPECT_EQ(wordAt(kWords + 12), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[MC] GetInfo port=0 type=2 free=8192 format=1 result=0\n"), std::string::npos);
  EXPECT_NE(out.find("[MC] GetInfo port=2 type=0 free=0 format=0 result=-4\n"), std::string::npos);
  EXPECT_NE(out.find("[MC] GetInfo port=0 type=2 free=0 format=0 result=-2\n"), std::string::npos);
}

TEST_F(McCallsTest, OpenModesAndTheirErrors) {
  writeHostFile(card0() / "OLD", "abcdefgh");
  fs::create_directories(card0() / "DIR");
  // The rows run in order on one card, and the OLD rows build on each other: "abcdefgh" becomes
  // "WXYZefgh", the append makes it "WXYZefghWXYZ", 0x202 writes the same four bytes over the
  // start, and 0x402 cuts it down to "WXYZ". Moving a row changes what the later ones must expect.
  struct Case {
    const char* path;
    uint32_t flags;
    int32_t result;           // 1 or more: opens
    const char* afterWrite;   // host file after writing "WXYZ", or null
  } cases[] = {
      {"NEW", 0x202, 1, "WXYZ"},
      {"OLD", 0x002, 1, "WXYZefgh"},  // r+b: the rest stays
      {"OLD", 0x102, 1, "WXYZefghWXYZ"},
      {"OLD", 0x202, 1, "WXYZefghWXYZ"},  // create changes nothing for an existing file
      {"OLD", 0x402, 1, "WXYZ"},
      {"APPENDNEW", 0x303, 1, "WXYZ"},  // append to a missing file creates it
      {"APPENDBARE", 0x103, kMcNoEntry, nullptr},
      {"MISSING", 0x002, kMcNoEntry, nullptr},
      {"NODIR/FILE", 0x203, kMcNoEntry, nullptr},
      {"/", 0x001, kMcHostFailure, nullptr},
      {"DIR", 0x001, kMcHostFailure, nullptr},
  };
  for (const Case& c : cases) {
    const int32_t fd = openCard(c.path, c.flags);
    // Error codes are compared exactly, while a 1 in the table only means "opens": the descriptor
    // may be any number from 1 up.
    if (c.result < 1) {
      EXPECT_EQ(fd, c.result) << c.path;
      continue;
    }
    ASSERT_GE(fd, 1) << c.path;
    putBytes(kBuffer, "WXYZ");
    EXPECT_EQ(command(mcWrite, fd, kBuffer, 4), 4);
    EXPECT_EQ(command(mcClose, fd), 0);
    EXPECT_EQ(readHostFile(card0() / c.path), c.afterWrite) << c.path << " " << std::hex << c.flags;
  }
  EXPECT_FALSE(fs::exists(card0() / "MISSING"));
  EXPECT_EQ(openCard("X", 0x202, 2), kMcNoEntry);
  putString(kPath, "X");
  EXPECT_EQ(command(mcOpen, 0, 1, kPath, 0x202), kMcNoEntry);  // slot 1
  EXPECT_EQ(command(mcOpen, 0, 0, 0, 1), kMcHostFailure);       // no path: the current directory
}

TEST_F(McCallsTest, ReadSeekFlushAndBadDescriptors) {
  writeHostFile(card0() / "SIXTY", std::string(60, 's'));
  const int32_t fd = openCard("SIXTY", 1);
  EXPECT_EQ(command(mcRead, fd, kBuffer, 100), 60);
  EXPECT_EQ(command(mcRead, fd, kBuffer, 100), 0);
  EXPECT_EQ(command(mcSeek, fd, 10, 7), 10);  // an unknown origin counts from the start
  // Origin 1 counts from the position, 10 + 5 = 15, and origin 2 from the end of the 60 bytes, 60
  // - 20 = 40.
  EXPECT_EQ(command(mcSeek, fd, 5, 1), 15);
  EXPECT_EQ(command(mcSeek, fd, -20, 2), 40);
  EXPECT_EQ(command(mcSeek, fd, -1, 0), kMcHostFailure);
  EXPECT_EQ(command(mcFlush, fd), 0);
  EXPECT_EQ(command(mcRead, fd, 0x10000000, 4), kMcHostFailure);  // the buffer leads nowhere
  EXPECT_EQ(command(mcRead, 99, kBuffer, 0), 0);                  // count first, descriptor second
  EXPECT_EQ(command(mcRead, 99, kBuffer, 4), kMcNoEntry);
  EXPECT_EQ(command(mcWrite, 99, kBuffer, 4), kMcNoEntry);
  EXPECT_EQ(command(mcSeek, 99, 0, 0), kMcNoEntry);
  EXPECT_EQ(command(mcFlush, 99), kMcNoEntry);

  // Transfers stop at the end of the buffer's region.
  EXPECT_EQ(command(mcSeek, fd, 0, 0), 0);
  // RDRAM ends at 0x02000000, so only 8 of the 60 bytes fit. The zero at offset 0 shows that the
  // rest did not wrap round.
  EXPECT_EQ(command(mcRead, fd, 0x01FFFFF8, 60), 8);
  EXPECT_EQ(rdram[0], 0);
  const int32_t out = openCard("OUT", 0x202);
  // 0x81FFFFFC is the KSEG0 view of 0x01FFFFFC, 4 bytes before the end. Those bytes were filled by
  // the read above, which is why OUT holds "ssss".
  EXPECT_EQ(command(mcWrite, out, 0x81FFFFFC, 64), 4);
  EXPECT_EQ(command(mcClose, out), 0);
  EXPECT_EQ(readHostFile(card0() / "OUT"), "ssss");
  EXPECT_EQ(command(mcClose, fd), 0);
  EXPECT_EQ(command(mcClose, fd), kMcNoEntry);
}

TEST_F(McCallsTest, DirectoriesDeleteAndRename) {
  writeHostFile(card0() / "FILE", "f");
  EXPECT_EQ(pathCommand(mcMkdir, "/A"), 0);
  // Making a folder that already exists succeeds; only a file of that name or a missing parent is
  // an error.
  EXPECT_EQ(pathCommand(mcMkdir, "/A"), 0);
  EXPECT_EQ(pathCommand(mcMkdir, "/FILE"), kMcHostFailure);
  EXPECT_EQ(pathCommand(mcMkdir, "/NOPE/B"), kMcNoEntry);
  EXPECT_EQ(pathCommand(mcMkdir, "/"), 0);

  writeHostFile(card0() / "A" / "OLD", "payload");
  putString(kPath, "/A/OLD");
  putString(kPath2, "NEW");
  EXPECT_EQ(command(mcRename, 0, 0, kPath, kPath2), 0);  // the new name counts from the current directory
  EXPECT_EQ(readHostFile(card0() / "NEW"), "payload");
  EXPECT_FALSE(fs::exists(card0() / "A" / "OLD"));
  // The same rename fails the second time because its source has moved away.
  EXPECT_EQ(command(mcRename, 0, 0, kPath, kPath2), kMcNoEntry);
  putString(kPath, "/NEW");
  putString(kPath2, "/A");
  EXPECT_EQ(command(mcRename, 0, 0, kPath, kPath2), kMcHostFailure);  // a folder in the way
  putString(kPath2, "/MISSING/X");
  // Neither failed rename may cost the source its bytes, which the last line of the test reads
  // back.
  EXPECT_EQ(command(mcRename, 0, 0, kPath, kPath2), kMcNoEntry);

  writeHostFile(card0() / "A" / "KEEP", "k");
  EXPECT_EQ(pathCommand(mcDelete, "/"), kMcNoEntry);
  // KEEP is the only entry left in the folder, so deleting it is what lets the next delete of "/A"
  // succeed.
  EXPECT_EQ(pathCommand(mcDelete, "/A"), kMcNotEmpty);
  EXPECT_EQ(pathCommand(mcDelete, "/A/KEEP"), 0);
  EXPECT_EQ(pathCommand(mcDelete, "/A"), 0);
  EXPECT_EQ(pathCommand(mcDelete, "/A"), kMcNoEntry);
  EXPECT_EQ(pathCommand(mcSetFileInfo, "/NEW"), 0);
  EXPECT_EQ(pathCommand(mcSetFileInfo, "/GONE"), kMcNoEntry);
  EXPECT_EQ(readHostFile(card0() / "NEW"), "payload");
}

TEST_F(McCallsTest, ChdirAndItsDirectoryText) {
  writeHostFile(card0() / "SAVE" / "F", "f");
  constexpr uint32_t kText = 0x3000;
  putString(kPath, "SAVE");
  testing::internal::CaptureStdout();
  EXPECT_EQ(command(mcChdir, 0, 0, kPath, kText), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + kText)), "/SAVE");
  putString(kPath, "F");
  // The directory text is written on failure as well, and shows the directory that is still
  // current.
  EXPECT_EQ(command(mcChdir, 0, 0, kPath, kText), kMcNoEntry);  // a file
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + kText)), "/SAVE");
  EXPECT_EQ(command(mcChdir, 0, 0, 0, kText), 0);  // no path: stay
  EXPECT_EQ(command(mcChdir, 1, 3, kPath, kText), kMcNoEntry);
  // The refused port and slot leave "/" in the text, not the "/SAVE" of port 0.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + kText)), "/");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[MC] Chdir port=0 'F' -> result=-4 cwd='/SAVE'\n"),
            std::string::npos);
  // Text that would run past the end of RDRAM is not written at all.
  EXPECT_EQ(command(mcChdir, 0, 0, 0, 0x01FFFFFC), 0);
  // Only 4 bytes remain before the end of RDRAM, and "/SAVE" with its zero needs 6. The command
  // still returns 0.
  EXPECT_EQ(bytesAt(0x01FFFFFC, 4), std::string(4, '\0'));
}

TEST_F(McCallsTest, FormatAndUnformatEmptyOnlyTheirOwnCard) {
  writeHostFile(card0() / "SAVE" / "A", "port 0");
  writeHostFile(card1() / "SAVE" / "B", "port 1");
  const int32_t fd = openCard("/SAVE/A", 1);
  EXPECT_EQ(command(mcUnformat, 0, 0), 0);
  EXPECT_TRUE(fs::is_directory(card0()));
  EXPECT_TRUE(fs::is_empty(card0()));
  EXPECT_EQ(readHostFile(card1() / "SAVE" / "B"), "port 1");
  EXPECT_EQ(command(mcClose, fd), kMcNoEntry);  // its files were closed
  // Until the card is formatted again, opens and new folders are refused with this code, even
  // though the host folder exists.
  EXPECT_EQ(openCard("/X", 0x202), kMcUnformatted);
  EXPECT_EQ(pathCommand(mcMkdir, "/X"), kMcUnformatted);
  EXPECT_EQ(command(mcFormat, 0, 0), 0);
  // Descriptor 1 was closed by the unformat but is not handed out again, and the refused open took
  // no number, so this one is 2.
  EXPECT_EQ(openCard("/X", 0x202), 2);
  EXPECT_EQ(command(mcFormat, 1, 1), kMcNoEntry);
  EXPECT_EQ(command(mcFormat, 2, 0), kMcNoEntry);

  // With the card root spelled with a trailing separator, port 1 is still
  // the sibling and formatting port 0 leaves its saves alone.
  RuntimePaths paths = runtimePaths();
  // The parent of a path ending in a separator is the folder itself, so a sibling worked out that
  // way would be mc0/mc1, inside the card that Format empties.
  paths.mcRoot = (game / "mc0").string() + "/";
  setRuntimePaths(paths);
  writeHostFile(card0() / "Z", "z");
  EXPECT_EQ(command(mcFormat, 0, 0), 0);
  EXPECT_FALSE(fs::exists(card0() / "Z"));
  EXPECT_EQ(readHostFile(card1() / "SAVE" / "B"), "port 1");
  EXPECT_FALSE(fs::exists(card0() / "mc1"));
}

TEST_F(McCallsTest, FormatRefusesAFolderThatIsNotTheCardsOwn) {
  writeHostFile(game / "GAME.ELF", "the game");
  RuntimePaths paths = runtimePaths();
  // GAME.ELF lies directly in this folder, so emptying it as a card would delete the game. The
  // refusal has to come before the first file is removed.
  paths.mcRoot = game;  // the cards would be the game's own folder
  setRuntimePaths(paths);
  testing::internal::CaptureStdout();
  EXPECT_EQ(command(mcFormat, 0, 0), kMcNoEntry);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
  EXPECT_EQ(readHostFile(game / "GAME.ELF"), "the game");

  paths.mcRoot = "/";
  setRuntimePaths(paths);
  EXPECT_EQ(mcPortRoot(1), fs::path("/mc1"));
  EXPECT_EQ(command(mcUnformat, 0, 0), kMcNoEntry);  // never the file-system root
}

TEST_F(McCallsTest, TheIopRoadRunsOperationsByNumber) {
  using kiln::iop::IopMemoryCardRequest;
  // With the folder gone, its return proves that the numbered init did the work and not the mcInit
  // of SetUp.
  fs::remove_all(card1());
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{kiln::iop::kMcInit, {}}), 0);
  EXPECT_TRUE(fs::is_directory(card1()));
  putString(kPath, "/IOP.DAT");
  // This road returns the result directly, with no sync. The leading 1 is the port here, but in
  // the write and close below it is the descriptor.
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{kiln::iop::kMcOpen, {1, 0, kPath, 0x202, 0}}), 1);
  putBytes(kBuffer, "iop");
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{kiln::iop::kMcWrite, {1, kBuffer, 3, 0, 0}}), 3);
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{kiln::iop::kMcClose, {1, 0, 0, 0, 0}}), 0);
  EXPECT_EQ(readHostFile(card1() / "IOP.DAT"), "iop");
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{kiln::iop::kMcClose, {1, 0, 0, 0, 0}}), kMcNoEntry);

  // GetDir by number counts the entries; there is no table to write to.
  putString(kPath, "*");
  // The three entries are ".", ".." and IOP.DAT.
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{kiln::iop::kMcGetDirectory, {1, 0, kPath, 0, 10}}), 3);
  // An unknown operation number gives -1, which is distinct from the -4 of kMcNoEntry.
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{15, {}}), -1);
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{0xFFFFFFFF, {}}), -1);
  EXPECT_EQ(memoryCardOp(rdram, IopMemoryCardRequest{kiln::iop::kMcFormat, {0, 1, 0, 0, 0}}), kMcNoEntry);
}

}  // namespace
