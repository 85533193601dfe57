// Transfers in the three directions, CLUT loads and frame clears.

#include <gtest/gtest.h>

#include <numeric>

#include "gs_test_support.h"

using namespace gs_test;

namespace {

// Drives one backend through uploads, downloads, copies inside local memory, palette loads and
// frame clears, and checks single pixels, palette entries and transfer status afterwards. The two
// builders here fill in one direction's register fields, and their default base and width match
// those of the pixel() reader, so an upload can be read back without repeating them. Transfer
// bases count blocks, while setFrame() and frame() take a base 32 times coarser, hence the
// divisions and multiplications by 32. The palette tests load a table with loadClut() and see its
// entries only by decoding a texel through it.
GsTransferSetup hostToLocal(uint8_t dpsm, uint16_t dsax, uint16_t dsay, uint16_t rrw, uint16_t rrh,
                            uint32_t dbp = 0x800, uint8_t dbw = 2) {
  GsTransferSetup s;
  s.DBP = dbp;
  s.DBW = dbw;
  s.DPSM = dpsm;
  s.DSAX = dsax;
  s.DSAY = dsay;
  s.RRW = rrw;
  s.RRH = rrh;
  s.XDIR = kGsHostToLocal;
  return s;
}

// Sets the source side only; the destination fields keep the defaults of the struct, as a download
// does not need them.
GsTransferSetup localToHost(uint8_t spsm, uint16_t ssax, uint16_t ssay, uint16_t rrw, uint16_t rrh,
                            uint32_t sbp = 0x800, uint8_t sbw = 2) {
  GsTransferSetup s;
  s.SBP = sbp;
  s.SBW = sbw;
  s.SPSM = spsm;
  s.SSAX = ssax;
  s.SSAY = ssay;
  s.RRW = rrw;
  s.RRH = rrh;
  s.XDIR = kGsLocalToHost;
  return s;
}

class TransferTest : public ::testing::Test, public GsFixture {
 protected:
  uint32_t pixel(uint8_t psm, int x, int y, uint32_t bp = 0x800, uint32_t bw = 2) {
    return backend->readPixel(psm, bp, bw, uint32_t(x), uint32_t(y));
  }
};

TEST_F(TransferTest, LocalToLocalWalksInTheOrderDirGivesSoOverlappingCopiesStayIntact) {
  // Gives the twelve source pixels distinct, nonzero values (1 to 4, 11 to 14, 21 to 24), so
  // neither a cleared pixel nor a neighbour can pass for the right one.
  const auto original = [](int x, int y) { return uint32_t(1 + x + 10 * y); };
  for (uint8_t dir = 0; dir < 4; ++dir) {
    for (int shiftDown = 0; shiftDown < 2; ++shiftDown) {
      std::fill(vram.begin(), vram.end(), 0);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) setFrame(x, y, original(x, y), 0, 1);
      GsTransferSetup s;
      s.SBW = s.DBW = 1;
      s.SPSM = s.DPSM = PSMCT32;
      s.DSAX = shiftDown ? 0 : 1;
      s.DSAY = shiftDown ? 1 : 0;
      s.DIR = dir;
      s.RRW = 4;
      s.RRH = 3;
      s.XDIR = kGsLocalToLocal;
      backend->beginTransfer(s);
      // Walking away from the destination keeps every source pixel unread-over;
      // walking toward it copies the first column (or row) over and over.
      const bool intact = shiftDown ? (dir & 1) : (dir & 2);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          const uint32_t expected = intact ? original(x, y) : (shiftDown ? original(x, 0) : original(0, y));
          EXPECT_EQ(frame(x + s.DSAX, y + s.DSAY, 0, 1), expected)
              << "DIR " << int(dir) << (shiftDown ? " down " : " right ") << x << "," << y;
        }
      const GsTransferStatus st = backend->transferStatus();
      // A local copy needs no data from the host, so it is finished, with all 4 x 3 pixels
      // counted, when beginTransfer returns.
      EXPECT_EQ(st.direction, uint32_t(kGsTransferIdle));
      EXPECT_EQ(st.done, 12u);
    }
  }
}

