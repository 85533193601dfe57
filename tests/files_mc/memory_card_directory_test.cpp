// Memory-card listings: entry layout, order, wildcards, time stamps and the
// bounds of the guest's table. The tests run with TZ=KST-3 (UTC+3).
#include <chrono>
#include <ctime>

#include "files_fixture.h"
#include "memory_card_calls.h"
#include "memory_card_directory.h"
#include "memory_card_store.h"

using namespace ps2_stubs;

namespace {

constexpr uint32_t kPath = 0x1000;
constexpr uint32_t kTable = 0x10000;
constexpr uint32_t kWords = 0x2000;

// One decoded row of the guest's table. The stamp stays as raw bytes, so two rows or a row and a
// computed time compare without any conversion.
struct Entry {
  std::string name;
  uint32_t size;
  uint16_t attributes;
  std::string stamp;  // the 8 creation bytes
};

// Drives the card calls through guest memory: the path goes in at kPath, the rows come out at
// kTable, and the synced command and result land at kWords and kWords + 4.
class McDirTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // Initialises the card calls after the base fixture is up; the tests then write their files
    // straight into the host folder of port 0.
    call(mcInit);
  }
  // GetDir's synced result; the entries it wrote are read back by entries().
  int32_t getDir(std::string_view path, int32_t maxEntries, uint32_t table = kTable, uint32_t port = 0,
                 uint32_t slot = 0) {
    putString(kPath, path);
    // GetDir itself only answers 0. The entry count or error code arrives through Sync, which must
    // return 1 and name GetDir as the command, otherwise the value read below belongs to some
    // other call.
    EXPECT_EQ(call(mcGetDir, port, slot, kPath, 0, maxEntries, table), 0);
    EXPECT_EQ(call(mcSync, 0, kWords, kWords + 4), 1);
    EXPECT_EQ(wordAt(kWords), uint32_t(kMcCmdGetDir));
    return int32_t(wordAt(kWords + 4));
  }
  // Decodes `count` rows of 64 bytes: creation stamp at 0, modification stamp at 8, size at 16,
  // attributes at 20, ten zero bytes at 22 and the name from 32. Row 2 therefore starts at table +
  // 128. Every caller also gets the layout checks, so a test that only wants names still verifies
  // the padding and the equal stamps.
  std::vector<Entry> entries(int32_t count, uint32_t table = kTable) const {
    std::vector<Entry> out;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* e = rdram + table + 64 * i;
      Entry entry;
      entry.name = std::string(reinterpret_cast<const char*>(e + 32));
      std::memcpy(&entry.size, e + 16, 4);
      std::memcpy(&entry.attributes, e + 20, 2);
      entry.stamp = std::string(reinterpret_cast<const char*>(e), 8);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 8), 8), entry.stamp) << "modification stamp";
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 22), 10), std::string(10, '\0'));
      // Byte 63 is the last of the 32-byte name field and must stay zero, so that the longest name
      // is still terminated inside its own row.
      EXPECT_EQ(e[63], 0);
      out.push_back(entry);
    }
    return out;
  }
  std::vector<std::string> names(int32_t count) const {
    std::vector<std::string> out;
    for (const Entry& e : entries(count)) out.push_back(e.name);
    return out;
  }
  fs::path card0() const { return game / "mc0"; }
};

