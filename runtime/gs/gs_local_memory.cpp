/*
 * Maps pixel coordinates to places in GS local memory and reads or writes single pixels there in
 * the colour, indexed and depth formats. Tables built once hold the position of each pixel within
 * a page for each of the 32 block offsets a base can have; an address is then the page number
 * times the page size plus one table entry. The pixel functions differ in the table they use and
 * the bits they keep, and the lookups further down choose among them by PSM. The tables must be
 * built with ensureSwizzleTables before the first pixel access, because the pixel functions do not
 * check.
 */
#include "gs_local_memory.h"

#include <cstring>
#include <mutex>

#include "gs_psm.h"

namespace {

// Offsets from the start of the page that bp lies in, in the format's own
// unit, indexed by [bp mod 32][y mod page height][x mod page width].
struct SwizzleTables {
  // Entries may point past the page: block 31 with bp mod 32 = 31 reaches unit 62 * 64 + 63 = 4031
  // of a 2048-word page. The largest, in index4, is 62 * 512 + 511 = 32255, which still fits 16
  // bits.
  uint16_t colour32[32][32][64];
  uint16_t depth32[32][32][64];
  uint16_t colour16[32][64][64];
  uint16_t colour16S[32][64][64];
  uint16_t depth16[32][64][64];
  uint16_t depth16S[32][64][64];
  uint16_t index8[32][64][128];
  uint16_t index4[32][128][128];
};

// All zero until built, when every pixel of a page would land on the page's first unit.
SwizzleTables gTables;
std::once_flag gTablesOnce;

// Block numbers within a page, row-major by block position.
constexpr uint8_t kBlocksColour32[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21}, {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29}, {10, 11, 14, 15, 26, 27, 30, 31}};
constexpr uint8_t kBlocksDepth32[4][8] = {
    {24, 25, 28, 29, 8, 9, 12, 13}, {26, 27, 30, 31, 10, 11, 14, 15},
    {16, 17, 20, 21, 0, 1, 4, 5}, {18, 19, 22, 23, 2, 3, 6, 7}};
