// The disc's folder is only read: every spelling of a CD path refuses write
// access, create and truncate and leaves the folder byte for byte as it was,
// while "host0:" on the same folder stays writable except for the boot
// executable and the disc image.
#include <map>

#include "files_fixture.h"
#include "fio_calls.h"

using namespace ps2_stubs;

namespace {

constexpr uint32_t kPath = 0x1000;
constexpr uint32_t kBuffer = 0x100000;

// Every entry below a folder with its bytes (folders as "/").
std::map<std::string, std::string> folderState(const fs::path& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    state[name] = entry.is_directory() ? "/" : readHostFile(entry.path());
  }
  return state;
}

class CdRootTest : public FilesTest {
 protected:
  // The game folder as the game runs from it: CD root and host root at once.
  void SetUp() override {
    FilesTest::SetUp();
    writeHostFile(game / "TDUS_904.12", "boot executable");
    writeHostFile(game / "disc.iso", "disc image");
    writeHostFile(game / "DATA" / "FILE.BIN", "disc file");
    RuntimePaths paths;
    paths.elfPath = game / "TDUS_904.12";
    paths.elfDirectory = game;
    paths.hostRoot = game;
    paths.cdRoot = game;
    paths.mcRoot = game / "mc0";
    paths.cdImage = game / "disc.iso";
    setRuntimePaths(paths);
  }
  int64_t openPath(std::string_view path, uint32_t flags) {
    putString(kPath, path);
    return call(fioOpen, kPath, flags);
  }
};

TEST_F(CdRootTest, CdPathsOpenOnlyToRead) {
  const std::map<std::string, std::string> before = folderState(game);
  const uint32_t changing[] = {0x0002, 0x0003, 0x0102, 0x0201, 0x0202, 0x0203, 0x0401, 0x0602, 0x0A02, 0x0603};
  for (const char* prefix : {"cdrom0:", "cdrom:", ""}) {
    for (const char* file : {"TDUS_904.12", "disc.iso", "DATA/FILE.BIN", "DATA/NEW.BIN", "NEW.BIN"}) {
      for (uint32_t flags : changing) {
        SCOPED_TRACE(std::string(prefix) + file + " flags " + std::to_string(flags));
        EXPECT_EQ(openPath(std::string(prefix) + file, flags), -1);
      }
    }
  }
  EXPECT_EQ(folderState(game), before) << "nothing under the CD root was created or changed";

  // Reading is as before, by every spelling.
  for (const char* path : {"cdrom0:\\DATA\\FILE.BIN;1", "cdrom:DATA/FILE.BIN", "DATA/FILE.BIN"}) {
    SCOPED_TRACE(path);
    const int64_t fd = openPath(path, 1);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(call(fioRead, fd, kBuffer, 64), 9);
    EXPECT_EQ(bytesAt(kBuffer, 9), "disc file");
    EXPECT_EQ(call(fioWrite, fd, kBuffer, 4), -1);
    EXPECT_EQ(call(fioClose, fd), 0);
  }
  EXPECT_EQ(folderState(game), before);
}

TEST_F(CdRootTest, HostPathsOnTheSameFolderKeepTheBootFileAndTheImage) {
  const struct {
    const char* path;
    uint32_t flags;
    bool opens;
  } cases[] = {
      {"host0:TDUS_904.12", 0x0002, false},
      {"host0:TDUS_904.12", 0x0602, false},
      {"host:./TDUS_904.12", 0x0401, false},  // truncate with read access
      {"host0:DATA/../disc.iso", 0x0003, false},
      {"host0:disc.iso", 0x0102, false},
      {"host0:TDUS_904.12", 0x0001, true},  // reading is allowed
      {"host0:disc.iso", 0x0201, true},     // create without write changes nothing
      {"host0:DATA/FILE.BIN", 0x0003, true},
      {"host0:SAVED.TXT", 0x0602, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
    const int64_t fd = openPath(c.path, c.flags);
    EXPECT_EQ(fd >= 3, c.opens);
    if (fd >= 3) EXPECT_EQ(call(fioClose, fd), 0);
  }
  EXPECT_EQ(readHostFile(game / "TDUS_904.12"), "boot executable");
  EXPECT_EQ(readHostFile(game / "disc.iso"), "disc image");
  EXPECT_TRUE(fs::exists(game / "SAVED.TXT"));
}

}  // namespace
