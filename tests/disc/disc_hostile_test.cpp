// Disc images made to mislead: file records that claim more than the image
// holds, and an AFS archive whose record and header together would have the
// partition loader allocate gigabytes from a 51 KB image.
#include <gtest/gtest.h>

#include "adxf_file_system.h"
#include "allocation_meter.h"
#include "disc_fixture.h"
#include "disc_image_reader.h"
#include "hand_made_image.h"

using namespace disc_test;
using namespace ps2_stubs;

namespace {

// Builds the start of an AFS archive in a zeroed buffer: the magic with its NUL, the count at 4,
// then one offset and size pair per entry from 8 on. The count is written as given, whatever the
// number of entries, so a header can claim files it does not list. bytes must be at least 8 + 8 *
// entries.size().
std::vector<uint8_t> afsHeader(uint32_t count, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                               size_t bytes) {
  std::vector<uint8_t> out(bytes, 0);
  std::memcpy(out.data(), "AFS", 4);
  std::memcpy(&out[4], &count, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(&out[8 + 8 * i], &entries[i].first, 4);
    std::memcpy(&out[12 + 8 * i], &entries[i].second, 4);
  }
  return out;
}

// Runs the load handler as the game would, with the path in guest memory at 0x3000, and returns v0
// signed so that a failure compares as -1.
int32_t loadPartition(HandlerHarness& h, uint32_t partition, const std::string& path) {
  h.putString(0x3000, path);
  h.setArgs({partition, 0x3000});
  h.call(adxfLoadPartition);
  return static_cast<int32_t>(h.v0());
}

}  // namespace

TEST(DiscHostileInput, FileRecordsPastTheImageAreCutToItWithOneWarning) {
  HandMadeImage img(1);
  const uint32_t data = img.append(std::vector<uint8_t>(3 * 2048, 0x5A));  // the image's last three sectors
  const uint64_t imageBytes = img.bytes.size();
  struct Case {
    const char* name;
    uint32_t lsn, size;
    uint32_t cut;  // the size found
    bool warned;
  } cases[] = {
      {"WHOLE.BIN", data, 3 * 2048, 3 * 2048, false},         // ends exactly at the image's end
      {"HUGE.BIN", data, 0xFFFFFFFFu, 3 * 2048, true},        // claims 4 GiB
      {"TAIL.BIN", data + 2, 4096, 2048, true},               // one sector too many
      {"BEYOND.BIN", data + 40, 100, 0, true},                // starts past the end
      {"EMPTY.BIN", 0x7FFFFFFFu, 0, 0, false},                // nothing to cut
  };
  size_t at = 68;  // after the self and parent records
  for (const Case& c : cases) {
    img.record(img.rootAt(0, at), c.lsn, c.size, false, std::string(c.name) + ";1");
    // A record is 33 bytes plus the name with its ;1, rounded up to even: WHOLE.BIN gives 33 + 9 +
    // 2 = 44, and HUGE.BIN's 43 becomes 44 too.
    at += (33 + std::strlen(c.name) + 2 + 1) & ~size_t(1);
  }
  // Both must be there: a zero length byte at offset 0 would end the scan of this sector before
  // the files.
  img.record(img.rootAt(0, 0), 18, 2048, true, std::string(1, '\0'));
  img.record(img.rootAt(0, 34), 18, 2048, true, std::string(1, '\1'));
  ScratchDir dir;
  writeHostFile(dir / "cut.iso", img.bytes);

  DiscImageReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsoDirRecord r;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reader.findFile(dir / "cut.iso", c.name, r));
    ASSERT_TRUE(reader.findFile(dir / "cut.iso", c.name, r));  // cached: no second line
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.size, c.cut);
    if (c.warned) {
      EXPECT_EQ(err, "[bmqac:cd] " + std::string(c.name) + " runs past the end of the disc image (sector " +
                         std::to_string(c.lsn) + ", " + std::to_string(c.size) + " bytes, image " +
                         std::to_string(imageBytes) + " bytes): cut to " + std::to_string(c.cut) + " bytes\n");
    } else {
      EXPECT_EQ(err, "");
    }
    // BEYOND.BIN and EMPTY.BIN make this a read of zero bytes, which has to succeed even though
    // their sectors lie past the end.
    std::vector<uint8_t> bytes(r.size);
    EXPECT_TRUE(reader.read(dir / "cut.iso", uint64_t(r.lsn) * 2048, bytes.data(), bytes.size()))
        << "the whole cut file can be read";
  }
}

