/*
 * Drives the ADXF handlers as guest code would, with arguments in registers, paths in guest memory
 * and results in v0, against a prepared disc image. A partition is loaded from an AFS archive
 * first; its entries are then opened by index, while plain disc files open by path, and both give
 * handles for reading, seeking and closing. Partitions and handles live in one process-wide
 * AdxfFileSystem, so each case resets it before use. Expected bytes come from the host files or
 * from the raw image.
 */
#include "adxf_file_system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cd_path_model.h"
#include "disc_fixture.h"
#include "disc_image_reader.h"

using namespace disc_test;
using namespace ps2_stubs;

namespace {

// The order is that of the archive's entries, because the cases use a position in this list as the
// file index. The last name is in lower case, which makes the case-insensitive lookups meaningful.
const char* const kSoundNames[] = {"VOICE_A.ADX", "MUSIC01.ADX", "EMPTY.DAT", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_32.BN",
                                   "basic.hd"};

struct Adxf : HandlerHarness {
  Adxf() {
    // Every case starts from the tables of start-up, whatever ran before.
    AdxfFileSystem::instance().reset();
    // Static, so one scratch folder serves every case in the process and outlives each fixture
    // whose disc paths point at it.
    static ScratchDir root;
    setDiscPaths(kImage, root.path());
    // Bits 64..127 of v0 must survive every result.
    ctx.gpr[2] = _mm_set_epi64x(0x5A5A5A5A5A5A5A5Aull, 0);
  }
  // Runs one handler and returns the low 64 bits of v0. The upper half was filled with a pattern
  // by the constructor and is checked after each call, so a handler that writes the whole register
  // fails here.
  int64_t run(RecompiledFunction handler, std::initializer_list<uint32_t> args) {
    setArgs(args);
    call(handler);
    EXPECT_EQ(v0High(), 0x5A5A5A5A5A5A5A5Aull);
    return v0();
  }
  // Paths go to guest address 0x3000, which open uses too, so each call overwrites the path of the
  // one before.
  int64_t load(uint32_t partition, const std::string& path) {
    putString(0x3000, path);
    return run(adxfLoadPartition, {partition, 0x3000});
  }
  int64_t open(const std::string& path) {
    putString(0x3000, path);
    return run(ADXF_Open, {0x3000});
  }
};

}  // namespace

