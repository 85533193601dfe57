/*
 * Exercises the disc image reader at three levels: DiscImageReader objects made by the test, the
 * process-wide reader behind discFindFile and discRead, and the sceCdSearchFileOverride handler
 * that writes results into guest memory. Lookups give a sector number and a size, and the bytes
 * are then read at sector * 2048. A reader holds one image at a time together with a cache of
 * successful lookups, so the tests count cache entries to tell what was remembered and what was
 * dropped. Images come from the fixture, from altered copies of it, or are made by hand.
 */
#include "disc_image_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cd_library_calls.h"
#include "disc_fixture.h"
#include "hand_made_image.h"

namespace fs = std::filesystem;
using namespace disc_test;

namespace {

std::vector<uint8_t> readImageBytes(DiscImageReader& reader, const fs::path& image, const IsoDirRecord& r) {
  std::vector<uint8_t> bytes(r.size);
  EXPECT_TRUE(reader.read(image, uint64_t(r.lsn) * 2048, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace

TEST(DiscImageReader, ThreeSpellingsOfOnePathFindOneFileAsThreeCacheEntries) {
  DiscImageReader reader;
  IsoDirRecord a, b, c;
  ASSERT_TRUE(reader.findFile(kImage, "data/file.bin", a));
  ASSERT_TRUE(reader.findFile(kImage, "/DATA/FILE.BIN;1", b));
  ASSERT_TRUE(reader.findFile(kImage, "\\DATA\\FILE.BIN", c));
  EXPECT_EQ(a.lsn, b.lsn);
  EXPECT_EQ(a.lsn, c.lsn);
  EXPECT_EQ(a.size, 5000u);
  EXPECT_EQ(a.name, "FILE.BIN");
  EXPECT_FALSE(a.isDirectory);
  // The cache is keyed by the path as it was spelled, before case, slashes or version are evened
  // out.
  EXPECT_EQ(reader.cachedLookupCount(), 3u);
  EXPECT_EQ(readImageBytes(reader, kImage, a), readHostFile(kTree / "DATA/FILE.BIN"));
  // A repeated spelling is served from the cache, not entered again.
  ASSERT_TRUE(reader.findFile(kImage, "data/file.bin", a));
  EXPECT_EQ(reader.cachedLookupCount(), 3u);
}

TEST(DiscImageReader, PathComponentsAndWhatTheyName) {
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"DATA/./FILE.BIN", true},
      {"./DATA//FILE.BIN", true},
      {"DATA/../FILE.BIN", false},  // ".." names no record
      {"DATA/SUB/DEEP/NESTED.BIN", true},
      {"data/sub/deep/nested.bin;7", true},  // the version suffix is ignored
      {"DATA", false},                       // a directory
      {"DATA/SUB/", false},
      {"", false},
      {"///", false},
      {"DATA/FILE.BIN/X", false},  // a file used as a directory
      {"NOPE/FILE.BIN", false},
      {"cdrom0:\\DATA\\FILE.BIN", false},  // device prefixes are the caller's business
      {"DATA/EMPTY.BIN", true},
  };
  DiscImageReader reader;
  for (const Case& c : cases) {
    IsoDirRecord r;
    EXPECT_EQ(reader.findFile(kImage, c.path, r), c.found) << c.path;
  }
  EXPECT_EQ(reader.cachedLookupCount(), 5u);  // only successes are remembered
}

TEST(DiscImageReader, EveryFileOfTheTreeIsFoundWithItsBytes) {
  DiscImageReader reader;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kTree)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), kTree).generic_string();
    IsoDirRecord r;
    ASSERT_TRUE(reader.findFile(kImage, relative, r)) << relative;
    EXPECT_EQ(readImageBytes(reader, kImage, r), readHostFile(entry.path())) << relative;
    ++files;
  }
  // Guards against an empty walk, in which the loop would pass without checking anything.
  EXPECT_GT(files, 120u);
}

