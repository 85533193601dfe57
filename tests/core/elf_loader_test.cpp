// The guest ELF loader: malformed files each fail with their own message and
// report failure; well-formed files land byte for byte where they belong.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "file_crc32.h"
#include "ps2_runtime.h"
#include "runtime_log.h"
#include "runtime_paths.h"

namespace {

// Holds one runtime with 32 MiB of RDRAM and runs loads with both output streams captured. The
// tests check the loader by its result, its messages and the memory it leaves behind.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime.memory().initialize(0x2000000)); }

  // Loads the bytes from a file and returns (result, standard error text).
  std::pair<bool, std::string> load(const std::vector<uint8_t>& bytes, const std::string& name = "") {
    // Without a name the file is called after the running test, so tests do not overwrite each
    // other's files.
    const std::string file =
        writeTestFile(name.empty() ? ::testing::UnitTest::GetInstance()->current_test_info()->name() : name, bytes);
    return loadPath(file);
  }

  // Standard error comes back with the result; standard output goes to stdoutText, which holds the
  // text of the latest load.
  std::pair<bool, std::string> loadPath(const std::string& path) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const bool ok = runtime.loadELF(path);
    stdoutText = ::testing::internal::GetCapturedStdout();
    return {ok, ::testing::internal::GetCapturedStderr()};
  }

  PS2Runtime runtime;
  std::string stdoutText;
};

// Builds an executable whose entry point is the start of its one segment. The flags stay at read
// and execute, so a successful load normally registers it as a code region. With memsz 0 the
// memory size is the payload's.
TestElf oneSegment(uint32_t vaddr, std::vector<uint8_t> payload, uint32_t memsz = 0) {
  TestElf elf;
  TestSegment s;
  s.vaddr = vaddr;
  s.payload = std::move(payload);
  s.memsz = memsz;
  elf.segments.push_back(s);
  elf.entry = vaddr;
  return elf;
}

struct MalformedCase {
  // Ends up in the test's name and in a file name, so it has to be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::vector<uint8_t> bytes;
  std::string message;  // exact standard error text without the line end
};

