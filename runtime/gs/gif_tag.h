#pragma once
// The 128-bit GIF tag that opens every tag sequence of a GIF packet: how many
// loops of data follow, in which format, and which registers they write.

#include <cstdint>
#include <cstring>

enum GifTagFormat : uint8_t {
  kGifPacked = 0,
  kGifReglist = 1,
  kGifImage = 2,  // 3 is taken as IMAGE too
};

struct GifTag {
  uint32_t NLOOP = 0;  // 15 bits
  uint8_t EOP = 0;
  uint8_t PRE = 0;
  uint16_t PRIM = 0;   // 11 bits, written to PRIM before the data when PRE is set
  uint8_t FLG = 0;     // 2 bits
  uint8_t NREG = 0;    // 4 bits as stored; 0 means 16
  uint64_t REGS = 0;   // sixteen 4-bit register descriptors

  // Sixteen bytes, little-endian.
  static GifTag decode(const uint8_t* bytes) {
    uint64_t lo, hi;
    std::memcpy(&lo, bytes, 8);
    std::memcpy(&hi, bytes + 8, 8);
    GifTag t;
    t.NLOOP = uint32_t(lo & 0x7FFF);
    t.EOP = uint8_t((lo >> 15) & 1);
    t.PRE = uint8_t((lo >> 46) & 1);
    t.PRIM = uint16_t((lo >> 47) & 0x7FF);
    t.FLG = uint8_t((lo >> 58) & 3);
    t.NREG = uint8_t((lo >> 60) & 0xF);
    t.REGS = hi;
    return t;
  }

  uint32_t registerCount() const { return NREG == 0 ? 16u : NREG; }
  uint8_t descriptor(uint32_t k) const { return uint8_t((REGS >> (4 * k)) & 0xF); }
  bool isImage() const { return FLG >= kGifImage; }
};
