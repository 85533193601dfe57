/*
 * Exercises the CD library handlers with registers and guest memory set up as a game's call would
 * have them, both on a folder of loose files and on a disc image. With loose files, a search
 * assigns the file a range of pseudo sectors, and later reads and seeks find the file through that
 * range, so a search must come before the read. An image is read by its real sector numbers. The
 * handlers share position, last error and registered files, which the cases inspect through
 * cdSnapshot.
 */
#include "cd_library_calls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cd_loose_files.h"
#include "disc_fixture.h"
#include "disc_image_reader.h"

namespace fs = std::filesystem;
using namespace disc_test;
using namespace ps2_stubs;

namespace {

// Moves on by one character after each hit, so overlapping occurrences count too. The log phrases
// searched for below do not overlap themselves.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Serves two kinds of check: that a handler filled a range with zeros, and that pattern bytes
// behind a buffer were left alone.
bool allBytes(const uint8_t* p, size_t n, uint8_t value) {
  return std::all_of(p, p + n, [value](uint8_t b) { return b == value; });
}

// The empty image path selects the loose files under kTree; the cases on a disc image set their
// own paths and use the plain harness.
struct LooseCd : HandlerHarness {
  LooseCd() { setDiscPaths("", kTree); }
  // Searches for a path through the bound search handler; the record goes to 0x2000.
  int64_t search(const std::string& path) {
    putString(0x3000, path);
    setArgs({0x2000, 0x3000});
    call(sceCdSearchFileOverride);
    return v0();
  }
  int64_t read(uint32_t a0, uint32_t a1, uint32_t a2) {
    setArgs({a0, a1, a2});
    call(sceCdRead);
    return v0();
  }
  // Copies the four bytes instead of casting the pointer, so the address needs no alignment on the
  // host.
  uint32_t word(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, rdram() + address, 4);
    return w;
  }
};

}  // namespace

TEST(CdLibraryCalls, InitModeSeekAndLastError) {
  LooseCd cd;
  // Both halves of v0 start as all ones, so the zero upper half checked below must have been
  // written by the handler.
  cd.ctx.gpr[2] = _mm_set_epi64x(-1, -1);
  cd.call(cdInit);
  EXPECT_EQ(cd.v0(), 1);
  EXPECT_EQ(cd.v0High(), 0u);
  cd.setArgs({0x12345678});
  cd.call(cdSetMode);
  EXPECT_EQ(cdSnapshot().mode, 0x12345678u);
  cd.call(cdGetLastError);
  EXPECT_EQ(cd.v0(), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(cd.read(0x500, 1, 0x1000), 0);  // nothing is registered and there is no image
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "sceCdRead unresolved LBN 0x500 sectors=1 (no mapped file and no configured CD image)"),
            std::string::npos);
  // Sets only the upper half to ones again. A result of -1 fills the low 64 bits, and the upper
  // half must still become 0 rather than carry the sign on.
  cd.ctx.gpr[2] = _mm_set_epi64x(-1, 0);
  cd.call(cdGetLastError);
  EXPECT_EQ(cd.v0(), -1);
  EXPECT_EQ(cd.v0High(), 0u);

  // No file covers this sector, so the position is accepted but the end is the marker kNoEndLbn.
  cd.setArgs({0x200000});
  cd.call(cdSeek);
  EXPECT_EQ(cd.v0(), 1);
  const CdSnapshot s = cdSnapshot();
  EXPECT_TRUE(s.initialized);
  EXPECT_EQ(s.streamingLbn, 0x200000u);
  EXPECT_EQ(s.endLbn, kNoEndLbn);
  EXPECT_EQ(s.lastError, -1);  // a seek leaves it
  // Initialising again clears the -1 left by the failed read, which the seek in between did not.
  cd.call(cdInit);
  EXPECT_EQ(cdSnapshot().lastError, 0);
}