// Builds each row from one valid file, breaking one thing at a time so that the message can be
// tied to a single check. Where a file could fail several checks, the expected text also fixes
// which one comes first.
std::vector<MalformedCase> malformedCases() {
  std::vector<MalformedCase> cases;
  // 64 bytes of payload at file offset 96, 160 bytes in all. This is the memsz=0x40 in the
  // messages below.
  const TestElf good = oneSegment(0x100000, patternBytes(64, 1));
  // Changes the description before it is turned into bytes, so the fields computed from it still
  // agree with each other.
  auto mutate = [&](const char* name, auto change, std::string message) {
    TestElf e = good;
    change(e);
    cases.push_back({name, e.bytes(), std::move(message)});
  };
  // Overwrites finished bytes, for what the builder has no field for, such as the magic number.
  auto patchBytes = [&](const char* name, size_t at, std::vector<uint8_t> with, std::string message) {
    std::vector<uint8_t> b = good.bytes();
    std::memcpy(&b[at], with.data(), with.size());
    cases.push_back({name, b, std::move(message)});
  };

  {
    std::vector<uint8_t> b = good.bytes();
    // One byte short of the 52-byte ELF header.
    b.resize(51);
    cases.push_back({"short_file", b, "ELF file is too small: "});
  }
  cases.push_back({"empty_file", {}, "ELF file is too small: "});
  patchBytes("bad_magic", 0, {0x7F, 'E', 'L', 'G'}, "Invalid ELF magic number");
  mutate("class_64", [](TestElf& e) { e.elfClass = 2; }, "Unsupported ELF format (expected 32-bit little-endian).");
  mutate("big_endian", [](TestElf& e) { e.dataEncoding = 2; },
         "Unsupported ELF format (expected 32-bit little-endian).");
  mutate("type_rel", [](TestElf& e) { e.type = 1; }, "Not a MIPS executable ELF file");
  mutate("machine_x86", [](TestElf& e) { e.machine = 3; }, "Not a MIPS executable ELF file");
  // A program header takes 32 bytes, so entries of 16 cannot hold one.
  mutate("entry_size_16", [](TestElf& e) { e.phentsize = 16; }, "Unsupported ELF program-header entry size: 16");
  mutate("table_past_end", [](TestElf& e) { e.overridePhoff = true; e.phoff = 0x10000; },
         "ELF program-header table is out of range.");
  // 0xFFFFFFF0 + 32: a 32-bit sum would wrap to 0x10 and pass.
  mutate("table_offset_wraps", [](TestElf& e) { e.overridePhoff = true; e.phoff = 0xFFFFFFF0u; },
         "ELF program-header table is out of range.");
  // 65535 entries of 32 bytes need about 2 MiB, far more than the 160-byte file; the table's start
  // is still valid, so its length has to be checked too.
  mutate("count_past_end", [](TestElf& e) { e.overridePhnum = true; e.phnum = 0xFFFF; },
         "ELF program-header table is out of range.");
  // 64 bytes in the file do not fit in 16 bytes of memory.
  mutate("filesz_over_memsz", [](TestElf& e) { e.segments[0].memsz = 16; }, "ELF segment 0 has filesz > memsz.");
  mutate("payload_past_end", [](TestElf& e) { e.segments[0].overrideOffset = true; e.segments[0].offset = 0x100000; },
         "ELF segment 0 exceeds file bounds.");
  // 0xFFFFFFF0 + 64 is 0x30 in 32 bits, which would look like a range inside the file.
  mutate("payload_offset_wraps",
         [](TestElf& e) { e.segments[0].overrideOffset = true; e.segments[0].offset = 0xFFFFFFF0u; },
         "ELF segment 0 exceeds file bounds.");
  // No TLB entry was written, so the address has no translation. That failure has to come back as
  // a message and a false result, with the reason at the end of the text.
  mutate("tlb_address", [](TestElf& e) { e.segments[0].vaddr = 0xC0000000u; },
         "Failed to translate ELF segment 0 virtual address 0xc0000000: TLB miss for address: 0xc0000000");
  // Starts 16 bytes before the end of the 32 MiB, so the start is valid and the end is not.
  mutate("past_rdram", [](TestElf& e) { e.segments[0].vaddr = 0x01FFFFF0u; },
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x1fffff0 memsz=0x40).");
  // physical 0x1000 + 0xFFFFF800 wraps to 0x800 in 32 bits.
  mutate("memsz_wraps", [](TestElf& e) { e.segments[0].vaddr = 0x1000; e.segments[0].memsz = 0xFFFFF800u; },
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x1000 memsz=0xfffff800).");
  // This address and the next one do translate, unlike 0xC0000000, but to places outside RDRAM, so
  // the bounds check has to catch them.
  mutate("io_page", [](TestElf& e) { e.segments[0].vaddr = 0x10000000u; },
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x10000000 memsz=0x40).");
  mutate("bios_window", [](TestElf& e) { e.segments[0].vaddr = 0xBFC00000u; },
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0xbfc00000 memsz=0x40).");
  // The scratchpad is 0x4000 bytes from 0x70000000; 0x70003FF0 + 0x40 runs 0x30 bytes past its
  // end.
  mutate("past_scratchpad", [](TestElf& e) { e.segments[0].vaddr = 0x70003FF0u; },
         "ELF segment 0 exceeds scratchpad bounds (vaddr=0x70003ff0 memsz=0x40).");
  // The same place through the 0xF0000000 alias, which must be held to the scratchpad's bounds and
  // not to RDRAM's.
  mutate("alias_past_scratchpad", [](TestElf& e) { e.segments[0].vaddr = 0xF0003FF0u; },
         "ELF segment 0 exceeds scratchpad bounds (vaddr=0xf0003ff0 memsz=0x40).");
  // Type 4 is a note segment, which is skipped; a file that leaves nothing to load counts as a
  // failure.
  mutate("no_loadable", [](TestElf& e) { e.segments[0].type = 4; }, "ELF contains no loadable PT_LOAD segments.");
  {
    // Only a second header is broken: the first segment loads, the load
    // still fails as a whole.
    TestElf e = good;
    TestSegment bad;
    bad.vaddr = 0x200000;
    bad.payload = patternBytes(16, 9);
    bad.memsz = 8;
    e.segments.push_back(bad);
    cases.push_back({"second_segment_bad", e.bytes(), "ELF segment 1 has filesz > memsz."});
  }
  return cases;
}

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// LoaderTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class MalformedElfTest : public LoaderTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedElfTest, FailsWithItsMessage) {
  const MalformedCase& c = GetParam();
  const std::string path = writeTestFile(std::string("malformed_") + c.name, c.bytes);
  const auto [ok, err] = loadPath(path);
  EXPECT_FALSE(ok);
  std::string expected = c.message;
  // This message ends with the file's path, which is not known when the table is built.
  if (expected == "ELF file is too small: ") expected += path;
  EXPECT_EQ(err, expected + "\n");
  // Lines about single segments may have been printed before the failure, so just the success line
  // is ruled out.
  EXPECT_EQ(stdoutText.find("ELF file loaded successfully"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedElfTest, ::testing::ValuesIn(malformedCases()),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST_F(LoaderTest, MissingFileAndDirectoryFail) {
  // Writing the placeholder makes sure the folder exists, so the file itself is the one thing
  // missing.
  const std::string missing = writeTestFile("placeholder", {}) + ".absent";
  auto [ok, err] = loadPath(missing);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "Failed to open ELF file: " + missing + "\n");

  // Opening a directory can succeed on some systems and fail at the first read, so the test asks
  // for some message, not a particular one.
  const std::string dir = std::filesystem::path(missing).parent_path().string();
  std::tie(ok, err) = loadPath(dir);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.empty());
}

