// The fio calls' open-file table, its two file kinds and the path mapping.
#include <algorithm>
#include <limits>
#include <system_error>

#include "files_fixture.h"
#include "guest_file_path.h"
#include "open_file_table.h"
#include "rom0_file_system.h"

namespace {

// Opens guest paths with the host roots worked out afresh on each call, so a test sees the runtime
// paths as they are at that moment.
class OpenFileTableTest : public FilesTest {
 protected:
  int32_t open(std::string_view path, uint32_t flags) {
    return table.open(path, flags, guestHostRoots(runtimePaths()), rom0);
  }
  std::string readAll(int32_t fd) {
    std::string out(256, '\0');
    const int64_t n = table.read(fd, out.data(), out.size());
    // An error gives a text of its own, so it cannot be mistaken for an empty file. The buffer
    // limits a read to 256 bytes.
    return n < 0 ? "<error>" : out.substr(0, size_t(n));
  }

  OpenFileTable table;
  Rom0FileSystem rom0;
};

TEST_F(OpenFileTableTest, DescriptorsStartAtThreeAndAreNeverReused) {
  writeHostFile(host / "a.bin", "A");
  EXPECT_EQ(open("host0:a.bin", 1), 3);
  EXPECT_EQ(open("host0:a.bin", 1), 4);
  EXPECT_EQ(table.close(3), 0);
  EXPECT_EQ(open("host0:a.bin", 1), 5);
  EXPECT_EQ(open("host0:missing.bin", 1), -1);  // a failed open takes no number
  EXPECT_EQ(open("rom0:ROMVER", 1), 6);

  // Once closed, a descriptor is refused by every call, and because its number is not given out
  // again it cannot reach a later file by accident.
  EXPECT_EQ(table.close(3), -1);
  char byte;
  EXPECT_EQ(table.read(3, &byte, 1), -1);
  EXPECT_EQ(table.write(3, &byte, 1), -1);
  EXPECT_EQ(table.seek(3, 0, 0), -1);

  std::vector<OpenFileSnapshotRow> rows = table.snapshot();
  // The rows are sorted here so that the checks do not rest on the order of the snapshot.
  // Descriptors 4, 5 and 6 are left.
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.descriptor < b.descriptor; });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].descriptor, 4);
  EXPECT_EQ(rows[0].device, "host0");
  EXPECT_EQ(rows[0].path, "host0:a.bin");
  EXPECT_EQ(rows[2].device, "rom0");
}

TEST_F(OpenFileTableTest, Rom0OpensReadOnlyCopies) {
  const int32_t fd = open("rom0:ROMVER", 1);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(readAll(fd), "0200AC20040614");
  EXPECT_EQ(table.write(fd, "x", 1), -1);
  // Only plain read access, flag value 1, opens a rom0 file; no access bits, writing, creating and
  // appending are all refused.
  for (uint32_t flags : {0u, 2u, 3u, 0x201u, 0x401u}) EXPECT_EQ(open("rom0:ROMVER", flags), -1) << flags;
  EXPECT_EQ(open("rom0:NOSUCH", 1), -1);

  // The open file keeps its copy when the rom0 files change under it.
  const int32_t kept = open("rom0:\\romver", 1);
  // The table of rom0 files is keyed by the lower-case name, and the open above reached the same
  // entry with a backslash in front.
  rom0.files["romver"] = {'X'};
  EXPECT_EQ(readAll(kept), "0200AC20040614");
}