TEST_F(TransferTest, LocalToLocalCopiesValuesUnconvertedBetweenFormats) {
  setFrame(3, 3, 0xAABBCCDD, 0x10, 1, PSMCT32);
  GsTransferSetup s;
  // The same place as base 0x10 in setFrame(), expressed in blocks.
  s.SBP = 0x10 * 32;
  s.SBW = 1;
  s.SPSM = PSMCT32;
  s.SSAX = s.SSAY = 3;
  s.DBP = 0x800;
  s.DBW = 0;  // 0 counts as 1
  s.DPSM = PSMCT16;
  s.RRW = s.RRH = 1;
  s.XDIR = kGsLocalToLocal;
  backend->beginTransfer(s);
  // The 16-bit destination takes the low half of the raw word. A colour conversion would have
  // picked the upper bits of each channel instead.
  EXPECT_EQ(pixel(PSMCT16, 0, 0, 0x800, 1), 0xCCDDu);
}

TEST_F(TransferTest, FourBitUploadsPackTwoPixelsPerByteLowNibbleFirst) {
  // A marker just past the three uploaded pixels, which would turn into 4 if the spare nibble were
  // stored.
  setFrame(3, 0, 0xF, 0, 2, PSMT4);
  backend->beginTransfer(hostToLocal(PSMT4, 0, 0, 3, 1, 0, 2));
  const uint8_t data[2] = {0x21, 0x43};
  backend->writeTransferData(data, 2);
  EXPECT_EQ(backend->readPixel(PSMT4, 0, 2, 0, 0), 0x1u);
  EXPECT_EQ(backend->readPixel(PSMT4, 0, 2, 1, 0), 0x2u);
  EXPECT_EQ(backend->readPixel(PSMT4, 0, 2, 2, 0), 0x3u);
  EXPECT_EQ(backend->readPixel(PSMT4, 0, 2, 3, 0), 0xFu);  // the high nibble 4 is past the end
  const GsTransferStatus st = backend->transferStatus();
  EXPECT_EQ(st.direction, uint32_t(kGsTransferIdle));
  // Completion clears the total along with the direction, so progress can only be read while a
  // transfer is open.
  EXPECT_EQ(st.total, 0u);
  EXPECT_EQ(st.x, 2u);  // the last pixel written
}

TEST_F(TransferTest, FourBitDownloadsPackTwoPixelsPerByteWithAZeroLastNibble) {
  for (int x = 0; x < 3; ++x) setFrame(x, 0, uint32_t(x + 1), 0x800 / 32, 2, PSMT4);
  backend->beginTransfer(localToHost(PSMT4, 0, 0, 3, 1));
  // Three 4-bit pixels are 12 bits, rounded up to 2 bytes.
  EXPECT_EQ(backend->transferStatus().unreadBytes, 2u);
  uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(backend->readTransferData(out, 4), 2u);
  EXPECT_EQ(out[0], 0x21);
  EXPECT_EQ(out[1], 0x03);
  // The read asked for 4 bytes and got 2; the rest of the caller's buffer must stay untouched.
  EXPECT_EQ(out[2], 0xAA);
}