TEST_F(LoaderTest, SegmentsLandInRdramAndScratchpadWithZeroFill) {
  TestElf elf;
  TestSegment text;
  text.vaddr = 0x100000;
  text.payload = patternBytes(0x100, 3);
  elf.segments.push_back(text);
  TestSegment data;
  data.vaddr = 0x80200000u;  // KSEG0 image of RDRAM
  data.flags = 6;
  data.payload = patternBytes(0x20, 5);
  data.memsz = 0x1000;
  elf.segments.push_back(data);
  TestSegment spad;
  spad.vaddr = 0x70000000u;
  spad.flags = 6;
  spad.payload = patternBytes(0x10, 11);
  // The whole scratchpad: it fits exactly, and its last byte, 0x3FFF, must end up zero.
  spad.memsz = 0x4000;
  elf.segments.push_back(spad);
  TestSegment note;
  note.type = 4;
  note.vaddr = 0xFFFFFFF0u;  // skipped entirely: not PT_LOAD
  note.payload = patternBytes(4, 0);
  elf.segments.push_back(note);

  uint8_t* rdram = runtime.memory().rdram();
  // Filled with a non-zero value first, because untouched memory could otherwise pass for zero
  // fill. The area is twice the segment's memsz, so a fill that ran too far would show as well.
  std::memset(rdram + 0x200000, 0xAA, 0x2000);
  std::memset(runtime.memory().scratchpad(), 0xAA, 0x4000);

  const auto [ok, err] = load(elf.bytes());
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(std::memcmp(rdram + 0x100000, text.payload.data(), 0x100), 0);
  EXPECT_EQ(std::memcmp(rdram + 0x200000, data.payload.data(), 0x20), 0);
  for (uint32_t i = 0x20; i < 0x1000; ++i) ASSERT_EQ(rdram[0x200000 + i], 0) << i;
  EXPECT_EQ(rdram[0x201000], 0xAA);  // past memsz: untouched
  EXPECT_EQ(std::memcmp(runtime.memory().scratchpad(), spad.payload.data(), 0x10), 0);
  EXPECT_EQ(runtime.memory().scratchpad()[0x3FFF], 0);

  EXPECT_EQ(runtime.mainContext.pc, 0x100000u);
  EXPECT_EQ(runtime.guestRegisterSnapshot.pc, 0x100000u);
  // Of the three loaded segments just the first has the execute flag (5 against 6), so the others
  // add no region.
  ASSERT_EQ(runtime.memory().codeRegions.size(), 1u);
  EXPECT_EQ(runtime.memory().codeRegions[0].start, 0x100000u);
  EXPECT_EQ(runtime.memory().codeRegions[0].end, 0x100100u);
  // Heap base from the highest RDRAM end (0x201000), not the scratchpad.
  EXPECT_EQ(runtime.guestHeapStart(), 0x202000u);

  EXPECT_NE(stdoutText.find("Loading segment: 0x100000 - 0x100100 (filesz: 0x100, memsz: 0x100)\n"),
            std::string::npos);
  EXPECT_NE(stdoutText.find("Loading segment: 0x80200000 - 0x80201000 (filesz: 0x20, memsz: 0x1000)\n"),
            std::string::npos);
  EXPECT_NE(stdoutText.find("Loading segment: 0x70000000 - 0x70004000 (filesz: 0x10, memsz: 0x4000)\n"),
            std::string::npos);
  EXPECT_NE(stdoutText.find("Registered code region: 100000 - 100100\n"), std::string::npos);
  // The last line has no line end of its own.
  const std::string last = "ELF file loaded successfully. Entry point: 0x100000";
  ASSERT_GE(stdoutText.size(), last.size());
  // Compares the tail of the output, which fails if anything, even a line end, follows the
  // message.
  EXPECT_EQ(stdoutText.substr(stdoutText.size() - last.size()), last);
}