TEST(CdLibraryCalls, LooseSearchAndReadsThroughPseudoSectors) {
  LooseCd cd;
  const std::vector<uint8_t> file = readHostFile(kTree / "DATA/FILE.BIN");
  // A pattern under the 32-byte record, so that the zeros behind the name must have been written
  // by the search.
  std::memset(cd.rdram() + 0x2000, 0xEE, 32);
  ASSERT_EQ(cd.search("cdrom0:\\DATA\\FILE.BIN;1"), 1);
  EXPECT_EQ(cd.word(0x2000), kFirstPseudoLbn);
  EXPECT_EQ(cd.word(0x2004), 5000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(cd.rdram() + 0x2008), "FILE.BIN");
  EXPECT_TRUE(allBytes(cd.rdram() + 0x2010, 16, 0));
  CdSnapshot s = cdSnapshot();
  EXPECT_EQ(s.streamingLbn, kFirstPseudoLbn);
  // 5000 bytes need three sectors, and the end is the sector just behind them. The search alone
  // sets both position and end.
  EXPECT_EQ(s.endLbn, kFirstPseudoLbn + 3);

  // Three sectors: the file's 5000 bytes, then zeros to the sector's end.
  std::memset(cd.rdram() + 0x100000, 0xEE, 3 * 2048 + 16);
  // The high address bits are masked, so 0x80100000 lands at RDRAM 0x100000.
  ASSERT_EQ(cd.read(kFirstPseudoLbn, 3, 0x80100000u), 1);
  EXPECT_EQ(std::memcmp(cd.rdram() + 0x100000, file.data(), file.size()), 0);
  // The third sector holds only 5000 - 4096 = 904 bytes of the file; the other 1144 must be zeros,
  // and the pattern behind the buffer stays.
  EXPECT_TRUE(allBytes(cd.rdram() + 0x100000 + 5000, 3 * 2048 - 5000, 0));
  EXPECT_TRUE(allBytes(cd.rdram() + 0x100000 + 3 * 2048, 16, 0xEE));
  EXPECT_EQ(cdSnapshot().streamingLbn, kFirstPseudoLbn + 3);

  // The second sector alone.
  ASSERT_EQ(cd.read(kFirstPseudoLbn + 1, 1, 0x200000), 1);
  EXPECT_EQ(std::memcmp(cd.rdram() + 0x200000, file.data() + 2048, 2048), 0);

  // A count of 0 reads nothing and succeeds.
  std::memset(cd.rdram() + 0x300000, 0xEE, 16);
  ASSERT_EQ(cd.read(0x777, 0, 0x300000), 1);
  EXPECT_TRUE(allBytes(cd.rdram() + 0x300000, 16, 0xEE));
  // Sector 0x777 belongs to no file, yet with a count of 0 it is not looked up as an error and
  // still becomes the position.
  EXPECT_EQ(cdSnapshot().streamingLbn, 0x777u);

  cd.setArgs({kFirstPseudoLbn + 2});
  cd.call(cdSeek);
  // The target is the file's last sector, so the seek finds the registered file and sets the end
  // from it.
  EXPECT_EQ(cdSnapshot().endLbn, kFirstPseudoLbn + 3);

  // A second file starts one free sector behind the first.
  ASSERT_EQ(cd.search("\\DATA\\MANY\\LONG_FILE_NAME_NUMBER_100.DAT;1"), 1);
  // The first file takes sectors 0 to 2 of its range and sector 3 stays free, so the next begins
  // at +4.
  EXPECT_EQ(cd.word(0x2000), kFirstPseudoLbn + 4);
  // The name field has 16 bytes: a longer name is cut to 15 characters so that the terminating
  // zero still fits.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cd.rdram() + 0x2008)), "LONG_FILE_NAME_");
  s = cdSnapshot();
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].baseLbn, kFirstPseudoLbn);
  EXPECT_EQ(s.files[1].baseLbn, kFirstPseudoLbn + 4);
  EXPECT_EQ(s.nextPseudoLbn, kFirstPseudoLbn + 4 + s.files[1].sectors + 1);
  EXPECT_EQ(s.resolvedRoot, kTree);
  EXPECT_TRUE(s.imagePath.empty());
}

