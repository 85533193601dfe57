#pragma once
// GS local memory: 4 MiB whose pixels are arranged in pages, blocks and
// columns of each pixel storage format. Every access goes through one swizzle
// table lookup; the tables are built once per process.
//
// Arguments common to every pixel function: the local-memory base, the block
// pointer bp (256-byte blocks), the buffer width bw (units of 64 pixels) and
// the pixel position; all four are used as 16-bit unsigned numbers. Byte
// addresses wrap at 4 MiB.

#include <cstdint>

constexpr uint32_t kGsLocalMemorySize = 0x400000;
constexpr uint32_t kGsLocalMemoryMask = kGsLocalMemorySize - 1;
constexpr uint32_t kGsPageBytes = 8192;
constexpr uint32_t kGsBlockBytes = 256;

using GsPixelReadFn = uint32_t (*)(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
using GsPixelWriteFn = void (*)(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);

// Fills the eight swizzle tables; running it again rewrites the same values.
void buildSwizzleTables();
// Builds the tables the first time it is called in the process; safe to call
// from several threads at once.
void ensureSwizzleTables();

uint32_t readPixel32(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel24(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel16(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel16S(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel8(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel4(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel8H(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel4HL(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel4HH(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel32Z(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel24Z(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel16Z(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);
uint32_t readPixel16SZ(const uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y);

void writePixel32(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel24(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel16(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel16S(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel8(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel4(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel8H(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel4HL(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel4HH(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel32Z(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel24Z(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel16Z(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);
void writePixel16SZ(uint8_t* vram, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value);

// Read selected by the low six bits of psm; 0 for a code without a format.
uint32_t readPixelByPsm(const uint8_t* vram, uint32_t psm, uint32_t bp, uint32_t bw, int32_t x, int32_t y);

// Read and write function of a PSM code (low six bits), or null for a code
// without a format.
GsPixelReadFn pixelReadFunction(uint32_t psm);
GsPixelWriteFn pixelWriteFunction(uint32_t psm);

// Where a format keeps its pixels, as the span kernels compute it for several
// pixels at once. For pixel (x, y) of a buffer at block pointer bp with width
// bw (all four as 16-bit unsigned numbers):
//   page = (y >> rowShift) * (bw >> widthShift) + (bp >> 5) + (x >> columnShift)
//   unit = (page << pageUnitShift) + table[bp & 31][y & rows - 1][x & columns - 1]
//   byte = ((unit << unitShiftLeft) >> unitShiftRight) & kGsLocalMemoryMask
// with rows = 1 << rowShift and columns = 1 << columnShift. A unit is the
// format's pixel (a word, a half-word, a byte) or, for 4-bit formats, a nibble:
// its low bit tells the high nibble. The 8-bit-high and 4-bit-high formats
// live in the top byte of the word the 32-bit layout gives.
struct GsSwizzleLayout {
  const uint16_t* table = nullptr;  // [32][rows][columns]
  uint8_t rowShift = 0, columnShift = 0, widthShift = 0;
  uint8_t pageUnitShift = 0, unitShiftLeft = 0, unitShiftRight = 0;
};
// The layout of a PSM code (low six bits); a null table for a code without a
// format. The swizzle tables must have been built.
GsSwizzleLayout swizzleLayout(uint32_t psm);

// Tables of 64 entries indexed by PSM & 0x3F; codes without a format read 0
// and write nothing.
struct GsPixelFunctionTables {
  GsPixelReadFn read[64];
  GsPixelWriteFn write[64];
};
void fillPixelFunctionTables(GsPixelFunctionTables& tables);