// With entries of 56 bytes the second header is at 52 + 56 = 108. A loader that stepped by 32
// would read zeros at 84, inside the first entry's padding, and miss the second segment.
TEST_F(LoaderTest, WideProgramHeaderEntriesAreReadAtTheirStride) {
  TestElf elf = oneSegment(0x300000, patternBytes(32, 7));
  TestSegment second;
  second.vaddr = 0x400000;
  second.payload = patternBytes(32, 8);
  elf.segments.push_back(second);
  elf.phentsize = 56;
  const auto [ok, err] = load(elf.bytes());
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(std::memcmp(runtime.memory().rdram() + 0x400000, second.payload.data(), 32), 0);
}

TEST_F(LoaderTest, SkipsEmptySegmentsWithoutChecks) {
  TestElf elf = oneSegment(0x100000, patternBytes(16, 1));
  TestSegment empty;  // no payload and memsz 0: every other field out of range
  empty.vaddr = 0xC0000000u;
  empty.overrideOffset = true;
  empty.offset = 0xFFFFFFFFu;
  // filesz is above memsz here, the offset is past the file and the address has no mapping. Each
  // of these would fail the load, so passing shows that a memsz of 0 is tested before them.
  empty.overrideFilesz = true;
  empty.filesz = 0x100;
  elf.segments.push_back(empty);
  const auto [ok, err] = load(elf.bytes());
  EXPECT_TRUE(ok) << err;
}