TEST(CdLibraryCalls, ReadsWithSwappedArgumentsAreRecovered) {
  LooseCd cd;
  const std::vector<uint8_t> file = readHostFile(kTree / "DATA/FILE.BIN");
  ASSERT_EQ(cd.search("DATA/FILE.BIN"), 1);

  // Buffer and sector swapped: the first alternative reads the file's first
  // sector into RDRAM 0x1F0000.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // As given, this asks for sector 0x1F0000, which no file covers. Read as a2/a1/a0 it becomes
  // sector 0x100000, count 1, buffer 0x1F0000, which works.
  ASSERT_EQ(cd.read(0x1F0000, 1, kFirstPseudoLbn), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("sceCdRead unresolved LBN 0x1f0000 sectors=1"), std::string::npos) << err;
  EXPECT_EQ(out,
            "[sceCdRead] recovered with alternate args a2/a1/a0 (pc=0x123450 ra=0x123448 a0=0x1f0000 a1=0x1 "
            "a2=0x100000)\n");
  EXPECT_EQ(std::memcmp(cd.rdram() + 0x1F0000, file.data(), 2048), 0);
  // The position follows the order that succeeded, not the arguments as passed.
  EXPECT_EQ(cdSnapshot().streamingLbn, kFirstPseudoLbn + 1);

  // Sector and count swapped (a1/a0/a2).
  std::memset(cd.rdram() + 0x40000, 0, 2048);
  testing::internal::CaptureStdout();
  // The first alternative would take 0x40000 as the sector and fails, so the next order is tried:
  // sector from a1, count 2 from a0, buffer unchanged.
  ASSERT_EQ(cd.read(2, kFirstPseudoLbn, 0x40000), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("a1/a0/a2"), std::string::npos);
  EXPECT_EQ(std::memcmp(cd.rdram() + 0x40000, file.data(), 4096), 0);

  // No order reads: the buffer as given is zeroed.
  std::memset(cd.rdram() + 0x100010, 0xEE, 2048 + 16);
  testing::internal::CaptureStderr();
  // Swapping does not help here, because sector 0x100010 lies behind the three sectors registered
  // from 0x100000.
  EXPECT_EQ(cd.read(0x1F0000, 1, 0x100010), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[sceCdRead] unresolved request pc=0x123450 ra=0x123448 a0=0x1f0000 a1=0x1 a2=0x100010"),
            std::string::npos);
  // The zeroing covers one sector, the count as given, and must not reach the pattern behind it.
  EXPECT_TRUE(allBytes(cd.rdram() + 0x100010, 2048, 0));
  EXPECT_TRUE(allBytes(cd.rdram() + 0x100010 + 2048, 16, 0xEE));
  cd.call(cdGetLastError);
  EXPECT_EQ(cd.v0(), -1);
}

TEST(CdLibraryCalls, RecoveryAndUnresolvedLinesAreCapped) {
  LooseCd cd;
  ASSERT_EQ(cd.search("DATA/FILE.BIN"), 1);
  testing::internal::CaptureStdout();
  // One call more than the 16 lines allowed: the last still recovers the read but prints nothing.
  // The unresolved requests below do the same with 33 calls and a cap of 32.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(cd.read(0x1F0000, 1, kFirstPseudoLbn), 1);
  EXPECT_EQ(countOf(testing::internal::GetCapturedStdout(), "recovered with alternate args"), 16u);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 33; ++i) ASSERT_EQ(cd.read(0x1F0000, 1, 0x100010), 0);
  EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "[sceCdRead] unresolved request"), 32u);
}

TEST(CdLibraryCalls, ImageReadsStopAtTheImageEnd) {
  ScratchDir dir;
  setDiscPaths(kImage, dir.path());
  HandlerHarness h;
  const std::vector<uint8_t> image = readHostFile(kImage);
  const uint32_t sectors = static_cast<uint32_t>(image.size() / 2048);
  // The sector number sectors - 1 also serves as an RDRAM address further down. This keeps the 16
  // bytes checked there below the buffer at 0x1000, which is zeroed.
  ASSERT_LT(sectors + 16, 0x1000u);  // the buffers below stay apart
  uint32_t lsn = 0, size = 0;
  ASSERT_TRUE(discFindFile("BIG/STREAM.BIN", lsn, size));
  auto read = [&](uint32_t a0, uint32_t a1, uint32_t a2) {
    h.setArgs({a0, a1, a2});
    h.call(sceCdRead);
    return h.v0();
  };

  ASSERT_EQ(read(lsn, 4, 0x200000), 1);
  EXPECT_EQ(std::memcmp(h.rdram() + 0x200000, &image[size_t(lsn) * 2048], 4 * 2048), 0);
  // The last sector alone is still readable, which separates the edge itself from the overrun
  // tested next.
  ASSERT_EQ(read(sectors - 1, 1, 0x200000), 1);
  EXPECT_EQ(std::memcmp(h.rdram() + 0x200000, &image[image.size() - 2048], 2048), 0);

  // Running past the end with a readable first sector: refused at once, the
  // buffer zeroed, and no other order tried (a2/a1/a0 would have read sector
  // 16 into RDRAM at sectors - 1).
  std::memset(h.rdram() + 0x1000, 0xEE, 2 * 2048);
  std::memset(h.rdram() + sectors - 1, 0xEE, 2 * 2048);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read(sectors - 1, 2, 0x1000), 0);
  // An empty standard output shows that no recovery line was printed, and the pattern left at the
  // swapped address shows that nothing was written there.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(allBytes(h.rdram() + 0x1000, 2 * 2048, 0));
  EXPECT_TRUE(allBytes(h.rdram() + sectors - 1, 16, 0xEE));

  // A buffer near the end of RDRAM gets only the bytes up to the end.
  ASSERT_EQ(read(lsn, 4, 0x1FFF000), 1);
  // From 0x1FFF000 to the end of RDRAM there are 4096 bytes, so only two of the four sectors
  // arrive, and the read still succeeds.
  EXPECT_EQ(std::memcmp(h.rdram() + 0x1FFF000, &image[size_t(lsn) * 2048], 4096), 0);
  // The sector number equal to the count is the first one past the image. Zeroing after the
  // failure is limited to the same 4096 bytes.
  EXPECT_EQ(read(sectors, 4, 0x1FFF000), 0);
  EXPECT_TRUE(allBytes(h.rdram() + 0x1FFF000, 4096, 0));

  const CdSnapshot s = cdSnapshot();
  EXPECT_TRUE(s.imageValid);
  EXPECT_EQ(s.imageSize, int64_t(image.size()));
  EXPECT_EQ(s.imagePath, kImage);
}

