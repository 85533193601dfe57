/*
 * Most draws first toss a percentage and then either pick from a table of edge values or cut down
 * a raw 64-bit draw, so such a value costs two steps of the engine. The narrow draws feed
 * doubleword, and both feed the lanes of quadword. All draws share one engine, so adding a table
 * entry or an extra draw changes what an existing seed yields.
 */
#include "eefuzz/random_source.h"

namespace eefuzz {
namespace {

const std::vector<uint32_t> kWords = {
    0u,          1u,          2u,          0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u,
    0x7FFFFFFEu, 0x0000FFFFu, 0xFFFF0000u, 0x00008000u, 0xFFFF8000u, 0x00007FFFu, 0x000000FFu, 0x00000080u,
    31u,         32u,         63u,         0x7FFF8000u, 0x80007FFFu, 0x00010000u, 0xFF00FF00u, 0x00FF00FFu,
};
const std::vector<uint16_t> kHalves = {0, 1, 2, 0xFFFF, 0xFFFE, 0x7FFF, 0x8000, 0x8001, 0x00FF, 0xFF00, 0x7F, 0x80, 15, 16};
const std::vector<uint8_t> kBytes = {0, 1, 0xFF, 0xFE, 0x7F, 0x80, 0x81, 0x0F, 0xF0};
const std::vector<int32_t> kImmediates = {0, 1, -1, 2, -2, 0x7FFF, -0x8000, 0x7FFE, -0x7FFF, 8, 15, 16, 31, 32, 0x100};
const std::vector<uint32_t> kUnsignedImmediates = {0, 1, 0xFFFF, 0x8000, 0x7FFF, 0xFF, 0xFF00, 0x00F0, 2};
const std::vector<uint32_t> kShifts = {0, 1, 2, 7, 8, 15, 16, 17, 24, 30, 31};

}  // namespace

uint32_t RandomSource::word() { return chance(50) ? pick(kWords) : static_cast<uint32_t>(next()); }
uint16_t RandomSource::half() { return chance(50) ? pick(kHalves) : static_cast<uint16_t>(next()); }
uint8_t RandomSource::byte() { return chance(50) ? pick(kBytes) : static_cast<uint8_t>(next()); }

uint64_t RandomSource::doubleword() {
  switch (below(4)) {
    case 0:
    // Two of the four choices land here, so half of the values are sign-extended words: 0x80000000
    // becomes 0xFFFFFFFF80000000.
    case 1: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word())));
    case 2: return (static_cast<uint64_t>(word()) << 32) | word();
    default: return next();
  }
}

void RandomSource::quadword(uint64_t& low, uint64_t& high) {
  uint8_t b[16];
  switch (below(6)) {
    case 0:  // doubleword lanes
      low = doubleword();
      high = doubleword();
      return;
    case 1:  // word lanes
      for (int i = 0; i < 4; ++i) {
        const uint32_t w = word();
        // Lanes go into b lowest byte first: 0x11223344 in lane 0 gives b[0] = 0x44 and b[3] =
        // 0x11.
        for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<uint8_t>(w >> (8 * k));
      }
      break;
    case 2:  // halfword lanes
      for (int i = 0; i < 8; ++i) {
        const uint16_t h = half();
        b[2 * i] = static_cast<uint8_t>(h);
        b[2 * i + 1] = static_cast<uint8_t>(h >> 8);
      }
      break;
    case 3:  // byte lanes
      for (uint8_t& x : b) x = byte();
      break;
    case 4:  // a MIPS value with a random upper half
      low = doubleword();
      high = next();
      return;
    default:
      low = next();
      high = next();
      return;
  }
  // Only the cases that filled b reach this point; the others have returned. Going from k = 7 down
  // leaves b[0] in the lowest byte of low and b[8] in the lowest byte of high.
  low = high = 0;
  for (int k = 7; k >= 0; --k) {
    low = (low << 8) | b[k];
    high = (high << 8) | b[8 + k];
  }
}

// The int16_t cast keeps 16 bits and sign-extends them, so a raw 0xFFFF becomes -1.
int32_t RandomSource::simm16() { return chance(50) ? pick(kImmediates) : static_cast<int16_t>(next()); }
uint32_t RandomSource::uimm16() { return chance(50) ? pick(kUnsignedImmediates) : static_cast<uint32_t>(next() & 0xFFFF); }
uint32_t RandomSource::shiftAmount() { return chance(50) ? pick(kShifts) : below(32); }

}  // namespace eefuzz
