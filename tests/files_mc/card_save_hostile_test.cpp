// Saves that survive the process: a run counter saved like the demo saves it,
// through the card library and through fio "mc0:", with the saving child
// killed (SIGKILL) right after the truncating open or right after the write.
// The child says through a pipe when it is there and then blocks; the parent
// kills it only then. And what a pending save looks like to every call that
// names its path before it is put in place.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "card_file_shadows.h"
#include "files_fixture.h"
#include "fio_calls.h"
#include "memory_card_calls.h"
#include "memory_card_directory.h"
#include "memory_card_store.h"

using namespace ps2_stubs;

namespace {

constexpr uint32_t kPath = 0x1000;
constexpr uint32_t kPath2 = 0x1400;
constexpr uint32_t kBuffer = 0x100000;
constexpr uint32_t kWords = 0x2000;
constexpr uint32_t kTable = 0x4000;

enum class Road { kCardLibrary, kFio };
enum class KillAt { kNowhere, kTruncatingOpen, kWrite };

class CardSaveTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    EXPECT_EQ(call(mcInit), 0);
    fs::create_directories(card() / "BMQACDEMO");
  }
  void TearDown() override { call(mcInit); }  // closes what a test left open

  fs::path card() const { return game / "mc0"; }
  fs::path save() const { return card() / "BMQACDEMO" / "RUNS.BIN"; }

  int32_t synced() {
    call(mcSync, 0, kWords, kWords + 4);
    return static_cast<int32_t>(wordAt(kWords + 4));
  }
  template <class... Args>
  int32_t command(RecompiledFunction handler, Args... args) {
    EXPECT_EQ(call(handler, args...), 0);
    return synced();
  }
  int32_t cardOpen(std::string_view path, uint32_t flags) {
    putString(kPath, path);
    return command(mcOpen, 0, 0, kPath, flags);
  }
  int32_t cardPath(RecompiledFunction handler, std::string_view path) {
    putString(kPath, path);
    return command(handler, 0, 0, kPath);
  }
  int64_t fioOpenPath(std::string_view path, uint32_t flags) {
    putString(kPath, path);
    return call(fioOpen, kPath, flags);
  }
  uint32_t counterAt(uint32_t address) const { return wordAt(address); }

  // One run of the demo's save, as the program would do it from its start:
  // read the counter (0 without a save), count on, save it. Returns the count
  // it saved. `reached` is told when the run is at `killAt`, where it then
  // waits on `block` for ever.
  uint32_t saveRun(Road road, KillAt killAt = KillAt::kNowhere, int reached = -1, int block = -1) {
    mcRemoveLeftoverShadows();
    auto at = [&](KillAt here) {
      if (here != killAt) return;
      const char byte = 1;
      (void)!::write(reached, &byte, 1);
      char none;
      (void)!::read(block, &none, 1);
    };
    const bool card = road == Road::kCardLibrary;
    auto open = [&](uint32_t flags) -> int64_t {
      return card ? cardOpen("/BMQACDEMO/RUNS.BIN", flags) : fioOpenPath("mc0:/BMQACDEMO/RUNS.BIN", flags);
    };
    auto transfer = [&](RecompiledFunction cardCall, RecompiledFunction fioCall, int64_t fd) -> int64_t {
      return card ? command(cardCall, fd, kBuffer, 4) : call(fioCall, fd, kBuffer, 4);
    };
    auto close = [&](int64_t fd) -> int64_t { return card ? command(mcClose, fd) : call(fioClose, fd); };

    if (card) call(mcInit);
    std::memset(rdram + kBuffer, 0, 4);
    if (const int64_t in = open(1); in > 0) {
      transfer(mcRead, fioRead, in);
      close(in);
    }
    const uint32_t count = counterAt(kBuffer) + 1;
    const int64_t out = open(0x602);
    at(KillAt::kTruncatingOpen);
    std::memcpy(rdram + kBuffer, &count, 4);
    EXPECT_EQ(transfer(mcWrite, fioWrite, out), 4);
    at(KillAt::kWrite);
    EXPECT_EQ(close(out), 0);
    return count;
  }

  // The run in a child process; with a kill point, the child is killed
  // there. The count it saved, or -1 when it was killed.
  int runChild(Road road, KillAt killAt) {
    int reached[2], block[2];
    EXPECT_EQ(::pipe(reached), 0);
    EXPECT_EQ(::pipe(block), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(reached[0]);
      ::close(block[1]);
      const uint32_t count = saveRun(road, killAt, reached[1], block[0]);
      ::_exit(::testing::Test::HasFailure() ? 255 : static_cast<int>(count));
    }
    ::close(reached[1]);
    ::close(block[0]);
    if (killAt != KillAt::kNowhere) {
      char byte = 0;
      EXPECT_EQ(::read(reached[0], &byte, 1), 1) << "the child never reached its kill point";
      ::kill(child, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    ::close(reached[0]);
    ::close(block[1]);
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? -1 : -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  std::string savedBytes() const { return readHostFile(save()); }
  static std::string counterBytes(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }
  size_t leftoverShadows() const {
    const fs::path folder = CardFileShadows::shadowFolderFor(card());
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  // The names a card listing of the save's folder shows.
  std::vector<std::string> listedNames(const char* pattern) {
    putString(kPath, pattern);
    command(mcGetDir, 0, 0, kPath, 0, 18, kTable);
    const int32_t n = static_cast<int32_t>(wordAt(kWords + 4));
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i) names.emplace_back(reinterpret_cast<const char*>(rdram + kTable + 64 * i + 32));
    return names;
  }
  uint32_t listedSize(int index) const { return wordAt(kTable + 64 * index + 16); }
};

TEST_F(CardSaveTest, AKilledSaveLeavesThePreviousOneAndTheNextRunCountsOn) {
  const struct {
    Road road;
    KillAt killAt;
    const char* name;
  } cases[] = {
      {Road::kCardLibrary, KillAt::kTruncatingOpen, "card library, after the truncating open"},
      {Road::kCardLibrary, KillAt::kWrite, "card library, after the write"},
      {Road::kFio, KillAt::kTruncatingOpen, "fio mc0:, after the truncating open"},
      {Road::kFio, KillAt::kWrite, "fio mc0:, after the write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(save());
    ASSERT_EQ(runChild(c.road, KillAt::kNowhere), 1);
    ASSERT_EQ(runChild(c.road, KillAt::kNowhere), 2);
    EXPECT_EQ(runChild(c.road, c.killAt), -1);
    EXPECT_EQ(savedBytes(), counterBytes(2)) << "the previous save is whole";
    EXPECT_EQ(leftoverShadows(), 1u) << "the killed run's shadow is left beside the card";
    EXPECT_EQ(listedNames("/BMQACDEMO/*"), (std::vector<std::string>{".", "..", "RUNS.BIN"}));
    EXPECT_EQ(listedSize(2), 4u);
    EXPECT_EQ(listedNames("/*"), (std::vector<std::string>{".", "..", "BMQACDEMO"})) << "nothing else on the card";
    EXPECT_EQ(runChild(c.road, KillAt::kNowhere), 3) << "the next run counts on";
    EXPECT_EQ(savedBytes(), counterBytes(3));
    EXPECT_EQ(leftoverShadows(), 0u) << "the start removed what the killed run left";
  }
}

// Until the guest's Flush or Close, the real file keeps the old save, and
// every call that names the path sees the new one.
TEST_F(CardSaveTest, APendingSaveIsWhatEveryCallSees) {
  writeHostFile(save(), "old save");
  const int32_t writer = cardOpen("/BMQACDEMO/RUNS.BIN", 0x602);
  ASSERT_GT(writer, 0);
  putBytes(kBuffer, "new save, longer");
  ASSERT_EQ(command(mcWrite, writer, kBuffer, 16), 16);
  EXPECT_EQ(savedBytes(), "old save");

  // Read back through another card handle and through fio.
  const int32_t reader = cardOpen("/BMQACDEMO/RUNS.BIN", 1);
  ASSERT_GT(reader, 0);
  EXPECT_EQ(command(mcRead, reader, kBuffer + 0x100, 64), 16);
  EXPECT_EQ(bytesAt(kBuffer + 0x100, 16), "new save, longer");
  const int64_t fio = fioOpenPath("mc0:/BMQACDEMO/RUNS.BIN", 1);
  ASSERT_GE(fio, 3);
  EXPECT_EQ(call(fioRead, fio, kBuffer + 0x200, 64), 16);
  EXPECT_EQ(bytesAt(kBuffer + 0x200, 16), "new save, longer");
  EXPECT_EQ(listedNames("/BMQACDEMO/*"), (std::vector<std::string>{".", "..", "RUNS.BIN"}));
  EXPECT_EQ(listedSize(2), 16u);

  // Flush puts it in place; a later write starts a new shadow.
  EXPECT_EQ(command(mcFlush, writer), 0);
  EXPECT_EQ(savedBytes(), "new save, longer");
  EXPECT_EQ(command(mcSeek, writer, 0, 0), 0);
  putBytes(kBuffer, "N");
  EXPECT_EQ(command(mcWrite, writer, kBuffer, 1), 1);
  EXPECT_EQ(savedBytes(), "new save, longer");
  EXPECT_EQ(command(mcSeek, reader, 0, 0), 0);
  EXPECT_EQ(command(mcRead, reader, kBuffer + 0x100, 1), 1);
  EXPECT_EQ(bytesAt(kBuffer + 0x100, 1), "N");
  EXPECT_EQ(command(mcClose, writer), 0);
  EXPECT_EQ(savedBytes(), "New save, longer");
  EXPECT_EQ(command(mcClose, reader), 0);
  EXPECT_EQ(call(fioClose, fio), 0);
  EXPECT_EQ(leftoverShadows(), 0u);
}

// A file created but not yet closed exists for the guest only.
TEST_F(CardSaveTest, ANewFileExistsForTheGuestBeforeItsClose) {
  const int32_t fd = cardOpen("/BMQACDEMO/NEW.BIN", 0x202);
  ASSERT_GT(fd, 0);
  putBytes(kBuffer, "fresh");
  ASSERT_EQ(command(mcWrite, fd, kBuffer, 5), 5);
  EXPECT_FALSE(fs::exists(card() / "BMQACDEMO" / "NEW.BIN"));
  EXPECT_EQ(cardPath(mcSetFileInfo, "/BMQACDEMO/NEW.BIN"), 0);
  EXPECT_EQ(cardPath(mcMkdir, "/BMQACDEMO/NEW.BIN"), kMcHostFailure) << "a file is in the way";
  EXPECT_EQ(cardPath(mcDelete, "/BMQACDEMO"), kMcNotEmpty);
  const int32_t again = cardOpen("/BMQACDEMO/NEW.BIN", 1);  // no create flag needed
  ASSERT_GT(again, 0);
  EXPECT_EQ(command(mcClose, again), 0);

  // Renamed while open: the bytes follow the file to its new name.
  putString(kPath, "/BMQACDEMO/NEW.BIN");
  putString(kPath2, "/BMQACDEMO/MOVED.BIN");
  EXPECT_EQ(command(mcRename, 0, 0, kPath, kPath2), 0);
  EXPECT_EQ(readHostFile(card() / "BMQACDEMO" / "MOVED.BIN"), "fresh");
  putBytes(kBuffer, "!");
  ASSERT_EQ(command(mcWrite, fd, kBuffer, 1), 1);
  EXPECT_EQ(command(mcClose, fd), 0);
  EXPECT_EQ(readHostFile(card() / "BMQACDEMO" / "MOVED.BIN"), "fresh!");
  EXPECT_FALSE(fs::exists(card() / "BMQACDEMO" / "NEW.BIN"));

  // Deleted before its close: the close does not bring it back.
  const int32_t gone = cardOpen("/BMQACDEMO/GONE.BIN", 0x202);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(command(mcWrite, gone, kBuffer, 1), 1);
  EXPECT_EQ(cardPath(mcDelete, "/BMQACDEMO/GONE.BIN"), 0);
  EXPECT_EQ(cardPath(mcSetFileInfo, "/BMQACDEMO/GONE.BIN"), kMcNoEntry);
  EXPECT_EQ(command(mcClose, gone), 0);
  EXPECT_FALSE(fs::exists(card() / "BMQACDEMO" / "GONE.BIN"));
  EXPECT_EQ(leftoverShadows(), 0u);
}

// An open refused for want of a descriptor truncated nothing.
TEST_F(CardSaveTest, AnOpenRefusedForWantOfADescriptorKeepsTheSave) {
  writeHostFile(save(), "keep me");
  for (int i = 0; i < 32; ++i) ASSERT_GT(cardOpen("/BMQACDEMO/RUNS.BIN", 1), 0);
  EXPECT_EQ(cardOpen("/BMQACDEMO/RUNS.BIN", 0x602), kMcTooManyFiles);
  EXPECT_EQ(savedBytes(), "keep me");
  call(mcInit);
  EXPECT_EQ(savedBytes(), "keep me");
}

}  // namespace