TEST(CdLibraryCalls, ConfiguredImageThatIsMissing) {
  ScratchDir dir;
  setDiscPaths(dir / "missing.iso", dir.path());
  HandlerHarness h;
  testing::internal::CaptureStderr();
  h.setArgs({16, 1, 0x1000});
  h.call(sceCdRead);
  EXPECT_EQ(h.v0(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The line about an unresolved LBN belongs to the case with no image configured. Here a path is
  // configured but cannot be opened, so only the unresolved request is reported.
  EXPECT_EQ(err.find("unresolved LBN"), std::string::npos) << err;
  EXPECT_NE(err.find("unresolved request"), std::string::npos) << err;
  EXPECT_FALSE(cdSnapshot().imageValid);
}

TEST(CdLibraryCalls, LooseSearchFailuresAreReportedWithCaps) {
  LooseCd cd;
  testing::internal::CaptureStderr();
  // Repeats of the same path are printed up to 16 times, so the last four of these stay silent. A
  // different path restarts the count, which is why the final search for NOPE prints again and
  // makes 17.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(cd.search("DATA/NOPE.BIN"), 0);
  EXPECT_EQ(cd.search("DATA/OTHER.BIN"), 0);
  EXPECT_EQ(cd.search("DATA/NOPE.BIN"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "sceCdSearchFile failed: DATA/NOPE.BIN (root: "), 17u);
  EXPECT_NE(err.find("repeat=16)"), std::string::npos);
  EXPECT_EQ(err.find("repeat=17)"), std::string::npos);
  EXPECT_EQ(countOf(err, "DATA/OTHER.BIN (root: " + kTree.string() + ", repeat=1)"), 1u);

  testing::internal::CaptureStderr();
  // The first byte is zero, so the path is empty although bytes follow it. The preview shows 16
  // raw bytes in hex, which tells a shifted pointer from blank memory.
  std::memcpy(cd.rdram() + 0x3100, "\0\x01\xAB", 3);
  cd.setArgs({0x2000, 0x3100});
  cd.call(sceCdSearchFileOverride);
  EXPECT_EQ(cd.v0(), 0);
  // The string is not empty, but nothing remains once the device prefix is removed, which has a
  // message of its own.
  EXPECT_EQ(cd.search("cdrom0:"), 0);
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_NE(err2.find("[sceCdSearchFile] empty path at 0x3100 preview=0 1 ab 0 0 0 0 0 0 0 0 0 0 0 0 0 ra=0x123448"),
            std::string::npos)
      << err2;
  EXPECT_NE(err2.find("sceCdSearchFile failed: cdrom0: (normalized path is empty, root: " + kTree.string() + ")"),
            std::string::npos)
      << err2;
  EXPECT_EQ(cdSnapshot().lastError, -1);

  // A record address outside RDRAM and the scratchpad is refused.
  cd.putString(0x3000, "DATA/FILE.BIN");
  // The path is valid, so the refusal can only come from the record address.
  cd.setArgs({0x10000000, 0x3000});
  cd.call(sceCdSearchFileOverride);
  EXPECT_EQ(cd.v0(), 0);
  EXPECT_EQ(cdSnapshot().lastError, -1);
  // Paths out of the CD root are refused through the handler too.
  EXPECT_EQ(cd.search("cdrom0:\\..\\etc\\passwd"), 0);
}

TEST(CdLibraryCalls, SearchOpeningLinesGoToTheRuntimeLog) {
  LooseCd cd;
  testing::internal::CaptureStdout();
  // An empty file still takes one pseudo sector, so it has a range of its own: size 0 is logged
  // together with sectors 1.
  ASSERT_EQ(cd.search("DATA/EMPTY.BIN"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[sceCdSearchFile] pc=0x123450 ra=0x123448 file=0x2000 pathAddr=0x3000 path=\"DATA/EMPTY.BIN\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[sceCdSearchFile:ok] path=\"DATA/EMPTY.BIN\" lsn=0x100000 size=0x0 sectors=0x1"),
            std::string::npos)
      << out;
}
