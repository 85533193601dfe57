// The VIF command streams on a memory: the register commands, UNPACK's
// addresses, MPG, the double-buffered MSCAL starts, DIRECT with the GIF image
// split, VIF0's reduced set, commands cut at the end of a range and the
// register reads the stream keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "dma_vif_fixture.h"
#include "ps2_memory.h"
#include "vif_stream.h"

namespace {

using namespace dma_vif_test;

// Streams are walked on the calling thread, so every effect of a run can be checked as soon as it
// returns. GIF packets and VU1 starts are recorded in the order they happen.
class VifStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem.initialize(0x2000000));
    gif.attach(mem);
    mem.vu1RunCallback = [this](uint32_t pc, uint32_t top, uint32_t itop) { runs.emplace_back(pc, top, itop); };
    mem.vu1ContinueCallback = [this](uint32_t top, uint32_t itop) { continues.emplace_back(top, itop); };
  }
  // Each call is one range. What a range leaves unfinished (a cut command, pending image qwords)
  // stays in mem, so successive calls in a case act as one continuing stream.
  void run(const Stream& s) { processVif1Stream(mem, s.data(), s.size()); }
  void run0(const Stream& s) { processVif0Stream(mem, s.data(), s.size()); }
  uint32_t vu1Word(uint32_t qword, uint32_t k) const { return word32(mem.vu1Data() + qword * 16 + 4 * k); }
  uint32_t vu0Word(uint32_t qword, uint32_t k) const { return word32(mem.vu0Data() + qword * 16 + 4 * k); }

  PS2Memory mem;
  GifRecorder gif;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> runs;
  std::vector<std::pair<uint32_t, uint32_t>> continues;
};

// Values wider than their fields show the width each register keeps: ITOP 0x7FF becomes 0x3FF and
// BASE 0x4FF becomes 0xFF, both ten bits, while STMOD 7 becomes 3. STCYCL packs CL 4 in the low
// byte and WL 2 in the next, giving 0x0204.
TEST_F(VifStreamTest, RegisterCommandsAndTheirBits) {
  Stream s;
  s.words({vif::stcycl(4, 2), vif::itop(0x7FF), vif::stmod(7), vif::mark(0xBEEF) | 0x80000000u, vif::stmask(),
           0x12345678u, vif::strow(), 1, 2, 3, 4, vif::stcol(), 5, 6, 7, 8, vif::base(0x4FF)});
  run(s);
  const VifRegisters& r = mem.vif1Regs;
  EXPECT_EQ(r.cycle, 0x0204u);
  EXPECT_EQ(r.itops, 0x3FFu);
  EXPECT_EQ(r.mode, 3u);
  EXPECT_EQ(r.mark, 0xBEEFu);
  EXPECT_EQ(r.stat & 0x40u, 0x40u);   // MRK
  EXPECT_EQ(r.stat & 0x800u, 0x800u);  // the I bit of MARK
  EXPECT_EQ(r.mask, 0x12345678u);
  EXPECT_EQ(r.row[3], 4u);
  EXPECT_EQ(r.col[0], 5u);
  EXPECT_EQ(r.base, 0xFFu);
  // BASE is the last command of the stream, so CODE holds it with its full immediate, although the
  // register kept only ten bits.
  EXPECT_EQ(r.code, vif::base(0x4FF));
  EXPECT_EQ(r.num, 0u);
}