TEST(McWildcard, MatchesInExactCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"A*B", "AB", true},     {"A*B", "AXXB", true},   {"A*B", "AXXC", false}, {"?", "", false},
      {"?", "x", true},        {"**", "anything", true}, {"*", "", true},       {"", "", true},
      {"", "a", false},        {"*.DAT", "x.DAT", true}, {"*.DAT", "x.dat", false},
      {"a*b*c", "aXbYbZc", true}, {"*X", "abXcX", true}, {"a*", "b", false},
      {"*", "*", true},        {"a*c", "a*c", true},     {"?*?", "ab", true},   {"?*?", "a", false},
  };
  // "?" takes exactly one character and "*" any run, even an empty one. "?*?" thus needs at least
  // two characters: "ab" matches with "*" empty, "a" does not. In "a*b*c" against "aXbYbZc" the
  // stars can take "X" and "YbZ".
  for (const Case& c : cases) EXPECT_EQ(mcWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(McWildcard, NamesSortWithoutRegardToCase) {
  EXPECT_TRUE(mcEntryNameLess("file_a", "FILE_B"));
  EXPECT_FALSE(mcEntryNameLess("FILE_B", "file_a"));
  EXPECT_TRUE(mcEntryNameLess("ab", "ABC"));
  // Names that differ only in case are equal to this order, so neither is less than the other.
  EXPECT_FALSE(mcEntryNameLess("Ab", "aB"));
  EXPECT_TRUE(mcEntryNameLess("_", "Z"));  // lowered, 'z' sorts after '_'
  EXPECT_FALSE(mcEntryNameLess("Z", "_"));
  // Bytes must compare as unsigned. With a signed char, 0x80 would be -128 and sort before 0x7f.
  EXPECT_TRUE(mcEntryNameLess("a\x7f", "a\x80"));
}

TEST_F(McDirTest, AnEmptyCardListsTheDotEntries) {
  // The dot entries carry the current time, so the clock is read on both sides of the call. If the
  // second changes in between, the stamp may match either reading.
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(getDir("*", 18), 2);
  const std::time_t after = std::time(nullptr);
  const std::vector<Entry> list = entries(2);
  EXPECT_EQ(list[0].name, ".");
  EXPECT_EQ(list[1].name, "..");
  for (const Entry& e : list) {
    EXPECT_EQ(e.attributes, kMcAttrDirectory);
    EXPECT_EQ(e.size, 0u);
    const std::string a(reinterpret_cast<const char*>(mcDateTimeFromTime(before).bytes.data()), 8);
    const std::string b(reinterpret_cast<const char*>(mcDateTimeFromTime(after).bytes.data()), 8);
    EXPECT_TRUE(e.stamp == a || e.stamp == b);
  }
  // Two rows fill 128 bytes, so this is the place where a third would go.
  EXPECT_EQ(std::memcmp(rdram + kTable + 128, std::string(64, '\0').data(), 64), 0);  // nothing beyond
  EXPECT_EQ(getDir("", 18), 2);  // the empty path lists the current directory
}

TEST_F(McDirTest, OrderSizesAndAttributes) {
  writeHostFile(card0() / "SAVE" / "FILE_B", "bbbbb");
  writeHostFile(card0() / "SAVE" / "file_a", "aa");
  fs::create_directories(card0() / "SAVE" / "Dir");
  ASSERT_EQ(getDir("/SAVE", 10), 5);
  const std::vector<Entry> list = entries(5);
  // Dot entries come first, then names without regard to case. Plain byte order would put "FILE_B"
  // before "file_a", because capitals have the smaller codes.
  EXPECT_EQ(names(5), (std::vector<std::string>{".", "..", "Dir", "file_a", "FILE_B"}));
  EXPECT_EQ(list[2].attributes, kMcAttrDirectory);
  EXPECT_EQ(list[2].size, 0u);
  EXPECT_EQ(list[3].attributes, kMcAttrFile);
  EXPECT_EQ(list[3].size, 2u);
  EXPECT_EQ(list[4].size, 5u);

  // Asking for fewer entries gives the first ones, in the same order.
  std::memset(rdram + kTable, 0xAB, 5 * 64);
  // The fill value makes untouched rows visible: after three rows, the byte at 3 * 64 = 192 must
  // still be 0xAB.
  EXPECT_EQ(getDir("/SAVE", 3), 3);
  EXPECT_EQ(names(3), (std::vector<std::string>{".", "..", "Dir"}));
  EXPECT_EQ(rdram[kTable + 3 * 64], 0xAB);
  // A maximum of zero or less is no error; it gives an empty listing with result 0.
  EXPECT_EQ(getDir("/SAVE", 0), 0);
  EXPECT_EQ(getDir("/SAVE", -5), 0);
  EXPECT_EQ(getDir("/SAVE", 10, 0), 5);  // no table: counted, nothing written
  EXPECT_EQ(rdram[kTable + 3 * 64], 0xAB);
}

TEST_F(McDirTest, WildcardsAndSingleEntries) {
  for (const char* name : {"A.DAT", "B.DAT", "x.dat", "ICON.SYS"}) writeHostFile(card0() / "SAVE" / name, "12345678");
  EXPECT_EQ(getDir("/SAVE/*.DAT", 10), 2);
  EXPECT_EQ(names(2), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  // ".." matches because "?" takes the first dot, the literal dot the second, and "*" nothing. "."
  // is too short, and ICON.SYS has four characters before its dot.
  EXPECT_EQ(getDir("/SAVE/?.*", 10), 4);  // "..", A.DAT, B.DAT, x.dat
  EXPECT_EQ(getDir("/SAVE/.*", 10), 2);  // only the dot entries

  ASSERT_EQ(getDir("/SAVE/ICON.SYS", 10), 1);
  const Entry icon = entries(1)[0];
  EXPECT_EQ(icon.name, "ICON.SYS");
  EXPECT_EQ(icon.size, 8u);
  EXPECT_EQ(icon.attributes, kMcAttrFile);
  EXPECT_EQ(getDir("/SAVE/icon.sys", 10), 0);  // exact case on this host
  EXPECT_EQ(getDir("/S*/A.DAT", 10), kMcNoEntry);  // wildcards only in the last component
  EXPECT_EQ(getDir("/NOPE/*", 10), kMcNoEntry);
  // Port 1 with slot 1 and port 2 with slot 0 both answer as a missing entry, not as an
  // unformatted card.
  EXPECT_EQ(getDir("*", 10, kTable, 1, 1), kMcNoEntry);
  EXPECT_EQ(getDir("*", 10, kTable, 2, 0), kMcNoEntry);
  // Only port 1 is unformatted, and its root listing then gives a code of its own instead of the
  // dot entries.
  call(mcUnformat, 1, 0);
  EXPECT_EQ(getDir("*", 10, kTable, 1, 0), kMcUnformatted);

  testing::internal::CaptureStdout();
  // The log line shows the path as the guest wrote it, the maximum asked for and the final count,
  // here 2 for A.DAT and B.DAT.
  getDir("/SAVE/*.DAT", 7);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[MC] GetDir port=0 '/SAVE/*.DAT' maxent=7 -> result=2\n"),
            std::string::npos);
}

TEST_F(McDirTest, LongNamesAreCut) {
  const std::string longName(40, 'L');
  writeHostFile(card0() / longName, "");
  ASSERT_EQ(getDir("/L*", 4), 1);
  // The 40 letters are cut to 31, which leaves the last byte of the 32-byte field for the
  // terminator.
  EXPECT_EQ(entries(1)[0].name, std::string(31, 'L'));
}

TEST_F(McDirTest, TimeStampsAreLocalTime) {
  // 1999-12-31 23:59:58 at UTC+3 is 20:59:58 UTC.
  const int64_t instant = 946673998;
  // The instant checks by hand: 946684800 is 2000-01-01 00:00:00 UTC, less 2 seconds and less 3
  // hours (10800) gives 946673998. The conversion is tested alone first, then through a listed
  // file with the same time.
  EXPECT_EQ(mcDateTimeFromTime(instant).bytes, (std::array<uint8_t, 8>{0x00, 0x3A, 0x3B, 0x17, 0x1F, 0x0C, 0xCF, 0x07}));
  writeHostFile(card0() / "OLD.BIN", "x");
  fs::last_write_time(card0() / "OLD.BIN",
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(instant))));
  ASSERT_EQ(getDir("OLD.BIN", 1), 1);
  // The length has to be given because the first byte is zero; without it the string would be
  // empty.
  EXPECT_EQ(entries(1)[0].stamp, std::string("\x00\x3A\x3B\x17\x1F\x0C\xCF\x07", 8));
}

TEST_F(McDirTest, TheTableStopsAtTheEndOfItsRegion) {
  for (const char* name : {"A", "B", "C"}) writeHostFile(card0() / name, "");
  constexpr uint32_t kNearEnd = 0x2000000 - 150;  // room for two entries
  // Five entries exist, but two rows use 128 of the 150 bytes and the remaining 22 cannot hold a
  // third. The result is the number written, not the number found.
  EXPECT_EQ(getDir("*", 10, kNearEnd), 2);
  EXPECT_EQ(entries(2, kNearEnd)[1].name, "..");
  EXPECT_EQ(getDir("*", 10, 0x2000000 - 63), kMcHostFailure);  // not one entry fits
  EXPECT_EQ(getDir("*", 10, 0x10000000), kMcHostFailure);      // a device address
  EXPECT_EQ(rdram[0], 0);
}

}  // namespace