// The base is the segment's end plus 0x1000, rounded up to 16. The first row ends at 0x5C5000 and
// gives 0x5C6000; one byte more gives 0x5C6001, rounded to 0x5C6010. The last row ends at
// 0x2000000 and is held down to 0x1F00000.
TEST_F(LoaderTest, HeapBaseFollowsHighestRdramEnd) {
  struct Row {
    uint32_t vaddr, memsz, heapStart;
  };
  // A segment ending exactly at the end of RDRAM loads; its heap is empty.
  const Row rows[] = {
      {0x100000, 0x4C5000, 0x5C6000},
      {0x100000, 0x4C5001, 0x5C6010},
      {0x01FFF000, 0x1000, 0x1F00000},
  };
  for (const Row& r : rows) {
    // A new runtime for each row, so no row depends on what an earlier load left behind.
    PS2Runtime fresh;
    ASSERT_TRUE(fresh.memory().initialize(0x2000000));
    // With no payload the segment is pure zero fill, which gives large sizes without large files.
    TestElf elf = oneSegment(r.vaddr, {}, r.memsz);
    const std::string path = writeTestFile("heap_" + std::to_string(r.memsz), elf.bytes());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool ok = fresh.loadELF(path);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(fresh.guestHeapStart(), r.heapStart) << std::hex << r.memsz;
  }
}

TEST_F(LoaderTest, CodeRegionNotRegisteredWhenItWouldWrap) {
  // A TLB page at the top of the address space: the segment loads, but its
  // end passes 0xFFFFFFFF, so no code region is registered for it.
  ASSERT_TRUE(runtime.memory().writeTlbEntry(0, 0xFFFFF000u, 0x100, 0, true));
  // The segment covers the last 0x100 bytes of the page, so it ends at exactly 0x100000000, which
  // is 0 in 32 bits.
  TestElf elf = oneSegment(0xFFFFFF00u, patternBytes(0x100, 2));
  const auto [ok, err] = load(elf.bytes());
  ASSERT_TRUE(ok) << err;
  EXPECT_TRUE(runtime.memory().codeRegions.empty());
  // The page maps to frame 0x100, physical 0x100000, and the segment starts 0xF00 into it.
  EXPECT_EQ(std::memcmp(runtime.memory().rdram() + 0x100F00, elf.segments[0].payload.data(), 0x100), 0);
  // The end is printed as a 64-bit sum; a 32-bit one would show 0x0.
  EXPECT_NE(stdoutText.find("Loading segment: 0xffffff00 - 0x100000000 (filesz: 0x100, memsz: 0x100)"),
            std::string::npos);
}

TEST_F(LoaderTest, PathsFollowTheExecutableAndRomverIsSeeded) {
  TestElf elf = oneSegment(0x100000, patternBytes(16, 1));
  const auto [ok, err] = load(elf.bytes(), "paths.elf");
  ASSERT_TRUE(ok) << err;
  // Must be put together the same way as in writeTestFile, or the path comparisons fail.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kiln-core-tests-" + std::to_string(::getpid()));
  EXPECT_EQ(runtimePaths().elfPath, (dir / "paths.elf").lexically_normal());
  // The memory card folder is expected beside the executable, not in the working directory.
  EXPECT_EQ(runtimePaths().mcRoot, (dir / "mc0").lexically_normal());
  std::vector<uint8_t> romver;
  EXPECT_TRUE(runtime.rom0.lookup("rom0:ROMVER", romver));
  EXPECT_EQ(std::string(romver.begin(), romver.end()), "0200AC20040614");
}