TEST(DiscHostileInput, AnArchiveClaimingFourGibibytesAllocatesOnlyWhatTheImageHolds) {
  HandMadeImage img(1);
  // BIG.AFS: a record of 4 GiB, a header claiming 0x1FFFFD00 files, whose
  // table (0xFFFFE808 bytes) would fit the claimed size. SMALL.AFS: the same
  // claimed size, but two files whose table fits the image.
  const uint32_t big = img.append(afsHeader(0x1FFFFD00u, {}, 2048));
  // Entry 0 lies wholly in the archive's second sector. Entry 1 claims 1 MiB from 4096 on, of
  // which the archive's three sectors hold only 2048 bytes.
  std::vector<uint8_t> small = afsHeader(2, {{2048, 100}, {4096, 0x100000}}, 3 * 2048);
  std::memset(&small[2048], 0x11, 100);
  const uint32_t smallLsn = img.append(small);
  img.record(img.rootAt(0, 0), 18, 2048, true, std::string(1, '\0'));
  img.record(img.rootAt(0, 34), 18, 2048, true, std::string(1, '\1'));
  img.record(img.rootAt(0, 68), big, 0xFFFFFFFFu, false, "BIG.AFS;1");
  // 110 is 68 plus the 42 bytes of the BIG.AFS record, 33 + 9.
  img.record(img.rootAt(0, 110), smallLsn, 0xFFFFFFFFu, false, "SMALL.AFS;1");
  ASSERT_LE(img.bytes.size(), 51200u);
  ScratchDir dir;
  writeHostFile(dir / "afs.iso", img.bytes);
  setDiscPaths(dir / "afs.iso", dir.path());
  // What limits an archive is the end of the image, not its own sectors, so the bytes counted for
  // BIG.AFS include SMALL.AFS behind it.
  const uint64_t bigInside = img.bytes.size() - uint64_t(big) * 2048;
  const uint64_t smallInside = img.bytes.size() - uint64_t(smallLsn) * 2048;

  HandlerHarness h;
  testing::internal::CaptureStderr();
  int32_t loaded = 0;
  uint64_t largest = 0;
  {
    // The harness is built before the meter, and the meter ends with this block, so the figure
    // covers the load alone.
    kiln_test::AllocationMeter meter;
    loaded = loadPartition(h, 3, "cdrom0:\\BIG.AFS;1");
    largest = meter.largest();
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded, -1);
  EXPECT_EQ(AdxfFileSystem::instance().partition(3).loaded, false);
  EXPECT_LT(largest, img.bytes.size()) << "no allocation may exceed the image";
  EXPECT_NE(err.find("[cri] partition 3: cdrom0:\\BIG.AFS;1: 536870144 files do not fit in " +
                     std::to_string(bigInside) + " bytes\n"),
            std::string::npos)
      << err;
  // The refused load still reports its partition, with 0 files.
  EXPECT_NE(err.find("[cri] partition 3: cdrom0:\\BIG.AFS;1, 0 files\n"), std::string::npos) << err;

  testing::internal::CaptureStderr();
  EXPECT_EQ(loadPartition(h, 4, "SMALL.AFS"), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[cri] partition 4: SMALL.AFS, 2 files\n"), std::string::npos) << err;
  const AfsPartition p = AdxfFileSystem::instance().partition(4);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].size, 100u);
  EXPECT_EQ(p.entries[1].size, smallInside - 4096) << "an entry keeps only the part inside the image";
  DiscExtent extent;
  // The extent is given in bytes from the start of the image, so it goes straight into discRead
  // and should yield the 0x11 bytes put at 2048.
  ASSERT_TRUE(afsEntryLocation(4, 0, extent));
  std::vector<uint8_t> first(extent.size);
  ASSERT_TRUE(discRead(extent.offset, first.data(), first.size()));
  EXPECT_EQ(first, std::vector<uint8_t>(100, 0x11));
}