TEST_F(OpenFileTableTest, GuestPathsStayInsideTheirRoots) {
  writeHostFile(host / "x", "root x");
  writeHostFile(cd / "DATA" / "FILE.BIN", "cd file");
  writeHostFile(game / "mc0" / "SAVE", "card");
  const GuestHostRoots roots = guestHostRoots(runtimePaths());
  struct Case {
    const char* path;
    bool maps;
    fs::path expected;
  } cases[] = {
      {"host0:a/../x", true, host / "x"},
      {"host:x", true, host / "x"},
      {"cdrom0:\\DATA\\FILE.BIN;1", true, cd / "DATA" / "FILE.BIN"},
      {"DATA/FILE.BIN", true, cd / "DATA" / "FILE.BIN"},
      {"mc0:/SAVE", true, game / "mc0" / "SAVE"},
      {"host0:C:/x", true, host / "C:" / "x"},  // a drive-like name is only a name in the root
      {"host0:../x", false, {}},
      {"host0:a/../../x", false, {}},
      {"host0:/../x", false, {}},
      {"C:/data/file.bin", false, {}},  // guest text never names a host path of its own
      {"c:\\windows\\x", false, {}},
      {"rom0:ROMVER", false, {}},
      {"usb0:x", false, {}},
  };
  // ".." is worked out on the text alone: "a/../x" stays at the root and maps, while "a/../../x"
  // climbs one level above it and is refused, not clamped as card paths are. Paths without a
  // device go to the disc root, where backslashes become separators and ";1" is dropped.
  for (const Case& c : cases) {
    fs::path mapped;
    EXPECT_EQ(mapGuestPathToHost(c.path, roots, mapped), c.maps) << c.path;
    if (c.maps) {
      EXPECT_EQ(mapped, c.expected.lexically_normal()) << c.path;
    }
  }
  EXPECT_EQ(readAll(open("host0:a/../x", 1)), "root x");
  EXPECT_EQ(open("host0:../x", 1), -1);
  EXPECT_EQ(open("host0:", 1), -1);  // the root folder itself is no file

  // Neither a drive-letter open nor create reaches the host.
  fs::current_path(tmp.path());
  // On a host where "C:" is an ordinary name, this path would be relative and create its file
  // below the working directory. That was moved to the temporary folder, so the check below would
  // find it.
  EXPECT_EQ(open("C:/made.bin", 0x203), -1);
  EXPECT_FALSE(fs::exists(tmp.path() / "C:"));

  GuestHostRoots noHost = roots;
  // An empty root switches its device off; it must not turn "x" into a path relative to the
  // working directory.
  noHost.hostRoot.clear();
  fs::path mapped;
  EXPECT_FALSE(mapGuestPathToHost("host0:x", noHost, mapped));
}

TEST_F(OpenFileTableTest, OpenFlagsChooseTheStreamMode) {
  struct ModeCase {
    uint32_t flags;
    const char* mode;
  } modes[] = {{0x0000, "rb"},  {0x0001, "rb"},  {0x0201, "rb"},  {0x0102, "ab"},  {0x0302, "ab"},
               {0x0202, "wb"},  {0x0402, "wb"},  {0x0002, "r+b"}, {0x0403, "w+b"}, {0x0503, "w+b"},
               {0x0103, "a+b"}, {0x0003, "r+b"}, {0x0203, "r+b"}};
  // Write-only access with create gives "wb", but append wins over create (0x0302 gives "ab").
  // With read and write, truncate wins over append (0x0503 gives "w+b"), and create alone stays
  // "r+b" (0x0203) so that an existing file keeps its contents. A plain write, 0x0002, is also
  // "r+b", since "wb" would empty the file.
  for (const ModeCase& m : modes) EXPECT_STREQ(guestOpenMode(m.flags), m.mode) << std::hex << m.flags;

  struct OpenCase {
    const char* name;
    uint32_t flags;
    bool existing;
    bool opens;
    const char* contentAfterWrite;  // file after writing "XY" (null: no write)
  } cases[] = {
      {"trunc.bin", 0x0602, true, true, "XY"},           // create+truncate empties it
      {"excl.bin", 0x0A02, true, false, nullptr},        // exclusive create of an existing file
      {"excl_new.bin", 0x0A02, false, true, "XY"},
      {"rw_new.bin", 0x0203, false, true, "XY"},         // r+b fails, then w+b creates it
      {"w_missing.bin", 0x0002, false, false, nullptr},  // plain write needs the file
      {"w_keep.bin", 0x0002, true, true, "XYcdef"},      // writes over the start
      {"append.bin", 0x0102, true, true, "abcdefXY"},
      {"rw_keep.bin", 0x0003, true, true, "XYcdef"},
      {"rw_trunc.bin", 0x0403, true, true, "XY"},
  };
  // Each case has a file name of its own, so no case sees what another one left behind.
  for (const OpenCase& c : cases) {
    if (c.existing) writeHostFile(host / c.name, "abcdef");
    const int32_t fd = open(std::string("host0:") + c.name, c.flags);
    EXPECT_EQ(fd >= 3, c.opens) << c.name;
    if (fd < 3 || !c.contentAfterWrite) continue;
    EXPECT_EQ(table.write(fd, "XY", 2), 2) << c.name;
    // Closing comes before reading back, so that buffered bytes have reached the host file.
    EXPECT_EQ(table.close(fd), 0);
    EXPECT_EQ(readHostFile(host / c.name), c.contentAfterWrite) << c.name;
  }
  // A refused open must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(host / "w_missing.bin"));
}