TEST_F(LoaderTest, LoadsTheBundledGuest) {
  const auto [ok, err] = loadPath(GUEST_HELLO_ELF);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(runtime.mainContext.pc, 0x100000u);
  EXPECT_TRUE(runtime.memory().isInCodeRegion(0x100000));
  EXPECT_NE(stdoutText.find("Loading segment: 0x100000 - 0x"), std::string::npos);
  // The first segment's bytes, as the file holds them, are at its address.
  std::ifstream f(GUEST_HELLO_ELF, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Room for the file header and one program header, checked before bytes are picked out of the
  // vector.
  ASSERT_GE(file.size(), 52u + 32u);
  uint32_t phoff, offset, vaddr, filesz;
  // Reads the fields at their fixed ELF32 places: the table offset at byte 28, then the segment's
  // file offset, address and file size at 4, 8 and 16 within its header.
  std::memcpy(&phoff, &file[28], 4);
  std::memcpy(&offset, &file[phoff + 4], 4);
  std::memcpy(&vaddr, &file[phoff + 8], 4);
  std::memcpy(&filesz, &file[phoff + 16], 4);
  // Added in 64 bits so that a large offset cannot wrap and pass.
  ASSERT_LE(uint64_t(offset) + filesz, file.size());
  // The mask keeps the offset within 32 MiB, so a KSEG0 address such as 0x80100000 would also
  // become 0x100000.
  EXPECT_EQ(std::memcmp(runtime.memory().rdram() + (vaddr & 0x1FFFFFF), &file[offset], filesz), 0);
}

TEST(FileCrc32Test, StandardCheckValueAndPiecewiseReads) {
  const std::string check = "123456789";
  uint32_t crc = 0;
  ASSERT_TRUE(fileCrc32(writeTestFile("crc_check", std::vector<uint8_t>(check.begin(), check.end())), crc));
  EXPECT_EQ(crc, 0xCBF43926u);
  // Larger than one 16 KiB read, with a partial last piece.
  const std::vector<uint8_t> big = patternBytes(0x4000 * 2 + 123, 17);
  ASSERT_TRUE(fileCrc32(writeTestFile("crc_big", big), crc));
  // crc32Update continues from the value it is given, so splitting the data at byte 100 must give
  // the same sum as the file read in its own pieces.
  EXPECT_EQ(crc, crc32Update(crc32Update(0, big.data(), 100), big.data() + 100, big.size() - 100));
  ASSERT_TRUE(fileCrc32(writeTestFile("crc_empty", {}), crc));
  EXPECT_EQ(crc, 0u);
  crc = 0x1234;
  EXPECT_FALSE(fileCrc32("/nonexistent/kiln/file", crc));
  EXPECT_EQ(crc, 0x1234u);  // written only on success
}

TEST_F(LoaderTest, ZeroFillsTheBundledGuestsBss) {
  // .data at 0x101000 (0x100 bytes) and .bss behind it (0x8000 bytes).
  uint8_t* rdram = runtime.memory().rdram();
  // Marks memory from the first segment to well past the end of .bss, so both missing and
  // excessive zero fill can be seen.
  std::memset(rdram + 0x100000, 0xA5, 0x20000);
  const auto [ok, err] = loadPath(GUEST_SEGMENTS_ELF);
  ASSERT_TRUE(ok) << err;
  uint32_t firstEntries[4];
  std::memcpy(firstEntries, rdram + 0x101000, sizeof firstEntries);
  // The first and fourth words of .data as the guest defines them, which shows that the zero fill
  // did not start too early.
  EXPECT_EQ(firstEntries[0], 1u);
  EXPECT_EQ(firstEntries[3], 5u);
  // .bss runs from 0x101000 + 0x100 to 0x101000 + 0x8100. The byte right after it must still hold
  // the marker.
  for (uint32_t a = 0x101100; a < 0x109100; ++a) ASSERT_EQ(rdram[a], 0) << std::hex << a;
  EXPECT_EQ(rdram[0x109100], 0xA5);
  // The segment's end 0x109100 plus the 0x1000 gap, already a multiple of 16.
  EXPECT_EQ(runtime.guestHeapStart(), 0x10A100u);
  // Only the executable segment is a code region.
  ASSERT_EQ(runtime.memory().codeRegions.size(), 1u);
  EXPECT_EQ(runtime.memory().codeRegions[0].start, 0x100000u);
  EXPECT_NE(stdoutText.find("Loading segment: 0x101000 - 0x109100 (filesz: 0x100, memsz: 0x8100)\n"),
            std::string::npos);
}

}  // namespace