// NUM counts writes, not elements. With CL 4 WL 2 the address skips two qwords after each two
// writes: 100, 101, then 104, 105. With CL 1 WL 2 every second write comes from the row, so four
// writes take only two elements.
TEST_F(VifStreamTest, UnpackAddressesAndCounts) {
  struct Case {
    const char* name;
    uint32_t cycle;  // CL | WL << 8
    uint32_t num;
    uint32_t addr;
    uint32_t tops;
    bool flg;
    std::vector<uint32_t> dataQwords;  // addresses that receive data, in order
    std::vector<uint32_t> rowQwords;   // filled from the row registers
  };
  const Case cases[] = {
      {"consecutive", 0x0404, 4, 100, 0, false, {100, 101, 102, 103}, {}},
      {"skipping CL 4 WL 2", 0x0204, 4, 100, 0, false, {100, 101, 104, 105}, {}},
      {"filling CL 1 WL 2", 0x0201, 4, 100, 0, false, {100, 102}, {101, 103}},
      {"FLG adds TOPS and wraps", 0x0101, 2, 30, 1000, true, {6, 7}, {}},
      {"addresses wrap at 1024", 0x0101, 2, 1023, 0, false, {1023, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mem.initialize(0x2000000));
    // Fresh registers for each case, so the cycle and TOPS of the case before cannot leak in.
    mem.vif1Regs = VifRegisters{};
    mem.vif1Regs.cycle = c.cycle;
    mem.vif1Regs.tops = c.tops;
    for (int k = 0; k < 4; ++k) mem.vif1Regs.row[k] = 0xA0 + k;
    Stream s;
    s.word(vif::unpack(3, 0, c.num, c.addr, {false, false, c.flg}));
    // Exactly one V4-32 element for each write that takes data. The filling case therefore gets
    // two elements for its NUM of 4.
    for (uint32_t i = 0; i < c.dataQwords.size(); ++i) s.words({i + 1, i + 1, i + 1, i + 1});
    run(s);
    for (uint32_t i = 0; i < c.dataQwords.size(); ++i) EXPECT_EQ(vu1Word(c.dataQwords[i], 0), i + 1) << i;
    for (uint32_t q : c.rowQwords) EXPECT_EQ(vu1Word(q, 2), 0xA2u) << q;
  }
}

// NUM is an 8-bit field in which 0 stands for 256. S-32 copies its word to all four components, so
// w of qword 255 holds the last word, 256. A wrong count would leave the walk out of step before
// MARK.
TEST_F(VifStreamTest, NumZeroMeans256Writes) {
  Stream s;
  s.word(vif::unpack(0, 0, 0, 0));  // S-32
  for (uint32_t i = 0; i < 256; ++i) s.word(i + 1);
  s.word(vif::mark(1));
  mem.vif1Regs.cycle = 0x0101;
  run(s);
  EXPECT_EQ(vu1Word(255, 3), 256u);
  EXPECT_EQ(mem.vif1Regs.mark, 1u);  // the command after the data ran
}

// Each write stores row + data and keeps the sum as the new row: 10 + 1 = 11, 11 + 2 = 13, 13 + 3
// = 16.
TEST_F(VifStreamTest, DifferenceModeAccumulatesIntoTheRow) {
  mem.vif1Regs.cycle = 0x0101;
  mem.vif1Regs.row[0] = 10;
  Stream s;
  s.words({vif::stmod(2), vif::unpack(0, 0, 3, 0), 1, 2, 3});
  run(s);
  EXPECT_EQ(vu1Word(0, 0), 11u);
  EXPECT_EQ(vu1Word(1, 0), 13u);
  EXPECT_EQ(vu1Word(2, 0), 16u);
  EXPECT_EQ(mem.vif1Regs.row[0], 16u);
}

TEST_F(VifStreamTest, V3WTakesTheNextStreamWordWhenTheRangeHasOne) {
  mem.vif1Regs.cycle = 0x0101;
  // NOP is an all-zero word, so a non-zero fill is needed to tell a w that was written from one
  // left alone.
  std::memset(mem.vu1Data(), 0xEE, 32);
  Stream last;
  last.words({vif::unpack(2, 0, 1, 0), 1, 2, 3});
  run(last);
  EXPECT_EQ(vu1Word(0, 3), 0xEEEEEEEEu);
  Stream more;
  more.words({vif::unpack(2, 0, 1, 1), 1, 2, 3, vif::nop()});
  run(more);
  EXPECT_EQ(vu1Word(1, 3), vif::nop());
}

// OFFSET points TOPS at BASE. Each start then passes TOPS on as TOP and moves TOPS to the other
// buffer: the first runs at 0x100, the second at 0x100 + 0x80 = 0x180, and MSCNT is back at 0x100.
// The callback gets the start address in bytes, so MSCAL 0x10 arrives as 0x10 * 8 = 0x80.
TEST_F(VifStreamTest, MscalStartsAlternateBuffersAndMscntContinues) {
  Stream s;
  s.words({vif::base(0x100), vif::offset(0x80), vif::itop(0x33), vif::mscal(0x10), vif::mscal(0x20), vif::mscnt()});
  run(s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::make_tuple(0x80u, 0x100u, 0x33u));
  EXPECT_EQ(runs[1], std::make_tuple(0x100u, 0x180u, 0x33u));
  ASSERT_EQ(continues.size(), 1u);
  EXPECT_EQ(continues[0].first, 0x100u);
  EXPECT_EQ(mem.vif1Regs.tops, 0x180u);
  // Indexed by the address in the command, 0x10, not by the byte address 0x80. The statistics are
  // not reached through mem, so the exact count relies on 0x10 being a start address that no other
  // case in the file uses.
  EXPECT_EQ(vif1Stats().mscalPcs[0x10].load(), 1u);

  // Without callbacks the registers still step.
  mem.vu1RunCallback = nullptr;
  // Continues from the TOPS of 0x180 left above, so TOP takes 0x180 and TOPS returns to 0x100.
  Stream again;
  again.words({vif::mscal(0)});
  run(again);
  EXPECT_EQ(mem.vif1Regs.top, 0x180u);
  EXPECT_EQ(mem.vif1Regs.tops, 0x100u);
}

TEST_F(VifStreamTest, MpgUploadsToMicroMemoryWithinItsEnd) {
  // The change counter is compared with its value before the upload, so the case does not depend
  // on where it starts.
  const uint64_t before = mem.vu1CodeChanges.load();
  Stream s;
  s.word(vif::mpg(0, 2047));  // 256 doublewords asked, 8 bytes fit
  for (uint32_t i = 0; i < 512; ++i) s.word(0xC0DE0000u + i);
  s.word(vif::mark(7));
  run(s);
  EXPECT_EQ(word32(mem.vu1Code() + 2047 * 8), 0xC0DE0000u);
  EXPECT_EQ(word32(mem.vu1Code() + 2047 * 8 + 4), 0xC0DE0001u);
  // One upload command counts as one change, however many doublewords it carries.
  EXPECT_EQ(mem.vu1CodeChanges.load(), before + 1);
  EXPECT_EQ(mem.vif1Regs.mark, 7u);  // the whole 2 KiB was consumed

  // Doubleword 2048 is byte 16384, the first one past VU1's 16 KiB. An upload that writes nothing
  // must not count as a code change either.
  Stream far;
  far.words({vif::mpg(1, 2048), 0xDEAD, 0xBEEF});  // past micro memory: nothing
  run(far);
  EXPECT_EQ(mem.vu1CodeChanges.load(), before + 1);

  Stream vu0;
  vu0.words({vif::mpg(1, 0x201), 0x1111, 0x2222});  // VU0 takes the address & 0x1FF
  run0(vu0);
  EXPECT_EQ(word32(mem.vu0Code() + 8), 0x1111u);
}

TEST_F(VifStreamTest, DirectSendsPath2AndAnImageCarriesOverToTheNextDirect) {
  // A DIRECT of 4 qwords whose IMAGE tag announces 10.
  Stream first;
  // The three NOPs put DIRECT in the last word of its qword, so its data starts on a qword
  // boundary.
  first.words({vif::nop(), vif::nop(), vif::nop(), vif::direct(4)});
  // The tag and three data qwords fill the DIRECT, which leaves 10 - 3 = 7 image qwords owed.
  first.raw(gifPacket(gifTag(10, true, 2, 0), 3, 0x11));
  run(first);
  ASSERT_EQ(gif.packets.size(), 1u);
  EXPECT_EQ(gif.packets[0].size(), 64u);
  EXPECT_EQ(mem.pendingImageQwords, 7u);

  // The next DIRECT of 10 qwords: 7 go on as the image with EOP, 3 are a
  // packet of their own.
  Stream second;
  second.words({vif::nop(), vif::nop(), vif::nop(), vif::directHL(10)});
  Bytes rest(160, 0x22);
  // NLOOP 2 with one register is a tag and two data qwords, exactly the three left after 7 * 16 =
  // 112 bytes of image.
  const uint64_t tail = gifTag(2, true, 0, 1);
  std::memcpy(rest.data() + 112, &tail, 8);  // a PACKED tag heads the last 3 qwords
  std::memset(rest.data() + 120, 0, 8);
  second.raw(rest);
  run(second);
  ASSERT_EQ(gif.packets.size(), 3u);
  const Bytes& image = gif.packets[1];
  ASSERT_EQ(image.size(), 16u + 7 * 16);
  uint64_t tag;
  std::memcpy(&tag, image.data(), 8);
  // The continued image goes out under a new IMAGE tag with NLOOP 7. EOP is set because these
  // qwords finish the image.
  EXPECT_EQ(tag, gifTag(7, true, 2, 0));
  EXPECT_EQ(image[16], 0x22);
  EXPECT_EQ(gif.packets[2].size(), 48u);
  EXPECT_EQ(mem.pendingImageQwords, 0u);
}

// While image qwords are owed, a range is taken as image data before any command is looked for. Of
// the three owed, two arrive here, so the new tag says NLOOP 2 without EOP and one is still
// pending.
TEST_F(VifStreamTest, PendingImageDataWithoutADirectIsTakenRaw) {
  Stream first;
  first.words({vif::nop(), vif::nop(), vif::nop(), vif::direct(1)});
  first.raw(gifPacket(gifTag(3, true, 2, 0), 0, 0));
  run(first);
  EXPECT_EQ(mem.pendingImageQwords, 3u);
  Stream raw;
  raw.raw(Bytes(32, 0x33));
  run(raw);
  EXPECT_EQ(mem.pendingImageQwords, 1u);
  ASSERT_EQ(gif.packets.size(), 2u);
  uint64_t tag;
  std::memcpy(&tag, gif.packets[1].data(), 8);
  EXPECT_EQ(tag, gifTag(2, false, 2, 0));
}

TEST_F(VifStreamTest, MskPath3HoldsPath3UntilUnmasked) {
  Stream mask;
  mask.words({vif::mskpath3(true)});
  run(mask);
  const Bytes p3 = gifPacket(gifTag(0, true, 0, 1), 1, 0x33);
  mem.submitGifPacket(3, p3.data(), uint32_t(p3.size()), false, false);
  EXPECT_TRUE(gif.packets.empty());
  Stream unmask;
  unmask.words({vif::mskpath3(false)});
  run(unmask);
  // Unmasking alone delivers the held packet; nothing is submitted again.
  EXPECT_EQ(gif.packets.size(), 1u);
  EXPECT_FALSE(mem.path3Masked);
}

TEST_F(VifStreamTest, CommandsCutAtTheEndOfARangeGoOnInTheNext) {
  // STROW with only three of its four words: nothing happens yet.
  Stream cut;
  cut.words({vif::strow(), 1, 2, 3});
  run(cut);
  // The four row words are set together or not at all, so the three that did arrive are not
  // visible yet.
  EXPECT_EQ(mem.vif1Regs.row[0], 0u);
  Stream rest;
  rest.words({4, vif::mark(9)});
  run(rest);
  EXPECT_EQ(mem.vif1Regs.row[0], 1u);
  EXPECT_EQ(mem.vif1Regs.row[3], 4u);
  EXPECT_EQ(mem.vif1Regs.mark, 9u);  // not read as a command before its time
}

// A command whose operands lie beyond the range changes none of the
// registers it sets, while CODE and NUM already hold it. (Its bytes wait
// for the next range, as the case above shows.)
TEST_F(VifStreamTest, ACutRegisterCommandLeavesItsRegistersWhileCodeAndNumHoldIt) {
  struct Case {
    const char* what;
    bool vif1;
    // Each word has a non-zero NUM, so the check below shows that NUM was latched from this
    // command.
    uint32_t word;  // NUM bits set, which these commands ignore
    std::vector<uint32_t> operands;
  };
  const Case cases[] = {
      {"STROW with three of its four words", true, vif::strow() | 0x00070000u, {1, 2, 3}},
      {"STROW with none", true, vif::strow() | 0x00010000u, {}},
      {"STCOL with three", true, vif::stcol() | 0x00020000u, {1, 2, 3}},
      {"STMASK with none", true, vif::stmask() | 0x00030000u, {}},
      {"VIF0 STROW with three", false, vif::strow() | 0x00050000u, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A memory of its own for each case: the cut command stays in the carry and would otherwise
    // join the next case's stream.
    PS2Memory m;
    ASSERT_TRUE(m.initialize(0x2000000));
    VifRegisters& regs = c.vif1 ? m.vif1Regs : m.vif0Regs;
    // The presets differ from the operands 1, 2, 3 and from zero, so a partial write and a clear
    // would both show.
    for (uint32_t k = 0; k < 4; ++k) {
      regs.row[k] = 0xA0 + k;
      regs.col[k] = 0xC0 + k;
    }
    regs.mask = 0xDEAD;
    const VifRegisters before = regs;
    Stream s;
    s.word(c.word);
    for (uint32_t w : c.operands) s.word(w);
    if (c.vif1) {
      processVif1Stream(m, s.data(), s.size());
    } else {
      processVif0Stream(m, s.data(), s.size());
    }
    EXPECT_EQ(std::memcmp(regs.row, before.row, sizeof regs.row), 0);
    EXPECT_EQ(std::memcmp(regs.col, before.col, sizeof regs.col), 0);
    EXPECT_EQ(regs.mask, before.mask);
    EXPECT_EQ(regs.code, c.word);
    EXPECT_EQ(regs.num, (c.word >> 16) & 0xFFu);
    // The carry holds the command word as well as its operands: 16 bytes for STROW with three
    // words, 4 bytes for a command with none.
    EXPECT_EQ((c.vif1 ? m.vif1CommandCarry : m.vif0CommandCarry).size(), s.size());
  }
}

TEST_F(VifStreamTest, AStreamFedQwordByQwordEqualsTheWholeStream) {
  // UNPACK, DIRECT and MPG all straddle the 16-byte pieces of FIFO stores.
  Stream s;
  // V4-16 takes 8 bytes an element, so five of them are the ten words added next. They start in
  // the middle of the first qword and end with the third.
  s.words({vif::stcycl(1, 1), vif::unpack(3, 1, 5, 40)});
  for (uint32_t i = 0; i < 10; ++i) s.word(0x00010001u * (i + 1));
  s.words({vif::mpg(3, 0x10), 1, 2, 3, 4, 5, 6, vif::direct(2)});
  s.raw(gifPacket(gifTag(1, true, 0, 1), 1, 0x44));
  // The loop below passes 16 bytes at every step, so the size must be a multiple of 16 or the last
  // step would read past the data.
  s.alignQword();

  PS2Memory whole;
  ASSERT_TRUE(whole.initialize(0x2000000));
  GifRecorder wholeGif;
  wholeGif.attach(whole);
  processVif1Stream(whole, s.data(), s.size());

  for (uint32_t at = 0; at < s.size(); at += 16) processVif1Stream(mem, s.data() + at, 16);
  EXPECT_EQ(std::memcmp(mem.vu1Data(), whole.vu1Data(), 0x4000), 0);
  EXPECT_EQ(std::memcmp(mem.vu1Code(), whole.vu1Code(), 0x4000), 0);
  EXPECT_EQ(gif.packets, wholeGif.packets);
  // DIRECT's two qwords come in separate pieces, yet they must leave as one packet.
  ASSERT_EQ(gif.packets.size(), 1u);
  EXPECT_TRUE(mem.vif1CommandCarry.empty());
}

// On VIF1 the walk steps over the unknown word and reaches MARK. On VIF0 it stops there, so MARK
// stays 0.
TEST_F(VifStreamTest, UnknownCodesAreNoOpsOnVif1AndEndVif0) {
  Stream s;
  s.words({0x12000000u, vif::mark(5)});
  run(s);
  EXPECT_EQ(mem.vif1Regs.mark, 5u);
  run0(s);
  EXPECT_EQ(mem.vif0Regs.mark, 0u);
}

TEST_F(VifStreamTest, Vif0RunsItsReducedSet) {
  mem.vif0Regs.cycle = 0x0101;
  Stream v416;
  // Two V4-16 elements are four words. MARK takes effect only if exactly those were skipped, and x
  // of the first element is 1, so a zero in VU0 memory means nothing was written.
  v416.words({vif::unpack(3, 1, 2, 0), 0x00020001, 0x00040003, 0x00060005, 0x00080007, vif::mark(3)});
  run0(v416);
  EXPECT_EQ(vu0Word(0, 0), 0u);  // 16-bit data is consumed, not written
  EXPECT_EQ(mem.vif0Regs.mark, 3u);

  Stream v432;
  v432.words({vif::unpack(3, 0, 1, 4, {false, false, true}), 1, 2, 3, 4, vif::offset(1), vif::mark(4)});
  mem.vif0Regs.tops = 2;
  run0(v432);
  EXPECT_EQ(vu0Word(6, 3), 4u);      // ADDR + TOPS
  // OFFSET is not among VIF0's commands, so MARK 4 behind it is not reached and the value from the
  // run before remains.
  EXPECT_EQ(mem.vif0Regs.mark, 3u);  // OFFSET ended the walk
}

// MSCAL takes TOP from BASE, 0x20, moves TOPS to 0x20 + 0x10 = 0x30 and sets DBF. STCYCL comes
// last, so it is what CODE shows.
TEST_F(VifStreamTest, GuestReadsOfVifRegistersShowTheStreamsState) {
  Stream s;
  s.words({vif::base(0x20), vif::offset(0x10), vif::mscal(0), vif::mark(0x77) | 0x80000000u, vif::stcycl(2, 1)});
  run(s);
  EXPECT_EQ(mem.read32(0x10003C00) & 0x8C0u, 0x8C0u);  // STAT: INT, DBF, MRK
  EXPECT_EQ(mem.read32(0x10003C30), 0x77u);           // MARK
  EXPECT_EQ(mem.read32(0x10003C40), 0x0102u);         // CYCLE
  EXPECT_EQ(mem.read32(0x10003C80), vif::stcycl(2, 1));  // CODE
  EXPECT_EQ(mem.read32(0x10003CC0), 0x30u);           // TOPS
  EXPECT_EQ(mem.read32(0x10003CE0), 0x20u);           // TOP
  Stream row;
  row.words({vif::strow(), 9, 8, 7, 6});
  run(row);
  EXPECT_EQ(mem.read32(0x10003D30), 6u);  // R3
  // The same stream ends on VIF0 at its first command, and CODE is latched even for the command
  // that ends the walk.
  run0(s);
  EXPECT_EQ(mem.read32(0x10003880), vif::base(0x20));  // VIF0 CODE: BASE, where its walk ended
}

// The result is the number of image qwords still owed after the range. In 64 bytes a tag leaves
// room for three qwords, so NLOOP 10 gives 7. Only image data is counted: a PACKED tag that runs
// past the end gives 0.
TEST(GifImageOverrunTest, OnlyAnImageThatRunsPastTheRangeCounts) {
  struct Case {
    const char* name;
    std::vector<uint64_t> tags;  // each followed by its data as the tag says
    uint32_t bytes;
    uint32_t expected;
  };
  const Case cases[] = {
      {"image past the end", {gifTag(10, true, 2, 0)}, 64, 7},
      {"image that fits", {gifTag(3, true, 2, 0)}, 64, 0},
      {"packed past the end", {gifTag(10, true, 0, 1)}, 64, 0},
      {"reglist then image past the end", {gifTag(1, false, 1, 2), gifTag(4, true, 3, 0)}, 64, 3},
      {"packed with NREG 0 is sixteen registers", {gifTag(1, false, 0, 0), gifTag(4, true, 2, 0)}, 320, 2},
      {"too short", {gifTag(10, true, 2, 0)}, 8, 0},
  };
  for (const Case& c : cases) {
    // At least one qword, so that the tag can be stored even in the case that reports only 8 bytes
    // to the function.
    Bytes b(std::max<uint32_t>(c.bytes, 16), 0);
    size_t at = 0;
    for (uint64_t t : c.tags) {
      if (at + 8 > b.size()) break;
      std::memcpy(b.data() + at, &t, 8);
      const uint32_t flg = uint32_t(t >> 58) & 3;
      const uint64_t nreg = (t >> 60) ? (t >> 60) : 16;
      const uint64_t nloop = t & 0x7FFF;
      // Steps to the next tag: PACKED uses 16 bytes a register, REGLIST 8 bytes rounded up to a
      // whole qword, and an image 16 bytes a loop.
      at += 16 + (flg == 0 ? nreg * nloop * 16 : flg == 1 ? ((nreg * nloop * 8 + 15) & ~15ull) : nloop * 16);
    }
    EXPECT_EQ(gifImageOverrun(b.data(), c.bytes), c.expected) << c.name;
  }
}

}  // namespace