TEST(AdxfFileSystem, PartitionsAreFoundByIndexAndByName) {
  Adxf a;
  testing::internal::CaptureStderr();
  ASSERT_EQ(a.load(0, "cdrom0:\\ARC\\SOUND.AFS;1"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cri] partition 0: cdrom0:\\ARC\\SOUND.AFS;1, 5 files\n");
  // State 3 means the partition is loaded. A partition that was never loaded and the out-of-range
  // number 32 both answer 4, without failing otherwise.
  EXPECT_EQ(a.run(adxfPartitionState, {0}), 3);
  EXPECT_EQ(a.run(adxfPartitionState, {1}), 4);
  EXPECT_EQ(a.run(adxfPartitionState, {32}), 4);

  const AfsPartition p = AdxfFileSystem::instance().partition(0);
  ASSERT_EQ(p.names.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.names[i], kSoundNames[i]);  // the 32-byte name is taken whole

  for (uint32_t i = 0; i < 5; ++i) {
    const std::vector<uint8_t> host = readHostFile(kAfsInputs / kSoundNames[i]);
    const int64_t h = a.run(adxfOpenAfs, {0, i});
    ASSERT_EQ(h, 0x7E000);  // each handle is closed again below
    // Sizes round up to whole 2048-byte sectors: 2048 bytes give 1 sector, 2049 give 2, and an
    // empty file gives 0.
    EXPECT_EQ(a.run(adxfSizeInSectors, {uint32_t(h)}), int64_t((host.size() + 2047) / 2048));
    // Fills the target with a pattern, so that bytes matching the host file can only come from
    // this read and not from the previous round.
    std::memset(a.rdram() + 0x100000, 0xEE, 8192);
    EXPECT_EQ(a.run(adxfReadNw, {uint32_t(h), 8, 0x100000}), int64_t((host.size() + 2047) / 2048));
    EXPECT_EQ(a.run(adxfHandleState, {uint32_t(h)}), 3);
    EXPECT_TRUE(std::equal(host.begin(), host.end(), a.rdram() + 0x100000)) << kSoundNames[i];

    DiscExtent byIndex, byName;
    ASSERT_TRUE(afsEntryLocation(0, i, byIndex));
    // The name is searched for in lower case here and in upper case below. Since the stored names
    // include both, the lookups must ignore case.
    ASSERT_TRUE(afsFindByName(lowercaseCopy(kSoundNames[i]), byName));
    EXPECT_EQ(byIndex.offset, byName.offset);
    EXPECT_EQ(byIndex.size, host.size());
    std::vector<uint8_t> whole{1, 2, 3};
    ASSERT_TRUE(readPartitionFile(0, uppercaseCopy(kSoundNames[i]), whole));
    EXPECT_EQ(whole, host);
    a.run(adxfCloseHandle, {uint32_t(h)});
  }

  DiscExtent none;
  EXPECT_FALSE(afsEntryLocation(0, 5, none));
  EXPECT_FALSE(afsEntryLocation(1, 0, none));
  // A name one letter short must not match as a prefix.
  EXPECT_FALSE(afsFindByName("VOICE_A.AD", none));
  // On failure the caller's buffer keeps its contents, while the successful read above replaced
  // the three bytes it started with.
  std::vector<uint8_t> untouched{9};
  EXPECT_FALSE(readPartitionFile(1, "VOICE_A.ADX", untouched));
  EXPECT_EQ(untouched.size(), 1u);
  // Index 5 is one past the last of the five entries. This, a partition out of range and an
  // unloaded one all give handle 0, the value for failure.
  EXPECT_EQ(a.run(adxfOpenAfs, {0, 5}), 0);
  EXPECT_EQ(a.run(adxfOpenAfs, {32, 0}), 0);
  EXPECT_EQ(a.run(adxfOpenAfs, {3, 0}), 0);
}

TEST(AdxfFileSystem, ArchivesWithoutUsableNamesKeepTheirEntries) {
  Adxf a;
  ASSERT_EQ(a.load(4, "\\ARC\\NONAMES.AFS"), 0);
  ASSERT_EQ(a.load(5, "ARC/SHORTTBL.AFS"), 0);
  for (uint32_t partition : {4u, 5u}) {
    const AfsPartition p = AdxfFileSystem::instance().partition(partition);
    // The entry table is usable without names: opening by index still works, and only the lookups
    // by name fail.
    EXPECT_EQ(p.entries.size(), 5u);
    EXPECT_TRUE(p.names.empty());
    std::vector<uint8_t> buffer;
    EXPECT_FALSE(readPartitionFile(partition, "VOICE_A.ADX", buffer));
    const int64_t h = a.run(adxfOpenAfs, {partition, 1});
    EXPECT_NE(h, 0);
    EXPECT_EQ(a.run(adxfSizeInSectors, {uint32_t(h)}), 1);
  }
  DiscExtent none;
  EXPECT_FALSE(afsFindByName("VOICE_A.ADX", none));
}

TEST(AdxfFileSystem, BadArchivesLeaveThePartitionUnloaded) {
  Adxf a;
  testing::internal::CaptureStderr();
  // A file count far beyond what the archive holds is refused before
  // anything is allocated for it.
  EXPECT_EQ(a.load(1, "ARC/HUGE.AFS"), -1);
  EXPECT_EQ(a.load(2, "ARC/NOTAFS.AFS"), -1);
  EXPECT_EQ(a.load(3, "ARC/MISSING.AFS"), -1);
  // The archive exists and loads elsewhere; it is the partition number that is out of range. The
  // message still says not found.
  EXPECT_EQ(a.load(32, "ARC/SOUND.AFS"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[cri] partition 1: ARC/HUGE.AFS: 268435456 files do not fit in"), std::string::npos) << err;
  // The oversized archive is reported twice, once with the reason and once with the summary of 0
  // files.
  EXPECT_NE(err.find("[cri] partition 1: ARC/HUGE.AFS, 0 files\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[cri] partition 2: ARC/NOTAFS.AFS, 0 files\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[cri] partition 3: ARC/MISSING.AFS not found\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[cri] partition 32: ARC/SOUND.AFS not found\n"), std::string::npos) << err;
  for (uint32_t n : {1u, 2u, 3u}) EXPECT_EQ(a.run(adxfPartitionState, {n}), 4);

  // A failed reload leaves a loaded partition unloaded.
  ASSERT_EQ(a.load(6, "ARC/SOUND.AFS"), 0);
  // Confirms that the partition was loaded before the failing reload, so the later state 4 is a
  // change and not the starting state.
  EXPECT_EQ(a.run(adxfPartitionState, {6}), 3);
  ASSERT_EQ(a.load(6, "ARC/NONAMES.AFS"), 0);  // a good reload replaces the table
  EXPECT_TRUE(AdxfFileSystem::instance().partition(6).names.empty());
  EXPECT_EQ(a.load(6, "ARC/NOTAFS.AFS"), -1);
  EXPECT_EQ(a.run(adxfPartitionState, {6}), 4);
  EXPECT_EQ(a.run(adxfOpenAfs, {6, 0}), 0);
}

TEST(AdxfFileSystem, HandleValuesAndTheirLimits) {
  Adxf a;
  std::vector<uint32_t> handles;
  // Handles are addresses 64 bytes apart, from 0x7E000 for the first to 0x7E000 + 63 * 64 =
  // 0x7EFC0 for the last.
  for (int i = 0; i < 64; ++i) {
    const int64_t h = a.open("cdrom0:\\DATA\\FILE.BIN;1");
    ASSERT_EQ(h, 0x7E000 + 64 * i);
    handles.push_back(uint32_t(h));
  }
  EXPECT_EQ(a.open("DATA/FILE.BIN"), 0);  // all 64 in use, no message
  // Freeing the second slot makes exactly that slot available, so the next open must return
  // 0x7E040.
  a.run(adxfCloseHandle, {handles[1]});
  EXPECT_EQ(a.open("DATA/FILE.BIN"), 0x7E040);

  // The high address bits are masked; anything off the 64-byte grid, past
  // the table or closed is a bad handle.
  EXPECT_EQ(a.run(adxfSizeInSectors, {0x7E040u | 0x80000000u}), 3);
  a.run(adxfCloseHandle, {handles[2]});
  // In order: the middle of a slot, 0x7F000 just past the table, one slot before it, a handle
  // closed above, and zero. Stopping or closing a bad handle is tolerated, while size, seek and
  // read return -1.
  for (uint32_t bad : {0x7E020u, 0x7E000u + 64 * 64, 0x7DFC0u, handles[2], 0u}) {
    EXPECT_EQ(a.run(adxfSizeInSectors, {bad}), -1) << std::hex << bad;
    EXPECT_EQ(a.run(adxfSeek, {bad, 1, 0}), -1);
    EXPECT_EQ(a.run(adxfHandleState, {bad}), 4);
    EXPECT_EQ(a.run(adxfStop, {bad}), 0);
    EXPECT_EQ(a.run(adxfReadNw, {bad, 1, 0x100000}), -1);
    a.run(adxfCloseHandle, {bad});
  }

  testing::internal::CaptureStderr();
  // Slot 2 was freed above, so this open fails because of the missing file and not because the
  // table is full; only the former prints a message.
  EXPECT_EQ(a.open("cdrom0:\\DATA\\NOPE.BIN;1"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cri] ADXF_Open: cdrom0:\\DATA\\NOPE.BIN;1 not found\n");
}

TEST(AdxfFileSystem, ReadsAndSeeksMoveBySectors) {
  Adxf a;
  // The raw image is the reference, because reads deliver whole sectors and so go beyond the
  // file's last byte.
  const std::vector<uint8_t> image = readHostFile(kImage);
  uint32_t lsn = 0, size = 0;
  ASSERT_TRUE(discFindFile("DATA/FILE.BIN", lsn, size));
  const uint8_t* file = &image[size_t(lsn) * 2048];
  const uint32_t h = uint32_t(a.open("DATA/FILE.BIN"));
  ASSERT_NE(h, 0u);
  EXPECT_EQ(a.run(adxfHandleState, {h}), 1);

  EXPECT_EQ(a.run(adxfReadNw, {h, 2, 0x100020}), -3);  // not 64-byte aligned: nothing changes
  EXPECT_EQ(a.run(adxfHandleState, {h}), 1);
  // Reading zero sectors completes at once: the state becomes 3 although nothing was transferred.
  EXPECT_EQ(a.run(adxfReadNw, {h, 0, 0x100000}), 0);
  EXPECT_EQ(a.run(adxfHandleState, {h}), 3);
  // As a signed count this is negative, and it is refused with -1.
  EXPECT_EQ(a.run(adxfReadNw, {h, 0x80000000u, 0x100000}), -1);

  // More sectors than are left: what is left, whole sectors as the image has them.
  EXPECT_EQ(a.run(adxfReadNw, {h, 5, 0x100000}), 3);
  // The comparison covers all 6144 bytes of the three sectors, including those behind the end of
  // the file.
  EXPECT_EQ(std::memcmp(a.rdram() + 0x100000, file, 3 * 2048), 0);
  EXPECT_EQ(a.run(adxfReadNw, {h, 1, 0x100000}), 0);  // at the end
  EXPECT_EQ(a.run(adxfHandleState, {h}), 3);
  a.run(adxfStop, {h});
  EXPECT_EQ(a.run(adxfHandleState, {h}), 1);

  // Seeks return the new position, limited to 0 through the file's 3 sectors: -5 gives 0 and 13
  // gives 3. Origin 2 counts from the end, 3 - 1 = 2, and origin 1 from the current position, 2 -
  // 1 = 1, so the read below starts at the second sector.
  EXPECT_EQ(a.run(adxfSeek, {h, uint32_t(-5), 0}), 0);
  EXPECT_EQ(a.run(adxfSeek, {h, 13, 0}), 3);
  EXPECT_EQ(a.run(adxfSeek, {h, uint32_t(-1), 2}), 2);
  EXPECT_EQ(a.run(adxfSeek, {h, uint32_t(-1), 1}), 1);
  EXPECT_EQ(a.run(adxfReadNw, {h, 1, 0x100000}), 1);
  EXPECT_EQ(std::memcmp(a.rdram() + 0x100000, file + 2048, 2048), 0);

  // A block ending exactly at the end of RDRAM reads; one sector more fails
  // without copying but still moves the position.
  a.run(adxfSeek, {h, 0, 0});
  // RDRAM is 0x2000000 bytes, so this one-sector block fills its last 2048 bytes exactly.
  ASSERT_EQ(a.run(adxfReadNw, {h, 1, 0x2000000 - 2048}), 1);
  EXPECT_EQ(a.run(adxfHandleState, {h}), 3);
  EXPECT_EQ(std::memcmp(a.rdram() + 0x2000000 - 2048, file, 2048), 0);
  a.run(adxfSeek, {h, 0, 0});
  std::memset(a.rdram() + 0x2000000 - 2048, 0xEE, 2048);
  // The call still returns 2, and the failure shows only as state 4. Seeking by 0 from the current
  // position then gives 2, which proves that the position moved.
  EXPECT_EQ(a.run(adxfReadNw, {h, 2, 0x2000000 - 2048}), 2);
  EXPECT_EQ(a.run(adxfHandleState, {h}), 4);
  EXPECT_EQ(a.run(adxfSeek, {h, 0, 1}), 2);
  // The sector that would have fitted was not copied either, so the pattern is still there.
  EXPECT_EQ(a.rdram()[0x2000000 - 1], 0xEE);
}

// BMQAC_ADXFLOG is read once per process: the case runs in a child of its own.
TEST(AdxfFileSystem, LogSwitchTracesOpensAndReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set before the child starts, so that the child inherits it and finds it at its first read. The
  // child exits with 2 if the archive fails to load and with 1 if the trace differs.
  setenv("BMQAC_ADXFLOG", "1", 1);
  EXPECT_EXIT(
      {
        Adxf a;
        if (a.load(0, "ARC/SOUND.AFS") != 0) std::_Exit(2);
        testing::internal::CaptureStderr();
        const int64_t h = a.run(adxfOpenAfs, {0, 1});
        a.run(adxfOpenAfs, {0, 9});
        a.run(adxfReadNw, {uint32_t(h), 1, 0x100004});
        const std::string err = testing::internal::GetCapturedStderr();
        const bool traced = err ==
                            "[adxf] OpenAfs pt 0 file 1 -> h 7e000 (2048 bytes) ra 00123448\n"
                            "[adxf] OpenAfs pt 0 file 9 -> h 0 (0 bytes) ra 00123448\n"
                            "[adxf] ReadNw h 7e000 nsct 1 buf 100004 ra 00123448\n"
                            "[adxf]   refused: buffer not 64-byte aligned\n";
        std::fprintf(stderr, "%s", traced ? "traced as expected\n" : ("traced:\n" + err).c_str());
        std::_Exit(traced ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "traced as expected");
  // The variable belongs to the whole process, so it is removed to keep it from later cases.
  unsetenv("BMQAC_ADXFLOG");
}