TEST_F(TransferTest, UploadsFedInPiecesEqualTheSameUploadInOnePiece) {
  struct Case {
    uint8_t psm;
    // Ten pixels per row in the format's packing, for instance 30 bytes at 24 bits and 5 at 4
    // bits.
    uint32_t bytesPerRow;
    // Chosen to cut through pixels and rows: pieces of 16 bytes split a 24-bit row after five
    // pixels and one byte, and pieces of 1 split every 16-bit pixel.
    uint32_t piece;
  } cases[] = {
      {PSMCT24, 10 * 3, 16}, {PSMZ24, 10 * 3, 5}, {PSMCT32, 10 * 4, 7}, {PSMCT16, 10 * 2, 3},
      {PSMCT16S, 10 * 2, 16}, {PSMZ16, 10 * 2, 1}, {PSMT8, 10, 3}, {PSMT4, 5, 2}, {PSMT8H, 10, 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.bytesPerRow * 7);
    // Neighbouring bytes differ, so a byte lost, repeated or shifted at a piece boundary changes
    // the image.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
    std::fill(vram.begin(), vram.end(), 0);
    backend->beginTransfer(hostToLocal(c.psm, 5, 3, 10, 7));
    backend->writeTransferData(data.data(), uint32_t(data.size()));
    const std::vector<uint8_t> whole = vram;
    EXPECT_EQ(backend->transferStatus().direction, uint32_t(kGsTransferIdle));

    std::fill(vram.begin(), vram.end(), 0);
    backend->beginTransfer(hostToLocal(c.psm, 5, 3, 10, 7));
    for (size_t at = 0; at < data.size(); at += c.piece)
      backend->writeTransferData(data.data() + at, uint32_t(std::min<size_t>(c.piece, data.size() - at)));
    EXPECT_TRUE(vram == whole) << "PSM " << int(c.psm) << " in pieces of " << c.piece;
    EXPECT_EQ(backend->transferStatus().direction, uint32_t(kGsTransferIdle));
  }
  // Spot check of the byte order: 24-bit pixels least significant byte first.
  std::fill(vram.begin(), vram.end(), 0);
  backend->beginTransfer(hostToLocal(PSMCT24, 0, 0, 2, 1));
  const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  // Four bytes complete the first pixel and leave one byte of the second, which must be joined to
  // the two bytes of the next call.
  backend->writeTransferData(rgb, 4);
  backend->writeTransferData(rgb + 4, 2);
  EXPECT_EQ(pixel(PSMCT24, 0, 0), 0x030201u);
  EXPECT_EQ(pixel(PSMCT24, 1, 0), 0x060504u);
}

