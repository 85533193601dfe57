// The periodic diagnostics: their variables' parsers, the dump's lines from
// fixture memory and snapshots, and the snapshot-and-poke schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "diagnostics.h"
#include "scratch_dir.h"

namespace {

// Copies the value in the host's byte order to any offset, aligned or not. Nothing checks the
// range, so offset + 4 must lie within the vector.
void putWord(std::vector<uint8_t>& memory, uint32_t offset, uint32_t value) {
  std::memcpy(memory.data() + offset, &value, 4);
}

TEST(Diagnostics, TheVariablesParseAsFarAsTheirNumbersGo) {
  EXPECT_EQ(parseDiagPeriod(nullptr), std::nullopt);
  EXPECT_EQ(parseDiagPeriod(""), std::nullopt);
  EXPECT_EQ(parseDiagPeriod("0"), std::nullopt);
  EXPECT_EQ(parseDiagPeriod("05"), std::nullopt) << "a leading 0 turns it off";
  // Both "1" and text that is not a number give the period of 5. Any other number is taken as it
  // is, and characters after it are ignored.
  EXPECT_EQ(parseDiagPeriod("1"), 5);
  EXPECT_EQ(parseDiagPeriod("abc"), 5);
  EXPECT_EQ(parseDiagPeriod("2"), 2);
  EXPECT_EQ(parseDiagPeriod("12s"), 12);

  // Items are hexadecimal without a prefix. An empty or unreadable item counts as 0 and keeps its
  // place in the list, but a comma at the end adds nothing.
  EXPECT_EQ(parseWatchList("10,,20,"), (std::vector<uint32_t>{0x10, 0, 0x20}));
  EXPECT_EQ(parseWatchList("5c8a90,zz"), (std::vector<uint32_t>{0x5C8A90, 0}));
  EXPECT_TRUE(parseWatchList("").empty());

  EXPECT_EQ(parseRamSnapTimes("0,10,x,30"), (std::vector<int>{0, 10, 0, 30}));
  // Each item reads time:address=value, with address and value in hexadecimal. 1q is read as far
  // as its digits go, so the last value is 1.
  const std::vector<GuestPoke> pokes = parsePokes("5:1000,5=3,7:20=ff,9:abc=1q,");
  ASSERT_EQ(pokes.size(), 4u);
  EXPECT_EQ(pokes[0].address, 0x1000u);  // no value: 0
  EXPECT_EQ(pokes[0].value, 0u);
  EXPECT_EQ(pokes[1].address, 0u);  // "=" without ":" is not a value either
  EXPECT_EQ(pokes[1].value, 0u);
  EXPECT_EQ(pokes[2].time, 7);
  EXPECT_EQ(pokes[2].address, 0x20u);
  EXPECT_EQ(pokes[2].value, 0xFFu);
  EXPECT_EQ(pokes[3].address, 0xABCu);
  EXPECT_EQ(pokes[3].value, 1u);

  // The offset alone gives a length of 64. A given length follows C's prefixes: 0x20 is 32 and 010
  // is 8.
  EXPECT_EQ(parseVramDump("1f0").length, 64u);
  EXPECT_EQ(parseVramDump("1f0:0x20").length, 32u);
  EXPECT_EQ(parseVramDump("1f0:010").length, 8u) << "a leading 0 is octal";
  EXPECT_EQ(parseVramDump("1f0:0").length, 0u);
  // Four of the five numbers are given, so the missing height stays 0.
  const TexDumpRequest tex = parseTexDump("3,640,10,64");
  EXPECT_EQ(tex.delay, 3u);
  EXPECT_EQ(tex.basePointer, 640u);
  EXPECT_EQ(tex.bufferWidth, 10u);
  EXPECT_EQ(tex.width, 64u);
  EXPECT_EQ(tex.height, 0u);
}

TEST(Diagnostics, HistogramLinesKeepTheMostCountedValues) {
  std::map<uint32_t, uint32_t> counts;
  // Fourteen values whose counts run twice through 1 to 6 and twice hit 0, at 7 and 14. The line
  // holds twelve, so the two with count 0 are the ones left out.
  for (uint32_t v = 1; v <= 14; ++v) counts[0x100000 + v * 4] = v % 7;  // equal counts: the higher value first
  EXPECT_EQ(histogramLine("prof-pc", counts),
            "[diag]   prof-pc 00100034:6 00100018:6 00100030:5 00100014:5 0010002c:4 00100010:4 00100028:3 "
            "0010000c:3 00100024:2 00100008:2 00100020:1 00100004:1\n");
  uint32_t starts[2048] = {};
  // An index counts 8-byte instructions while the line prints byte addresses: index 3 appears as
  // 0x18 and index 6 as 0x30. Twenty entries are set, but the line stops at sixteen.
  for (int i = 0; i < 20; ++i) starts[i * 3] = uint32_t(i + 1);
  const std::string line = startAddressLine("mscal pcs", starts, 2048);
  EXPECT_EQ(line.rfind("[diag]   mscal pcs 0:1 0x18:2 0x30:3", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 16) << line;
  // Entries with a count of 0 are not listed, so an empty table leaves just the label.
  EXPECT_EQ(startAddressLine("mscnt pcs", std::vector<uint32_t>(2048).data(), 2048), "[diag]   mscnt pcs\n");
}

TEST(Diagnostics, TheBacktraceTakesWordsAfterAJalInTheCodeWindow) {
  std::vector<uint8_t> rdram(32u << 20);
  const uint32_t sp = 0x1FFF00;
  // A MIPS jal returns to the instruction after its delay slot, 8 bytes on. A stack word therefore
  // counts as a return address only if a jal stands 8 bytes below it: 0x100108 points back to
  // 0x100100.
  putWord(rdram, 0x100100, 0x0C040000);  // jal
  putWord(rdram, 0x100200, 0x00000000);  // not a jal
  putWord(rdram, sp + 0, 0x100108);      // hit: the word 8 below is the jal
  putWord(rdram, sp + 4, 0x100208);      // no jal there
  putWord(rdram, sp + 8, 0x10010A);      // not a multiple of 4
  putWord(rdram, sp + 12, 0x500000);     // outside the window
  // 512 words are 2048 bytes, so this is the first word beyond the scan, and it would be a hit if
  // it were read.
  putWord(rdram, sp + 2048, 0x100108);   // past the 512 words
  // sp + 3 has to give the same result as sp; without the rounding each word would be read across
  // two.
  EXPECT_EQ(backtraceHits(rdram.data(), uint32_t(rdram.size()), sp + 3, 0x100008, 0x464FFF),
            (std::vector<uint32_t>{0x100108}))
      << "sp is aligned down to 16 bytes";
  // Together with the word at sp there are now 41 candidates, and the list stops at 16.
  for (uint32_t i = 0; i < 40; ++i) putWord(rdram, sp + 16 + i * 4, 0x100108);
  EXPECT_EQ(backtraceHits(rdram.data(), uint32_t(rdram.size()), sp, 0x100008, 0x464FFF).size(), 16u);
  // A stack at the very end of RDRAM stops there.
  putWord(rdram, (32u << 20) - 4, 0x100108);
  // Only four words remain between this sp and the end, and the last of them is the hit.
  EXPECT_EQ(backtraceHits(rdram.data(), uint32_t(rdram.size()), (32u << 20) - 16, 0x100008, 0x464FFF).size(), 1u);
}

TEST(Diagnostics, MicroMemoryAndLocalMemoryLines) {
  std::vector<uint8_t> code(16u << 10);
  // 0xFFFFFFFF means that no XGKICK was found, since 0 is a valid address.
  EXPECT_EQ(vu1CodeStats(code.data(), code.size()).firstXgkick, 0xFFFFFFFFu);
  EXPECT_EQ(vu1CodeStats(code.data(), code.size()).nonzero, 0u);
  // Each instruction is 8 bytes with the lower word first, so offset 0x10 is the lower word of
  // instruction 2. The register field must not matter: the next line has the same opcode with
  // register 0 and counts too.
  putWord(code, 0x10, 0x800006FC | (5u << 11));  // XGKICK VI05, lower word of instruction 2
  putWord(code, 0x18, 0x800006FC);
  // 0x24 is 0x20 + 4, the upper word of instruction 4, where the E bit is looked for.
  putWord(code, 0x24, 1u << 30);  // E bit in an upper word
  const Vu1CodeStats s = vu1CodeStats(code.data(), code.size());
  EXPECT_EQ(s.nonzero, 3u);
  EXPECT_EQ(s.ebits, 1u);
  EXPECT_EQ(s.xgkicks, 2u);
  EXPECT_EQ(s.firstXgkick, 0x10u);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(fnv1a32(abc, 3), 0x1A47E90Bu);

  std::vector<uint8_t> vram(4u << 20);
  // Fills the last 16 bytes of the 4 MiB. A dump of 64 bytes from there has room for one row only.
  for (int i = 0; i < 16; ++i) vram[0x3FFFF0 + size_t(i)] = uint8_t(i);
  EXPECT_EQ(vramDumpLines(vram.data(), vram.size(), {0x3FFFF0, 64}),
            "[diag]   vramdump 3ffff0: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n")
      << "rows stop at the end of local memory";
  // 0x3FFFF8 leaves 8 bytes. Rows are written whole or not at all, so nothing comes out.
  EXPECT_EQ(vramDumpLines(vram.data(), vram.size(), {0x3FFFF8, 64}), "") << "a first row that does not fit";
  EXPECT_EQ(vramDumpLines(vram.data(), vram.size(), {0, 0}), "");
  // The pattern's own first byte is 0, so 15 bytes differ from zero.
  EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), long(vram.size()) - 15);