TEST(DiscImageReader, DescriptorTypeByteIsNotCheckedButTheIdentifierIs) {
  ScratchDir dir;
  std::vector<uint8_t> image = readHostFile(kImage);
  // 0x8000 is 16 * 2048, the start of the volume descriptor: its type byte, then CD001 from
  // 0x8001.
  image[0x8000] = 0x07;
  writeHostFile(dir / "type.iso", image);
  // Changes the third character of CD001. The altered type byte is still in the buffer, but
  // type.iso shows that it alone is accepted.
  image[0x8003] = 'X';
  writeHostFile(dir / "ident.iso", image);

  DiscImageReader reader;
  IsoDirRecord r;
  EXPECT_TRUE(reader.findFile(dir / "type.iso", "SYSTEM.CNF", r));
  EXPECT_FALSE(reader.findFile(dir / "ident.iso", "SYSTEM.CNF", r));
  uint8_t byte = 0;
  // A plain read is refused too, since the image has to pass the check before a byte is served.
  EXPECT_FALSE(reader.read(dir / "ident.iso", 0, &byte, 1));
}

TEST(DiscImageReader, TruncatedImageIsRefusedAndTriedAgainOnTheNextCall) {
  ScratchDir dir;
  const std::vector<uint8_t> full = readHostFile(kImage);
  const fs::path path = dir / "disc.iso";
  // Cut 100 bytes into the descriptor: the identifier is there, but the root directory record at
  // offset 156 is not.
  writeHostFile(path, std::vector<uint8_t>(full.begin(), full.begin() + 0x8000 + 100));

  DiscImageReader reader;
  IsoDirRecord r;
  EXPECT_FALSE(reader.findFile(path, "SYSTEM.CNF", r));
  uint8_t byte = 0;
  EXPECT_FALSE(reader.read(path, 0, &byte, 1));
  EXPECT_FALSE(reader.findFile(path, "SYSTEM.CNF", r));

  // Same reader and same path, now with all the bytes: a remembered failure would make the next
  // lookup fail.
  writeHostFile(path, full);
  ASSERT_TRUE(reader.findFile(path, "SYSTEM.CNF", r));
  EXPECT_EQ(r.name, "SYSTEM.CNF");
}

TEST(DiscImageReader, ReadsInsideTheImageAndPastItsEnd) {
  const std::vector<uint8_t> image = readHostFile(kImage);
  const uint64_t end = image.size();
  DiscImageReader reader;

  uint8_t none = 0x5A;
  EXPECT_TRUE(reader.read(kImage, 1000, &none, 0));
  EXPECT_EQ(none, 0x5A);

  std::vector<uint8_t> tail(100);
  ASSERT_TRUE(reader.read(kImage, end - tail.size(), tail.data(), tail.size()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), image.end() - 100));

  // A read across the end fails and keeps what it got; the rest is untouched.
  std::vector<uint8_t> across(300, 0xAA);
  EXPECT_FALSE(reader.read(kImage, end - 100, across.data(), across.size()));
  EXPECT_TRUE(std::equal(across.begin(), across.begin() + 100, image.end() - 100));
  EXPECT_TRUE(std::all_of(across.begin() + 100, across.end(), [](uint8_t b) { return b == 0xAA; }));

  EXPECT_FALSE(reader.read(kImage, end + 4096, across.data(), 1));
  // The stream recovers from a failed read.
  ASSERT_TRUE(reader.read(kImage, 0x8001, across.data(), 5));
  EXPECT_EQ(std::memcmp(across.data(), "CD001", 5), 0);
}

TEST(DiscImageReader, AnotherImagePathReopensAndEmptiesTheCache) {
  ScratchDir dir;
  fs::copy_file(kImage, dir / "copy.iso");
  DiscImageReader reader;
  IsoDirRecord r;
  ASSERT_TRUE(reader.findFile(kImage, "SYSTEM.CNF", r));
  ASSERT_TRUE(reader.findFile(kImage, "DATA/FILE.BIN", r));
  EXPECT_EQ(reader.cachedLookupCount(), 2u);
  ASSERT_TRUE(reader.findFile(dir / "copy.iso", "SYSTEM.CNF", r));
  EXPECT_EQ(reader.cachedLookupCount(), 1u);
  EXPECT_FALSE(reader.findFile(dir / "missing.iso", "SYSTEM.CNF", r));
  EXPECT_FALSE(reader.findFile("", "SYSTEM.CNF", r));
}