constexpr uint8_t kBlocksColour16[8][4] = {
    {0, 2, 8, 10}, {1, 3, 9, 11}, {4, 6, 12, 14}, {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};
constexpr uint8_t kBlocksColour16S[8][4] = {
    {0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26}, {9, 11, 25, 27},
    {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};
constexpr uint8_t kBlocksDepth16[8][4] = {
    {24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22}, {29, 31, 21, 23},
    {8, 10, 0, 2}, {9, 11, 1, 3}, {12, 14, 4, 6}, {13, 15, 5, 7}};
constexpr uint8_t kBlocksDepth16S[8][4] = {
    {24, 26, 8, 10}, {25, 27, 9, 11}, {16, 18, 0, 2}, {17, 19, 1, 3},
    {28, 30, 12, 14}, {29, 31, 13, 15}, {20, 22, 4, 6}, {21, 23, 5, 7}};

// Word offset within an 8 x 8 block. A column is two rows of 16 words, filled in 2 x 2 groups: x
// 5, y 3 gives 16 + 8 + 2 + 1 = 27.
uint32_t columnOffset32(uint32_t x, uint32_t y) {
  return (y / 2) * 16 + (x / 2) * 4 + (y % 2) * 2 + (x % 2);
}

// Halfword offset within a 16 x 8 block: the left eight pixels take the low halves of the words
// and the right eight the high halves, so x 0 and x 8 of a row share a word.
uint32_t columnOffset16(uint32_t x, uint32_t y) { return 2 * columnOffset32(x % 8, y) + x / 8; }

// The 8-bit and 4-bit blocks are four columns of four rows; alternate row
// pairs swap the two halves of each column's words.
void indexedColumn(uint32_t x, uint32_t y, uint32_t& column, uint32_t& word, uint32_t& part) {
  const uint32_t c = y / 4;
  const uint32_t r = y % 4;
  uint32_t xs = x % 8;
  // The swap applies to rows 2 and 3 of even columns and rows 0 and 1 of odd ones; flipping bit 2
  // of x exchanges the left and right four pixels.
  if (((r / 2) ^ (c % 2)) == 1) xs ^= 4;
  column = c;
  word = (xs / 2) * 4 + (r % 2) * 2 + (xs % 2);
  // Selects the piece within the word: 0 to 3 for the 16 pixels of an 8-bit row, 0 to 7 for the 32
  // of a 4-bit row.
  part = (r / 2) + 2 * (x / 8);
}

uint32_t columnOffset8(uint32_t x, uint32_t y) {
  uint32_t c, w, p;
  indexedColumn(x, y, c, w, p);
  // A column is 16 words, or 64 bytes. For x 9, y 6 the column is 1, the word 1 and the part 3,
  // giving 64 + 4 + 3 = 71.
  return c * 64 + w * 4 + p;
}

uint32_t columnOffset4(uint32_t x, uint32_t y) {
  uint32_t c, w, p;
  indexedColumn(x, y, c, w, p);
  // The same column counted in nibbles: 16 words of 8.
  return c * 128 + w * 8 + p;
}

// Fills one format's table for each bp mod 32. The sizes are template arguments so that the block
// map's shape is checked at compile time; unitsPerBlock and column must use the same unit, the one
// the address functions multiply by.
template <int PageH, int PageW, int BlockH, int BlockW, int BlockCols>
void fillTable(uint16_t (&table)[32][PageH][PageW], const uint8_t (&blocks)[PageH / BlockH][BlockCols],
               uint32_t unitsPerBlock, uint32_t (*column)(uint32_t, uint32_t)) {
  static_assert(PageW / BlockW == BlockCols);
  for (uint32_t bp = 0; bp < 32; ++bp) {
    for (uint32_t y = 0; y < uint32_t(PageH); ++y) {
      for (uint32_t x = 0; x < uint32_t(PageW); ++x) {
        const uint32_t block = blocks[y / BlockH][x / BlockW];
        // The sum is not wrapped at 32 blocks: with bp 1, block 31 becomes 32 and starts at unit
        // 2048 of a 32-bit page, the first word of the next one. That is how a base in the middle
        // of a page runs on into its neighbour.
        table[bp][y][x] = uint16_t((block + bp) * unitsPerBlock + column(x % BlockW, y % BlockH));
      }
    }
  }
}

// Byte address of a 32-bit-unit pixel (colour or depth table).
inline uint32_t address32(const uint16_t (&table)[32][32][64], uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  // Coordinates are taken modulo 65536, so -1 becomes 65535 and the table indices below stay in
  // range.
  const uint32_t ux = uint16_t(x), uy = uint16_t(y);
  bp &= 0xFFFF;
  bw &= 0xFFFF;
  // bw counts 64-pixel units, which here is also pages per row. With bp 69, bw 10, x 70 and y 40
  // the page is 10 + 2 + 1 = 13, and the table is entered with bp 5, y 8 and x 6.
  const uint32_t page = (uy >> 5) * bw + (bp >> 5) + (ux >> 6);
  // The mask wraps addresses beyond the end of local memory back to its start.
  return ((page * 2048u + table[bp & 31][uy & 31][ux & 63]) * 4u) & kGsLocalMemoryMask;
}

inline uint32_t address16(const uint16_t (&table)[32][64][64], uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  const uint32_t ux = uint16_t(x), uy = uint16_t(y);
  bp &= 0xFFFF;
  bw &= 0xFFFF;
  // A 16-bit page is 64 rows high and holds 4096 halfwords, hence the shift by 6 and the scale
  // below.
  const uint32_t page = (uy >> 6) * bw + (bp >> 5) + (ux >> 6);
  return ((page * 4096u + table[bp & 31][uy & 63][ux & 63]) * 2u) & kGsLocalMemoryMask;
}

inline uint32_t address8(uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  const uint32_t ux = uint16_t(x), uy = uint16_t(y);
  bp &= 0xFFFF;
  bw &= 0xFFFF;
  // Pages are 128 pixels wide here while bw still counts 64, so it is halved. An odd bw rounds
  // down, and bw 1 puts all page rows on the same pages.
  const uint32_t page = (uy >> 6) * (bw / 2) + (bp >> 5) + (ux >> 7);
  return (page * kGsPageBytes + gTables.index8[bp & 31][uy & 63][ux & 127]) & kGsLocalMemoryMask;
}

// Byte address of a 4-bit pixel; odd tells whether it is the byte's high nibble.
inline uint32_t address4(uint32_t bp, uint32_t bw, int32_t x, int32_t y, bool& odd) {
  const uint32_t ux = uint16_t(x), uy = uint16_t(y);
  bp &= 0xFFFF;
  bw &= 0xFFFF;
  const uint32_t page = (uy >> 7) * (bw / 2) + (bp >> 5) + (ux >> 7);
  const uint32_t nibble = gTables.index4[bp & 31][uy & 127][ux & 127];
  odd = (nibble & 1) != 0;
  // The table counts nibbles: entry 71 is byte 35 with odd set.
  return (page * kGsPageBytes + (nibble >> 1)) & kGsLocalMemoryMask;
}

// These helpers go through memcpy, which lets vram be a plain byte array without alignment or
// aliasing trouble. Values are in host byte order, and the functions that take byte 3 as a word's
// top byte need that order to be little-endian.
inline uint32_t load32(const uint8_t* vram, uint32_t a) {
  uint32_t v;
  std::memcpy(&v, vram + a, 4);
  return v;
}
inline void store32(uint8_t* vram, uint32_t a, uint32_t v) { std::memcpy(vram + a, &v, 4); }
inline uint32_t load16(const uint8_t* vram, uint32_t a) {
  uint16_t v;
  std::memcpy(&v, vram + a, 2);
  return v;
}
inline void store16(uint8_t* vram, uint32_t a, uint32_t v) {
  const uint16_t h = uint16_t(v);
  std::memcpy(vram + a, &h, 2);
}

}  // namespace

// The units per block are words, halfwords, bytes and nibbles in turn, and come to 256 bytes in
// each case. The 8-bit format shares the block map of 32-bit colour and the 4-bit format that of
// 16-bit colour, since their pages divide into the same grid of blocks.
void buildSwizzleTables() {
  fillTable<32, 64, 8, 8, 8>(gTables.colour32, kBlocksColour32, 64, columnOffset32);
  fillTable<32, 64, 8, 8, 8>(gTables.depth32, kBlocksDepth32, 64, columnOffset32);
  fillTable<64, 64, 8, 16, 4>(gTables.colour16, kBlocksColour16, 128, columnOffset16);
  fillTable<64, 64, 8, 16, 4>(gTables.colour16S, kBlocksColour16S, 128, columnOffset16);
  fillTable<64, 64, 8, 16, 4>(gTables.depth16, kBlocksDepth16, 128, columnOffset16);
  fillTable<64, 64, 8, 16, 4>(gTables.depth16S, kBlocksDepth16S, 128, columnOffset16);
  fillTable<64, 128, 16, 16, 8>(gTables.index8, kBlocksColour32, 256, columnOffset8);
  fillTable<128, 128, 16, 32, 4>(gTables.index4, kBlocksColour16, 512, columnOffset4);
}

// Can be called from several threads: one builds the tables and the others wait until they are
// complete. Later calls cost little.
void ensureSwizzleTables() { std::call_once(gTablesOnce, buildSwizzleTables); }

uint32_t readPixel32(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return load32(vram, address32(gTables.colour32, bp, bw, x, y));
}
uint32_t readPixel24(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  // 24-bit pixels lie in the same words as 32-bit ones, so only the top byte has to be dropped.
  return readPixel32(vram, bp, bw, x, y) & 0xFFFFFF;
}
uint32_t readPixel16(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return load16(vram, address16(gTables.colour16, bp, bw, x, y));
}
uint32_t readPixel16S(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return load16(vram, address16(gTables.colour16S, bp, bw, x, y));
}
uint32_t readPixel8(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return vram[address8(bp, bw, x, y)];
}
uint32_t readPixel4(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  bool odd;
  const uint32_t a = address4(bp, bw, x, y, odd);
  return odd ? (vram[a] >> 4) : (vram[a] & 0xF);
}
uint32_t readPixel8H(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  // The 8H format is the top byte of a 32-bit colour word, so its pixels use the colour address
  // plus 3. The two formats below split that same byte into its low and high nibble.
  return vram[address32(gTables.colour32, bp, bw, x, y) + 3];
}
uint32_t readPixel4HL(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return vram[address32(gTables.colour32, bp, bw, x, y) + 3] & 0xF;
}
uint32_t readPixel4HH(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return vram[address32(gTables.colour32, bp, bw, x, y) + 3] >> 4;
}
uint32_t readPixel32Z(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return load32(vram, address32(gTables.depth32, bp, bw, x, y));
}
uint32_t readPixel24Z(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  // Depth formats differ from colour ones in the table alone, so reading a depth buffer with a
  // colour function returns pixels from the wrong places.
  return readPixel32Z(vram, bp, bw, x, y) & 0xFFFFFF;
}
uint32_t readPixel16Z(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return load16(vram, address16(gTables.depth16, bp, bw, x, y));
}
uint32_t readPixel16SZ(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  return load16(vram, address16(gTables.depth16S, bp, bw, x, y));
}

void writePixel32(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  store32(vram, address32(gTables.colour32, bp, bw, x, y), value);
}
void writePixel24(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  const uint32_t a = address32(gTables.colour32, bp, bw, x, y);
  // The top byte is read back and kept because a 24-bit image can share its words with 8H, 4HL or
  // 4HH pixels.
  store32(vram, a, (load32(vram, a) & 0xFF000000u) | (value & 0xFFFFFF));
}
void writePixel16(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  store16(vram, address16(gTables.colour16, bp, bw, x, y), value);
}
void writePixel16S(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  store16(vram, address16(gTables.colour16S, bp, bw, x, y), value);
}
void writePixel8(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  vram[address8(bp, bw, x, y)] = uint8_t(value);
}
void writePixel4(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  bool odd;
  const uint32_t a = address4(bp, bw, x, y, odd);
  // Two pixels share the byte, so the neighbour's nibble is read and put back. This is not atomic:
  // two threads writing such neighbours could lose one of the writes.
  vram[a] = odd ? uint8_t((vram[a] & 0x0F) | ((value & 0xF) << 4)) : uint8_t((vram[a] & 0xF0) | (value & 0xF));
}
void writePixel8H(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  vram[address32(gTables.colour32, bp, bw, x, y) + 3] = uint8_t(value);
}
void writePixel4HL(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  uint8_t& top = vram[address32(gTables.colour32, bp, bw, x, y) + 3];
  // Changes the low nibble of the top byte; the 4HH pixel above it and the 24 bits below stay as
  // they are.
  top = uint8_t((top & 0xF0) | (value & 0xF));
}
void writePixel4HH(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  uint8_t& top = vram[address32(gTables.colour32, bp, bw, x, y) + 3];
  top = uint8_t((top & 0x0F) | ((value & 0xF) << 4));
}
void writePixel32Z(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  store32(vram, address32(gTables.depth32, bp, bw, x, y), value);
}
void writePixel24Z(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  const uint32_t a = address32(gTables.depth32, bp, bw, x, y);
  // Keeps the top byte of the depth word, as the 24-bit colour write does.
  store32(vram, a, (load32(vram, a) & 0xFF000000u) | (value & 0xFFFFFF));
}
void writePixel16Z(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  store16(vram, address16(gTables.depth16, bp, bw, x, y), value);
}
void writePixel16SZ(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
  store16(vram, address16(gTables.depth16S, bp, bw, x, y), value);
}

// Only the low six bits of psm count. An unknown format gives null, which the caller must check
// for; the filled function tables avoid that check.
GsPixelReadFn pixelReadFunction(uint32_t psm) {
  switch (psm & 0x3F) {
    case PSMCT32: return readPixel32;
    case PSMCT24: return readPixel24;
    case PSMCT16: return readPixel16;
    case PSMCT16S: return readPixel16S;
    case PSMT8: return readPixel8;
    case PSMT4: return readPixel4;
    case PSMT8H: return readPixel8H;
    case PSMT4HL: return readPixel4HL;
    case PSMT4HH: return readPixel4HH;
    case PSMZ32: return readPixel32Z;
    case PSMZ24: return readPixel24Z;
    case PSMZ16: return readPixel16Z;
    case PSMZ16S: return readPixel16SZ;
    default: return nullptr;
  }
}

// Handles the same formats as pixelReadFunction; a format added to one belongs in the other and in
// swizzleLayout.
GsPixelWriteFn pixelWriteFunction(uint32_t psm) {
  switch (psm & 0x3F) {
    case PSMCT32: return writePixel32;
    case PSMCT24: return writePixel24;
    case PSMCT16: return writePixel16;
    case PSMCT16S: return writePixel16S;
    case PSMT8: return writePixel8;
    case PSMT4: return writePixel4;
    case PSMT8H: return writePixel8H;
    case PSMT4HL: return writePixel4HL;
    case PSMT4HH: return writePixel4HH;
    case PSMZ32: return writePixel32Z;
    case PSMZ24: return writePixel24Z;
    case PSMZ16: return writePixel16Z;
    case PSMZ16S: return writePixel16SZ;
    default: return nullptr;
  }
}

// Gives the address functions' constants as data, for code that computes addresses itself. The
// table pointer refers to gTables, so it stays valid, but the entries mean something only once the
// tables are built.
GsSwizzleLayout swizzleLayout(uint32_t psm) {
  const auto layout = [](const auto& table, uint8_t rowShift, uint8_t columnShift, uint8_t widthShift,
                         uint8_t pageUnitShift, uint8_t left, uint8_t right) {
    return GsSwizzleLayout{&table[0][0][0], rowShift, columnShift, widthShift, pageUnitShift, left, right};
  };
  switch (psm & 0x3F) {
    // These five share one layout, which does not tell them apart: for the 8H, 4HL and 4HH formats
    // the caller still has to pick the top byte, or a nibble of it, from the word. The numbers
    // stand for 32 rows, 64 columns, 2048 words a page and a shift by 2 from words to bytes.
    case PSMCT32: case PSMCT24: case PSMT8H: case PSMT4HL: case PSMT4HH:
      return layout(gTables.colour32, 5, 6, 0, 11, 2, 0);
    case PSMZ32: case PSMZ24: return layout(gTables.depth32, 5, 6, 0, 11, 2, 0);
    case PSMCT16: return layout(gTables.colour16, 6, 6, 0, 12, 1, 0);
    case PSMCT16S: return layout(gTables.colour16S, 6, 6, 0, 12, 1, 0);
    case PSMZ16: return layout(gTables.depth16, 6, 6, 0, 12, 1, 0);
    case PSMZ16S: return layout(gTables.depth16S, 6, 6, 0, 12, 1, 0);
    case PSMT8: return layout(gTables.index8, 6, 7, 1, 13, 0, 0);
    // The 4-bit page has 128 rows, 128 columns and 16384 nibbles; bw is halved, and the shift
    // right by 1 turns nibbles into bytes, as in address4.
    case PSMT4: return layout(gTables.index4, 7, 7, 1, 14, 0, 1);
    default: return GsSwizzleLayout{};
  }
}

uint32_t readPixelByPsm(const uint8_t* vram, uint32_t psm, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  const GsPixelReadFn read = pixelReadFunction(psm);
  // An unknown format reads as 0 instead of failing.
  return read ? read(vram, bp, bw, x, y) : 0;
}

namespace {
uint32_t readNothing(const uint8_t*, uint32_t, uint32_t, int32_t, int32_t) { return 0; }
void writeNothing(uint8_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t) {}
}  // namespace

// Fills all 64 slots, with do-nothing functions for unknown formats, so a caller can index by the
// low six bits of a PSM and call the result without a null test.
void fillPixelFunctionTables(GsPixelFunctionTables& tables) {
  for (uint32_t psm = 0; psm < 64; ++psm) {
    const GsPixelReadFn read = pixelReadFunction(psm);
    const GsPixelWriteFn write = pixelWriteFunction(psm);
    tables.read[psm] = read ? read : readNothing;
    tables.write[psm] = write ? write : writeNothing;
  }
}