TEST_F(TransferTest, APartialPixelWaitsForTheNextCallAndAStatusShowsTheNextPixel) {
  backend->beginTransfer(hostToLocal(PSMCT32, 4, 2, 2, 2));
  const uint8_t first[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  backend->writeTransferData(first, 6);
  EXPECT_EQ(pixel(PSMCT32, 4, 2), 0x44332211u);
  GsTransferStatus st = backend->transferStatus();
  EXPECT_EQ(st.done, 1u);
  // Position is given in buffer coordinates, not relative to the rectangle: the upload starts at
  // (4, 2), so one finished pixel leads to (5, 2).
  EXPECT_EQ(st.x, 5u);
  EXPECT_EQ(st.y, 2u);
  const uint8_t second[2] = {0x77, 0x88};
  backend->writeTransferData(second, 2);
  EXPECT_EQ(pixel(PSMCT32, 5, 2), 0x88776655u);
  st = backend->transferStatus();
  EXPECT_EQ(st.done, 2u);
  // The rectangle is two pixels wide, so after the second pixel the position returns to the left
  // edge, x = 4, on the next row.
  EXPECT_EQ(st.x, 4u);
  EXPECT_EQ(st.y, 3u);
}

TEST_F(TransferTest, PendingBytesDoNotOutliveTheirTransfer) {
  const uint8_t two[2] = {0xAA, 0xBB};
  const uint8_t four[4] = {1, 2, 3, 4};
  backend->beginTransfer(hostToLocal(PSMCT32, 0, 0, 4, 1));
  backend->writeTransferData(two, 2);
  backend->beginTransfer(hostToLocal(PSMCT32, 0, 0, 4, 1));
  backend->writeTransferData(four, 4);
  // If the two bytes of the abandoned upload were still pending, they would come first and the
  // pixel would read 0x0201BBAA.
  EXPECT_EQ(pixel(PSMCT32, 0, 0), 0x04030201u);

  backend->writeTransferData(two, 2);
  // The same check for reset(). Local memory is not what is being cleared here, only the half
  // pixel waiting in the transfer.
  backend->reset();
  backend->beginTransfer(hostToLocal(PSMCT32, 0, 0, 4, 1));
  backend->writeTransferData(four, 4);
  EXPECT_EQ(pixel(PSMCT32, 0, 0), 0x04030201u);
  EXPECT_EQ(pixel(PSMCT32, 1, 0), 0u);
}

TEST_F(TransferTest, DataPastTheEndAndMalformedSizesAreIgnored) {
  backend->beginTransfer(hostToLocal(PSMCT32, 0, 0, 1, 1));
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes for a single 4-byte pixel: the first four are used and the rest must not spill
  // into the neighbour.
  backend->writeTransferData(eight, 8);
  EXPECT_EQ(pixel(PSMCT32, 0, 0), 0x04030201u);
  EXPECT_EQ(pixel(PSMCT32, 1, 0), 0u);
  backend->writeTransferData(eight, 8);  // the transfer is over
  EXPECT_EQ(pixel(PSMCT32, 0, 0), 0x04030201u);

  const std::vector<uint8_t> before = vram;
  backend->beginTransfer(hostToLocal(PSMCT32, 0, 0, 0, 4));
  backend->writeTransferData(eight, 8);
  EXPECT_TRUE(vram == before);
  GsTransferSetup copy = hostToLocal(PSMCT32, 0, 0, 0, 4);
  copy.XDIR = kGsLocalToLocal;
  backend->beginTransfer(copy);
  // A copy of zero width has to end at once, without touching memory or staying active.
  EXPECT_EQ(backend->transferStatus().direction, uint32_t(kGsTransferIdle));
  backend->beginTransfer(hostToLocal(0x3F, 0, 0, 2, 2));  // no such format
  backend->writeTransferData(eight, 8);
  EXPECT_TRUE(vram == before);
}

TEST_F(TransferTest, DownloadsAreReadInPiecesUntilExhausted) {
  // All four bytes of a pixel are equal, 1 for the first to 4 for the last, so byte i of the
  // download must be 1 + i / 4 wherever the reads are cut.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) setFrame(x + 1, y, 0x01010101u * uint32_t(1 + x + 2 * y), 0x800 / 32, 2);
  backend->beginTransfer(localToHost(PSMCT32, 1, 0, 2, 2));
  uint8_t out[16] = {};
  // Reads of 5 from 16 bytes give 5, 5, 5 and the remaining 1; they do not have to end on a pixel
  // boundary.
  const uint32_t sizes[4] = {5, 5, 5, 1};
  uint32_t at = 0;
  for (uint32_t expected : sizes) {
    EXPECT_EQ(backend->readTransferData(out + at, 5), expected);
    at += expected;
    EXPECT_EQ(backend->transferStatus().unreadBytes, 16u - at);
  }
  EXPECT_EQ(backend->readTransferData(out, 5), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], uint8_t(1 + i / 4)) << i;
  // 24- and 16-bit formats give 3 and 2 bytes per pixel.
  backend->beginTransfer(localToHost(PSMCT24, 1, 0, 2, 2));
  EXPECT_EQ(backend->transferStatus().unreadBytes, 12u);
  backend->beginTransfer(localToHost(PSMCT16, 1, 0, 3, 1));
  EXPECT_EQ(backend->transferStatus().unreadBytes, 6u);
  // Six bytes are waiting, but a null destination gets none.
  EXPECT_EQ(backend->readTransferData(nullptr, 6), 0u);
}

// ---- CLUT loads ----