TEST(DiscImageReader, RecordScanContinuesInTheNextSectorAndStaysInsideTheDirectory) {
  HandMadeImage img(2);
  // Sector 0: one file, then a zero length byte: the rest of the sector holds
  // no records even though bytes follow.
  img.record(img.rootAt(0, 0), 30, 10, false, "A.BIN;1");
  img.record(img.rootAt(0, 200), 31, 20, false, "HIDDEN.BIN;1");  // behind the 0 byte at 40
  // Sector 1: a directory whose size reaches far past the image's end, a
  // record whose name length overruns the record, filler, and a last record
  // whose length runs past the directory's data.
  img.record(img.rootAt(1, 0), 32, 30, false, "B.BIN;1");
  img.record(img.rootAt(1, 40), 18, 0xFFFFF000u, true, "HUGE");
  // The record is 36 bytes long but declares a 200-byte name. Behind the 33 fixed bytes only three
  // characters remain, C.B, which is not C.BIN.
  img.record(img.rootAt(1, 78), 33, 40, false, "C.BIN", 36, 200);
  // 114 is 78 + 36. Seven records of 254 bytes bring the offset to 1892, and EDGE.BIN's 250 would
  // end at 2142, past the 2048 of the last directory sector.
  size_t at = 114;
  for (int i = 0; i < 7; ++i, at += 254) img.record(img.rootAt(1, at), 40, 1, false, "F" + std::to_string(i), 254);
  img.record(img.rootAt(1, at), 34, 50, false, "EDGE.BIN", 250);
  ScratchDir dir;
  writeHostFile(dir / "hand.iso", img.bytes);

  DiscImageReader reader;
  IsoDirRecord r;
  ASSERT_TRUE(reader.findFile(dir / "hand.iso", "A.BIN", r));
  EXPECT_EQ(r.lsn, 30u);
  EXPECT_FALSE(reader.findFile(dir / "hand.iso", "HIDDEN.BIN", r));
  ASSERT_TRUE(reader.findFile(dir / "hand.iso", "b.bin", r));
  EXPECT_EQ(r.lsn, 32u);
  ASSERT_TRUE(reader.findFile(dir / "hand.iso", "F6", r));  // the chain of records was followed
  EXPECT_FALSE(reader.findFile(dir / "hand.iso", "EDGE.BIN", r));
  EXPECT_FALSE(reader.findFile(dir / "hand.iso", "HUGE/A.BIN", r));
  // The overlong name is cut at its record's end, so it matches nothing.
  EXPECT_FALSE(reader.findFile(dir / "hand.iso", "C.BIN", r));
}

TEST(DiscImageReader, ProcessReaderFollowsTheRuntimePaths) {
  ScratchDir dir;
  setDiscPaths("", dir.path());
  uint32_t lsn = 7, size = 9;
  EXPECT_FALSE(discFindFile("SYSTEM.CNF", lsn, size));
  uint8_t byte = 0;
  EXPECT_FALSE(discRead(0x8000, &byte, 1));
  // A failed lookup leaves the caller's value as it was.
  EXPECT_EQ(lsn, 7u);

  // Setting the paths is enough for the process reader to open the image; the test makes no
  // separate call for it.
  setDiscPaths(kImage, dir.path());
  ASSERT_TRUE(discFindFile("SYSTEM.CNF", lsn, size));
  std::string text(size, '\0');
  ASSERT_TRUE(discRead(uint64_t(lsn) * 2048, text.data(), size));
  EXPECT_NE(text.find("BOOT2 = cdrom0:\\TDUS_904.12;1"), std::string::npos);
  // Only ASCII letters change: the byte 0xE9 stays, while the z behind it becomes Z.
  EXPECT_EQ(uppercaseCopy("tdus_904.12;1 \xe9z"), "TDUS_904.12;1 \xe9Z");
}

