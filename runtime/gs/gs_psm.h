#pragma once
// Pixel storage format codes of GS local memory, and the few properties of a
// code that more than one unit needs.

#include <cstdint>

enum GsPsm : uint8_t {
  PSMCT32 = 0x00,
  PSMCT24 = 0x01,
  PSMCT16 = 0x02,
  PSMCT16S = 0x0A,
  PSMT8 = 0x13,
  PSMT4 = 0x14,
  PSMT8H = 0x1B,
  PSMT4HL = 0x24,
  PSMT4HH = 0x2C,
  PSMZ32 = 0x30,
  PSMZ24 = 0x31,
  PSMZ16 = 0x32,
  PSMZ16S = 0x3A,
};

constexpr bool isFrameColourPsm(uint32_t psm) {
  return psm == PSMCT32 || psm == PSMCT24 || psm == PSMCT16 || psm == PSMCT16S;
}

constexpr bool isDepthPsm(uint32_t psm) {
  return psm == PSMZ32 || psm == PSMZ24 || psm == PSMZ16 || psm == PSMZ16S;
}

constexpr bool isSixteenBitColourPsm(uint32_t psm) { return psm == PSMCT16 || psm == PSMCT16S; }

constexpr bool isFourBitIndexPsm(uint32_t psm) { return psm == PSMT4 || psm == PSMT4HL || psm == PSMT4HH; }

constexpr bool isEightBitIndexPsm(uint32_t psm) { return psm == PSMT8 || psm == PSMT8H; }

constexpr bool isIndexedPsm(uint32_t psm) { return isFourBitIndexPsm(psm) || isEightBitIndexPsm(psm); }

// Bits per texel as the sampler and the texture cache count them: 16 for the
// 16-bit colour and depth formats, 8 and 4 for the indexed ones, 32 otherwise.
constexpr uint32_t bitsPerPixel(uint32_t psm) {
  switch (psm) {
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: return 16;
    case PSMT8: case PSMT8H: return 8;
    case PSMT4: case PSMT4HL: case PSMT4HH: return 4;
    default: return 32;
  }
}