class ClutTest : public TransferTest {
 protected:
  GsTex0 tex0(uint8_t psm, uint8_t cpsm, uint8_t csm, uint8_t csa, uint8_t cld, uint32_t cbp = 0x3000) {
    GsTex0 t;
    t.PSM = psm;
    t.CPSM = cpsm;
    t.CSM = csm;
    t.CSA = csa;
    t.CLD = cld;
    t.CBP = cbp;
    return t;
  }
  // Texel decoded through the CLUT for index i with a direct CSA-0 mapping.
  uint32_t entry32(uint32_t i) {
    GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(1, 1)});
    // CLD is 0, so this state asks for no palette load. The index texel goes to 0x2000, away from
    // the palettes at 0x3000 and 0x3100, so looking at an entry does not disturb what a later load
    // reads.
    p.context.tex0 = tex0(PSMT8, PSMCT32, 1, 0, 0);
    p.context.tex0.TBP0 = 0x2000;
    p.context.tex0.TBW = 2;
    backend->writePixel(PSMT8, 0x2000, 2, 0, 0, i);
    return backend->readTexel(p, 0, 0);
  }
  // Exchanges bits 3 and 4 and keeps the others: 8 becomes 16, 16 becomes 8, 24 stays. Applied
  // twice it gives back the input, so it serves for both directions of the mapping.
  static uint32_t swap34(uint32_t i) { return (i & ~0x18u) | ((i & 8) << 1) | ((i & 16) >> 1); }
  // The top byte is 0x80 for every index, so no colour equals an entry that is still zero; the
  // mask stops larger products from running into that byte.
  static uint32_t colour(uint32_t i) { return 0x80000000u | (i * 0x010203u & 0xFFFFFF); }
};

TEST_F(ClutTest, CsmOneLoadsBlocksWithBitsThreeAndFourExchanged) {
  // PSMT4, CSA 2: sixteen 32-bit entries 32..47 from an 8 x 2 block.
  for (uint32_t i = 0; i < 16; ++i) backend->writePixel(PSMCT32, 0x3000, 1, i & 7, i >> 3, colour(i));
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 2, 1), GsTexClut{});
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(entry32(32 + i), colour(i)) << i;
  // The neighbours on both sides stay zero, so the load wrote sixteen entries and no more.
  EXPECT_EQ(entry32(31), 0u);
  EXPECT_EQ(entry32(48), 0u);
  // PSMT8: 256 entries from a 16 x 16 block.
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t j = swap34(i);
    backend->writePixel(PSMCT32, 0x3000, 1, j & 15, j >> 4, colour(i + 1));
  }
  backend->loadClut(tex0(PSMT8, PSMCT32, 0, 0, 1), GsTexClut{});
  EXPECT_EQ(entry32(8), colour(9));
  EXPECT_EQ(backend->readPixel(PSMCT32, 0x3000, 1, 0, 1), colour(9));    // entry 8 lies at (0, 1)
  EXPECT_EQ(backend->readPixel(PSMCT32, 0x3000, 1, 8, 0), colour(17));   // entry 16 at (8, 0)
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(entry32(i), colour(i + 1)) << i;
}

TEST_F(ClutTest, CsmOneEightBitLoadWithAnOffsetStaysInsideTheTable) {
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t j = swap34(i);
    backend->writePixel(PSMCT32, 0x3000, 1, j & 15, j >> 4, colour(i));
  }
  backend->loadClut(tex0(PSMT8, PSMCT32, 0, 0, 1), GsTexClut{});
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t j = swap34(i);
    backend->writePixel(PSMCT32, 0x3000, 1, j & 15, j >> 4, colour(i + 100));
  }
  // CSA 4: entries 64..255 are reloaded in place, those below stay.
  backend->loadClut(tex0(PSMT8, PSMCT32, 0, 4, 1), GsTexClut{});
  // Offsets count sixteen entries, so CSA 4 starts at 64. Entry 64 is filled from palette position
  // 64, giving colour(164), and not from position 0.
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(entry32(i), colour(i)) << i;
  for (uint32_t i = 64; i < 256; ++i) ASSERT_EQ(entry32(i), colour(i + 100)) << i;
  // The largest offset loads only the last sixteen entries; a 24-bit table
  // reads no alpha from memory.
  backend->loadClut(tex0(PSMT8, PSMCT24, 0, 15, 1), GsTexClut{});
  EXPECT_EQ(entry32(239), colour(339));
  EXPECT_EQ(entry32(240), colour(340) & 0xFFFFFF);
  EXPECT_EQ(entry32(255), colour(355) & 0xFFFFFF);
}