TEST(CdSearchFileOverride, FillsTheRecordFromTheImage) {
  ScratchDir dir;
  setDiscPaths(kImage, dir.path());
  HandlerHarness h;
  IsoDirRecord expected;
  ASSERT_TRUE(DiscImageReader::instance().findFile(kImage, "DATA/MANY/LONG_FILE_NAME_NUMBER_007.DAT", expected));

  // Fills 8 bytes more than the 32-byte record, so that a write past its end shows.
  std::memset(h.rdram() + 0x2000, 0xEE, 40);
  h.putString(0x3000, "\\DATA\\MANY\\LONG_FILE_NAME_NUMBER_007.DAT;1");
  // All ones in both halves of v0, so the checks below prove that the handler writes the upper
  // half as well.
  h.ctx.gpr[2] = _mm_set_epi64x(-1, -1);
  // The address has its top bit set, yet the record is expected at plain 0x2000.
  h.setArgs({0x80002000u, 0x3000});
  h.call(ps2_stubs::sceCdSearchFileOverride);
  EXPECT_EQ(h.v0(), 1);
  EXPECT_EQ(h.v0High(), 0u);
  const uint8_t* rec = h.rdram() + 0x2000;
  uint32_t lsn, size;
  std::memcpy(&lsn, rec, 4);
  std::memcpy(&size, rec + 4, 4);
  EXPECT_EQ(lsn, expected.lsn);
  EXPECT_EQ(size, expected.size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 8)), "LONG_FILE_NAME_");  // 15 bytes
  // The name field runs from 8 up to 32: fifteen characters end at 23 and zeros fill the rest.
  EXPECT_TRUE(std::all_of(rec + 23, rec + 32, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(rec[32], 0xEE);

  // Not found: v0 = 0 and the record is left alone.
  std::memset(h.rdram() + 0x2000, 0xEE, 32);
  h.putString(0x3000, "\\DATA\\NOPE.BIN;1");
  // The argument registers still hold the values set before the first call.
  h.call(ps2_stubs::sceCdSearchFileOverride);
  EXPECT_EQ(h.v0(), 0);
  EXPECT_EQ(rec[0], 0xEE);
}

TEST(CdSearchFileOverride, ReadsAtMost260BytesAndStopsAtTheEndOfRdram) {
  ScratchDir dir;
  setDiscPaths(kImage, dir.path());
  HandlerHarness h;
  std::string path = "DATA//";
  // 6 characters, 123 times 2 and 8 more make exactly 260. The X bytes put behind them would spoil
  // the file name if one more byte were read.
  for (int i = 0; i < 123; ++i) path += "./";
  path += "FILE.BIN";
  ASSERT_EQ(path.size(), 260u);
  h.putString(0x3000, path + std::string(40, 'X'));
  h.setArgs({0x2000, 0x3000});
  h.call(ps2_stubs::sceCdSearchFileOverride);
  EXPECT_EQ(h.v0(), 1);

  // A path without NUL in the last bytes of RDRAM, and a record whose 32
  // bytes would pass RDRAM's end: neither is read or written outside it.
  std::memcpy(h.rdram() + 0x1FFFFF8, "DATA/FIL", 8);
  h.setArgs({0x1FFFFF0, 0x1FFFFF8});
  h.call(ps2_stubs::sceCdSearchFileOverride);
  EXPECT_EQ(h.v0(), 0);
  h.putString(0x3000, "SYSTEM.CNF");
  // Only 16 bytes remain for the record: the sector number, the size and the first 8 name bytes,
  // which end up at 0x1FFFFF8. The call still succeeds.
  h.setArgs({0x1FFFFF0, 0x3000});
  h.call(ps2_stubs::sceCdSearchFileOverride);
  EXPECT_EQ(h.v0(), 1);
  EXPECT_EQ(std::memcmp(h.rdram() + 0x1FFFFF8, "SYSTEM.C", 8), 0);
}