  std::vector<uint8_t> picture(4u << 20);
  // Local memory is divided into 16 slices of 256 KiB, or 65536 words. Half of slice 0 gives 50 in
  // both lines. A quarter of slice 1 has only alpha set, so it gives 25 in the first line and 0 in
  // the second.
  for (size_t w = 0; w < 65536 / 2; ++w) putWord(picture, uint32_t(w * 4), 0xFF000009);  // half of slice 0, visible
  for (size_t w = 0; w < 65536 / 4; ++w) putWord(picture, uint32_t((1u << 18) + w * 4), 0xFF000000);  // alpha only
  EXPECT_EQ(vramOccupancyLines(picture.data(), picture.size()),
            "[diag]   vram% 50 25 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n[diag]   rgb%  50 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
}

TEST(Diagnostics, TheKernelDumpNamesStatesAndWaits) {
  EeKernelSnapshot s;
  s.generation = 7;
  s.clock = 123456;
  s.currentThreadId = 2;
  EeThreadRow a;
  a.id = 1;
  a.state = 2;
  a.waitKind = 2;
  a.waitObject = 3;
  a.pc = 0x101B58;
  a.ra = 0x10143C;
  a.entry = 0x100370;
  a.priority = 1;
  a.wakeupCount = 2;
  // State 9 and wait kind 8 have no names and print as question marks, padded to the same column
  // width as the names.
  EeThreadRow b;
  b.id = 12;
  b.state = 9;
  b.waitKind = 8;
  s.threads = {a, b};
  // By position: id, count, maximum and waiters, printed as count=0/1 waiters=1.
  s.semaphores = {{3, 0, 1, 1}};
  s.eventFlags = {{4, 0xF0, 0, 0, 2}};
  EXPECT_EQ(kernelDumpText(s),
            "[diag] seq=7 eeCycle=123456 running=2 threads=2\n"
            "[diag]   thread  1 waiting   wait=sema     id=3   pc=00101b58 ra=0010143c entry=00100370 prio=1 wakeups=2\n"
            "[diag]   thread 12 ?         wait=?        id=0   pc=00000000 ra=00000000 entry=00000000 prio=0 wakeups=0\n"
            "[diag]   sema   3 count=0/1 waiters=1\n"
            "[diag]   evflag   4 bits=000000f0 waiters=2\n");
}

TEST(Diagnostics, SnapshotsAndPokesFireOnceWhenTheirTimeHasCome) {
  kiln_test::ScratchDir dir;
  std::vector<uint8_t> rdram(1u << 16);
  rdram[5] = 0xAB;
  // The times are compared with the elapsed seconds passed to step, so the test can move the clock
  // freely without waiting.
  RamSnapPokeSchedule schedule({0, 10}, {{5, 0x82001003, 0x12345678}, {5, 0xFFF0, 3}});
  EXPECT_EQ(schedule.step(0.0, rdram.data(), uint32_t(rdram.size()), dir.path()),
            "[ramsnap] " + (dir / "ram-0.bin").string() + "\n");
  std::ifstream snap(dir / "ram-0.bin", std::ios::binary);
  std::vector<char> saved((std::istreambuf_iterator<char>(snap)), {});
  ASSERT_EQ(saved.size(), rdram.size());
  EXPECT_EQ(uint8_t(saved[5]), 0xAB);

  EXPECT_EQ(schedule.step(4.9, rdram.data(), uint32_t(rdram.size()), dir.path()), "");
  // Both pokes are due in the same step. With 64 KiB of memory, 0x82001003 is masked to 0x1003 and
  // aligned down to 0x1000, but the report prints the address as it was given.
  EXPECT_EQ(schedule.step(5.0, rdram.data(), uint32_t(rdram.size()), dir.path()),
            "[poke] 82001003 = 12345678\n[poke] 0000fff0 = 00000003\n");
  uint32_t word = 0;
  std::memcpy(&word, rdram.data() + 0x1000, 4);
  EXPECT_EQ(word, 0x12345678u) << "the address is masked and aligned";
  std::memcpy(&word, rdram.data() + 0xFFF0, 4);
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(schedule.step(6.0, rdram.data(), uint32_t(rdram.size()), dir.path()), "") << "each fires once";
  // A file that cannot be opened still counts as done and is still reported.
  EXPECT_EQ(schedule.step(11.0, rdram.data(), uint32_t(rdram.size()), dir / "missing"),
            "[ramsnap] " + (dir / "missing" / "ram-10.bin").string() + "\n");
  // The folder exists this time, so an empty result shows that the failed snapshot is not tried
  // again.
  EXPECT_EQ(schedule.step(12.0, rdram.data(), uint32_t(rdram.size()), dir.path()), "");
}

}  // namespace