TEST_F(ClutTest, CsmTwoLoadsARowAtCouCov) {
  GsTexClut tc;
  tc.CBW = 1;
  // COU counts sixteen pixels and COV single rows, so the load starts at x = 16, y = 3, where the
  // loop below writes.
  tc.COU = 1;
  tc.COV = 3;
  // The set top bit makes the decoded texel take its alpha from TA1, so 0x55 shows up in the
  // result.
  for (uint32_t i = 0; i < 16; ++i) backend->writePixel(PSMCT16, 0x3000, 1, 16 + i, 3, 0x8000 | i);
  backend->loadClut(tex0(PSMT4, PSMCT16, 1, 17, 1), tc);
  GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(1, 1)});
  p.context.tex0 = tex0(PSMT4, PSMCT16, 1, 17, 0);
  p.context.tex0.TBP0 = 0x2000;
  p.context.tex0.TBW = 2;
  p.TA1 = 0x55;
  backend->writePixel(PSMT4, 0x2000, 2, 0, 0, 5);
  // Offset 17 starts at entry 17 * 16 = 0x110. Entry 5 after it holds red 5, which expands to 5 <<
  // 3 = 0x28.
  EXPECT_EQ(backend->readTexel(p, 0, 0), 0x55000000u | (5u << 3));  // entry 0x110 + 5
}

TEST_F(ClutTest, CldDecidesWhetherALoadHappens) {
  const auto fill = [&](uint32_t cbp, uint32_t value) {
    for (uint32_t i = 0; i < 16; ++i) backend->writePixel(PSMCT32, cbp, 1, i & 7, i >> 3, value);
  };
  fill(0x3000, 0x80000001);
  fill(0x3100, 0x80000002);
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, 0), GsTexClut{});
  EXPECT_EQ(entry32(0), 0u);  // CLD 0
  backend->loadClut(tex0(PSMCT32, PSMCT32, 0, 0, 1), GsTexClut{});
  EXPECT_EQ(entry32(0), 0u);  // not an indexed format
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, 4), GsTexClut{});
  EXPECT_EQ(entry32(0), 0x80000001u);  // CLD 4 with a new CBP loads
  // Changes the palette in memory without moving it. CLD 4 compares addresses only, so the next
  // load is skipped and the old colour remains until CLD 2 forces a load.
  fill(0x3000, 0x80000003);
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, 4), GsTexClut{});
  EXPECT_EQ(entry32(0), 0x80000001u);  // the same CBP again: no load
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, 2), GsTexClut{});
  EXPECT_EQ(entry32(0), 0x80000003u);  // CLD 2 always loads
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, 5, 0x3100), GsTexClut{});
  EXPECT_EQ(entry32(0), 0x80000002u);
  fill(0x3100, 0x80000004);
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, 5, 0x3100), GsTexClut{});
  EXPECT_EQ(entry32(0), 0x80000002u);
  // Forces a load although CBP is unchanged, as CLD 2 did for the other palette.
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, 3, 0x3100), GsTexClut{});
  EXPECT_EQ(entry32(0), 0x80000004u);
  for (uint8_t cld : {6, 7}) {
    fill(0x3100, 0x80000005);
    // These two values load nothing, so the table keeps the colour ending in 4 although memory now
    // holds 5.
    backend->loadClut(tex0(PSMT4, PSMCT32, 0, 0, cld, 0x3100), GsTexClut{});
    EXPECT_EQ(entry32(0), 0x80000004u);
  }
}

TEST_F(ClutTest, HashCoversEveryEntryAndResetClearsTheTable) {
  // Repeats the hash independently: for each 16-bit entry XOR first, then multiply, in index
  // order. The starting value, the multiplier and the order must all agree with clutHash().
  const auto fnv = [](const std::vector<uint16_t>& entries) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint16_t e : entries) h = (h ^ e) * 0x100000001B3ull;
    return h;
  };
  std::vector<uint16_t> expected(512, 0);
  EXPECT_EQ(backend->clutHash(), fnv(expected));
  for (uint32_t i = 0; i < 16; ++i) backend->writePixel(PSMCT32, 0x3000, 1, i & 7, i >> 3, 0xABCD0000u | i);
  backend->loadClut(tex0(PSMT4, PSMCT32, 0, 1, 1), GsTexClut{});
  for (uint32_t i = 0; i < 16; ++i) {
    // A 32-bit entry is stored as two halves, the low one at its index and the high one 256 places
    // further. With CSA 1, entry 0 fills places 16 and 272.
    expected[16 + i] = uint16_t(i);
    expected[16 + i + 256] = 0xABCD;
  }
  EXPECT_EQ(backend->clutHash(), fnv(expected));
  backend->reset();
  EXPECT_EQ(backend->clutHash(), fnv(std::vector<uint16_t>(512, 0)));
}