TEST_F(OpenFileTableTest, UpdateStreamsTurnBetweenReadingAndWriting) {
  writeHostFile(host / "rw.bin", "0123456789");
  const int32_t fd = open("host0:rw.bin", 3);
  char two[2];
  EXPECT_EQ(table.read(fd, two, 2), 2);
  // A C update stream needs a positioning call between reading and writing in either direction,
  // and the caller makes none here. Reading "01" leaves the position at 2, "ab" replaces "23", and
  // the next read starts at 4 and gives "45".
  EXPECT_EQ(table.write(fd, "ab", 2), 2);  // lands at offset 2
  EXPECT_EQ(table.read(fd, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "45");
  table.close(fd);
  EXPECT_EQ(readHostFile(host / "rw.bin"), "01ab456789");
}

TEST_F(OpenFileTableTest, SeekBounds) {
  MemoryOpenFile memory({'a', 'b', 'c', 'd'});
  char c = 0;
  // The end itself is a valid position, and reading there gives 0 bytes, not an error. One
  // further, 4 + 1 = 5, is refused.
  EXPECT_EQ(memory.seek(4, 0), 4);
  EXPECT_EQ(memory.read(&c, 1), 0);
  EXPECT_EQ(memory.seek(1, 1), -1);
  EXPECT_EQ(memory.seek(-1, 2), 3);
  EXPECT_EQ(memory.read(&c, 1), 1);
  EXPECT_EQ(c, 'd');
  EXPECT_EQ(memory.seek(-5, 2), -1);
  EXPECT_EQ(memory.seek(0, 3), -1);
  // Adding the size 4 to the largest offset would overflow, so this has to be caught before the
  // sum is formed.
  EXPECT_EQ(memory.seek(std::numeric_limits<int64_t>::max(), 2), -1);
  EXPECT_EQ(memory.seek(0, 1), 4);  // failed seeks left the position alone
  EXPECT_EQ(memory.read(nullptr, 1), -1);

  writeHostFile(host / "s.bin", "0123456789");
  const int32_t fd = open("host0:s.bin", 1);
  EXPECT_EQ(table.seek(fd, 4, 0), 4);
  // Offsets must fit in 32 signed bits: 0x80000000 is one above the largest, and -0x80000001 one
  // below the smallest.
  EXPECT_EQ(table.seek(fd, 0x80000000ll, 0), -1);
  EXPECT_EQ(table.seek(fd, -0x80000001ll, 1), -1);
  EXPECT_EQ(table.seek(fd, 0, 1), 4);  // the refused offsets never reached the stream
  // Two back from the end of ten bytes is 8; from there -20 would give -12, which is refused.
  EXPECT_EQ(table.seek(fd, -2, 2), 8);
  EXPECT_EQ(table.seek(fd, -20, 1), -1);
}

}  // namespace
