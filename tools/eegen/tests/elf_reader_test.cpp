// The ELF reader: a valid image in all its parts, the table of damaged
// files, random damage, and a real guest executable.
#include "eegen/elf_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "eegen/r5900_decoder.h"
#include "elf_builder.h"

namespace eegen {
namespace {

using namespace testing::elf_layout;
using testing::buildTestElf;
using testing::malformedCases;

// ELF reserves index 0 of both the section table and the symbol table for a null entry, and the
// reader keeps it. The six sections and three symbols therefore include it, and the first real
// name sits at index 1.
TEST(ElfReader, ReadsTheParts) {
  const ElfImage elf = ElfImage::parse(buildTestElf(), "test.elf");
  EXPECT_EQ(elf.entry(), kCodeAddress);
  ASSERT_EQ(elf.segments().size(), 2u);
  EXPECT_TRUE(elf.segments()[0].executable());
  EXPECT_FALSE(elf.segments()[1].executable());
  // Larger than the 16 bytes the file holds for this segment. The rest is zero-filled memory, and
  // the readWord test below depends on that gap.
  EXPECT_EQ(elf.segments()[0].memSize, 32u);
  ASSERT_EQ(elf.sections().size(), 6u);
  EXPECT_EQ(elf.sections()[1].name, ".text");
  EXPECT_EQ(elf.sections()[5].name, ".shstrtab");
  ASSERT_EQ(elf.symbols().size(), 3u);
  EXPECT_EQ(elf.symbols()[1].name, "_start");
  EXPECT_EQ(elf.symbols()[2].name, "main");
  EXPECT_TRUE(elf.symbols()[2].isFunction());
  EXPECT_EQ(elf.symbols()[2].value, kCodeAddress + 8);
  EXPECT_EQ(elf.segmentData(elf.segments()[1]).size(), 16u);
  EXPECT_EQ(elf.segmentData(elf.segments()[1])[0], 0xD0);
}

// A read succeeds only if all four bytes come from the file. Being inside the segment's memory
// range is not enough.
TEST(ElfReader, ReadWordStaysInsideTheFileBackedBytes) {
  const ElfImage elf = ElfImage::parse(buildTestElf(), "test.elf");
  uint32_t w = 0;
  EXPECT_TRUE(elf.readWord(kCodeAddress, w));
  EXPECT_EQ(w, kCodeWords[0]);
  // The last word that fits: 12 + 4 is exactly the 16 file-backed bytes.
  EXPECT_TRUE(elf.readWord(kCodeAddress + 12, w));
  EXPECT_EQ(w, kCodeWords[3]);
  EXPECT_FALSE(elf.readWord(kCodeAddress + 14, w));  // runs into the zero-filled tail
  EXPECT_FALSE(elf.readWord(kCodeAddress + 16, w));  // zero-filled, not in the file
  EXPECT_TRUE(elf.readWord(kDataAddress + 12, w));
  // The data bytes count up from 0xD0, so offsets 12 to 15 hold DC DD DE DF, which read as a
  // little-endian word give 0xDFDEDDDC.
  EXPECT_EQ(w, 0xDFDEDDDCu);
  // One byte further needs offsets 13 to 16, and 16 is already past the data.
  EXPECT_FALSE(elf.readWord(kDataAddress + 13, w));
  EXPECT_FALSE(elf.readWord(0x300000, w));
  // The end of this read wraps: 0xFFFFFFFE + 4 is 2 in 32 bits, so a bounds check that adds in 32
  // bits would see a small, harmless-looking end.
  EXPECT_FALSE(elf.readWord(0xFFFFFFFE, w));
  // Segment lookup goes by memory size, unlike readWord: offset 20 lies in the zero-filled tail
  // and still belongs to the segment, while 32 is the first address beyond it.
  EXPECT_EQ(elf.segmentContaining(kCodeAddress + 20), &elf.segments()[0]);
  EXPECT_EQ(elf.segmentContaining(kCodeAddress + 32), nullptr);
}

TEST(ElfReader, ImagesWithoutSectionsOrNamesAreFine) {
  std::vector<uint8_t> stripped = buildTestElf();
  // In the ELF32 header, offset 32 is the section table's file offset, 48 the section count and 50
  // the index of the section that holds the section names.
  testing::put32(stripped, 32, 0);
  testing::put16(stripped, 48, 0);
  testing::put16(stripped, 50, 0);
  const ElfImage a = ElfImage::parse(stripped, "stripped.elf");
  EXPECT_TRUE(a.sections().empty());
  EXPECT_TRUE(a.symbols().empty());

  std::vector<uint8_t> unnamed = buildTestElf();
  // Only the name section's index is cleared here. The sections stay but lose their names, and the
  // symbols must still be found, so the symbol lookup may not depend on section names.
  testing::put16(unnamed, 50, 0);
  const ElfImage b = ElfImage::parse(unnamed, "unnamed.elf");
  EXPECT_EQ(b.sections().size(), 6u);
  EXPECT_EQ(b.sections()[1].name, "");
  EXPECT_EQ(b.symbols().size(), 3u);
}

TEST(ElfReader, RejectsEveryDamagedFileWithItsReason) {
  for (const auto& c : malformedCases()) {
    std::vector<uint8_t> image = buildTestElf();
    c.damage(image);
    try {
      ElfImage::parse(std::move(image), "damaged.elf");
      // A non-fatal failure, so one wrongly accepted case does not hide the results of the cases
      // after it.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ElfError& e) {
      const std::string message = e.what();
      // rfind with position 0 can only match at the start, so this checks that the message begins
      // with the file name.
      EXPECT_EQ(message.rfind("damaged.elf: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
  }
}

// Whatever the damage, the reader answers with an image or an ElfError, and
// an image it accepts only hands out views inside the file.
TEST(ElfReader, RandomDamageNeverEscapesTheBuffer) {
  // The fixed seed makes each run damage the same bytes, so a failing round can be reproduced.
  std::mt19937 rng(0xE1F);
  const std::vector<uint8_t> good = buildTestElf();
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> image = good;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; ++i) {
      // Mostly the headers and tables, where the offsets are.
      const size_t at = (rng() % 4 != 0) ? rng() % 0x80 : rng() % image.size();
      image[at] = static_cast<uint8_t>(rng());
    }
    // One round in eight also cuts the file to between 0 and size - 1 bytes. This has to follow
    // the edits, because an edit position below 0x80 could lie outside a shortened image.
    if (rng() % 8 == 0) image.resize(rng() % image.size());
    try {
      const ElfImage elf = ElfImage::parse(std::move(image), "fuzz.elf");
      ++accepted;
      for (const ElfSegment& s : elf.segments()) {
        const auto data = elf.segmentData(s);
        ASSERT_LE(data.data() + data.size(), elf.fileBytes().data() + elf.fileBytes().size());
        uint32_t w;
        // Comparing the offset a - s.vaddr instead of an end address keeps the loop right for a
        // segment near the top of the address space. The step of 2 also tries unaligned addresses,
        // and the limit of 64 bytes keeps a huge damaged memSize from stalling the test. The
        // results do not matter, only that the reads stay in bounds.
        for (uint32_t a = s.vaddr; a - s.vaddr < s.memSize && a - s.vaddr < 64; a += 2) elf.readWord(a, w);
      }
      for (const ElfSymbol& sym : elf.symbols()) (void)printableSymbolName(sym.name);
    } catch (const ElfError&) {
    }
  }
  EXPECT_GT(accepted, 0);  // the damage does not only hit fatal fields
}

TEST(ElfReader, LoadsARealGuestExecutable) {
  const ElfImage elf = ElfImage::load(EEGEN_FIXTURE_ELF);
  const ElfSymbol* start = nullptr;
  const ElfSymbol* main = nullptr;
  for (const ElfSymbol& s : elf.symbols()) {
    // These point into the image's own symbol list, so they are good only while elf lives.
    if (s.name == "_start") start = &s;
    if (s.name == "main") main = &s;
  }
  ASSERT_NE(start, nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(elf.entry(), start->value);
  EXPECT_TRUE(main->isFunction());
  uint32_t w = 0;
  ASSERT_TRUE(elf.readWord(elf.entry(), w));
  EXPECT_TRUE(decode(w, elf.entry()).valid());
  ASSERT_NE(elf.segmentContaining(elf.entry()), nullptr);
  EXPECT_TRUE(elf.segmentContaining(elf.entry())->executable());
}

TEST(ElfReader, FileErrors) {
  // This checks the exception type; the second call below is there to look at its message.
  EXPECT_THROW(ElfImage::load("/nonexistent/dir/game.elf"), ElfError);
  try {
    ElfImage::load("/nonexistent/dir/game.elf");
  } catch (const ElfError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos);
  }
  // A file above the size limit is refused before it is read (sparse here).
  char path[] = "/tmp/eegen-big-XXXXXX";
  // mkstemp writes the chosen name over the X characters, which is why path is a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(ElfImage::kMaxFileSize + 1)), 0);
  close(fd);
  try {
    ElfImage::load(path);
    ADD_FAILURE() << "accepted an oversized file";
  } catch (const ElfError& e) {
    EXPECT_NE(std::string(e.what()).find("more than"), std::string::npos) << e.what();
  }
  unlink(path);
}

TEST(ElfReader, PrintableSymbolNames) {
  EXPECT_EQ(printableSymbolName("main"), "main");
  // Newline, 0x01 and the backslash each become \x and two hex digits. Escaping the backslash too
  // keeps a name that contains a literal \x0a distinct from one with a real newline.
  EXPECT_EQ(printableSymbolName(std::string("a\nb\x01\\", 5)), "a\\x0ab\\x01\\x5c");
  // Long names are shortened: 500 characters come back as 203.
  EXPECT_EQ(printableSymbolName(std::string(500, 'x')).size(), 203u);
}

}  // namespace
}  // namespace eegen