// ---- clears ----

TEST_F(TransferTest, ClearFillsTheScissorHonouringFbaAndFbmsk) {
  GsDrawContext ctx = defaultContext();
  // Order is x first, x last, y first, y last, all inclusive: columns 2 to 4 of rows 1 and 2.
  ctx.scissor = {2, 4, 1, 2};
  ctx.frame.FBMSK = 0x000000FF;
  ctx.FBA = 1;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) setFrame(x, y, 0x0000005A);
  EXPECT_TRUE(backend->clearFrame(ctx, 0x11223344));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 1 && y <= 2;
      // Inside, the mask keeps the old low byte 5A in place of 44, and FBA sets the top bit,
      // turning 11 into 91.
      EXPECT_EQ(frame(x, y), inside ? 0x9122335Au : 0x5Au) << x << "," << y;
    }
  ctx.scissor = {7, 3, 0, 0};  // SCAX1 below SCAX0: one column
  ctx.frame.FBMSK = 0;
  EXPECT_TRUE(backend->clearFrame(ctx, 0x01020304));
  EXPECT_EQ(frame(7, 0), 0x81020304u);
  EXPECT_EQ(frame(6, 0), 0u);
  EXPECT_EQ(frame(8, 0), 0u);
  ctx.frame.PSM = PSMCT24;
  ctx.scissor = {0, 0, 3, 3};
  setFrame(0, 3, 0xEE000000);
  EXPECT_TRUE(backend->clearFrame(ctx, 0x40AABBCC));
  EXPECT_EQ(frame(0, 3), 0xEEAABBCCu);  // the top byte is not PSMCT24's
}

TEST_F(TransferTest, SixteenBitClearsSetTheAlphaBitFromHalfAlpha) {
  GsDrawContext ctx = defaultContext();
  ctx.frame.PSM = PSMCT16;
  ctx.scissor = {0, 0, 0, 0};
  EXPECT_TRUE(backend->clearFrame(ctx, 0x40F8F808));
  // Each channel keeps its upper five bits: red 08 gives 1, green and blue F8 give 31. Alpha 0x40
  // is the lowest value that sets bit 15, as the 0x3F case below shows.
  EXPECT_EQ(frame(0, 0, 0, 10, PSMCT16), 0x8000u | (31u << 10) | (31u << 5) | 1u);
  EXPECT_TRUE(backend->clearFrame(ctx, 0x3FF8F808));
  EXPECT_EQ(frame(0, 0, 0, 10, PSMCT16), (31u << 10) | (31u << 5) | 1u);
  ctx.frame.FBMSK = 0x001F;  // keeps the raw red field
  setFrame(0, 0, 0x0011, 0, 10, PSMCT16);
  EXPECT_TRUE(backend->clearFrame(ctx, 0x00000000));
  EXPECT_EQ(frame(0, 0, 0, 10, PSMCT16), 0x0011u);
}

TEST_F(TransferTest, ClearRefusesFormatsItCannotFill) {
  GsDrawContext ctx = defaultContext();
  ctx.frame.PSM = PSMZ24;
  EXPECT_FALSE(backend->clearFrame(ctx, 0xFFFFFFFF));
  ctx.frame.PSM = PSMCT32;
  ctx.frame.FBW = 0;
  // A zero buffer width is refused like an unsupported format, and the check below requires that
  // neither refusal wrote anything first.
  EXPECT_FALSE(backend->clearFrame(ctx, 0xFFFFFFFF));
  EXPECT_TRUE(std::all_of(vram.begin(), vram.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
