#pragma once
// GIF packets for the front-end tests, written the way a guest lays them out:
//
//   GifPacket p;
//   p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsSprite));
//   p.tag(2, kGifPacked, {kGifPackedXYZ2}).xyz2(10, 10).xyz2(20, 20);
//   gs.processGifPacket(p.data(), p.size());

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gif_tag.h"
#include "gs_core.h"

namespace gs_test {

// PRIM's value: the type and the flags IIP (bit 3) to FIX (bit 10).
inline uint64_t prim(uint8_t type, uint64_t flags = 0) { return type | flags; }
constexpr uint64_t kIIP = 1 << 3, kTME = 1 << 4, kFGE = 1 << 5, kABE = 1 << 6, kAA1 = 1 << 7, kFST = 1 << 8,
                   kCTXT = 1 << 9, kFIX = 1 << 10;

// XYZ2's A+D value for a position in whole pixels (12.4 fixed point).
inline uint64_t xyz(uint32_t x, uint32_t y, uint32_t z = 0) {
  return uint64_t(x * 16 & 0xFFFF) | (uint64_t(y * 16 & 0xFFFF) << 16) | (uint64_t(z) << 32);
}
inline uint64_t rgbaq(uint8_t r, uint8_t g, uint8_t b, uint8_t a, float q = 1.0f) {
  uint32_t qBits;
  std::memcpy(&qBits, &q, 4);
  return r | (uint64_t(g) << 8) | (uint64_t(b) << 16) | (uint64_t(a) << 24) | (uint64_t(qBits) << 32);
}

class GifPacket {
 public:
  // A tag; prePrim >= 0 sets PRE with that PRIM.
  GifPacket& tag(uint32_t nloop, uint8_t flg, std::initializer_list<uint8_t> regs, bool eop = false,
                 int prePrim = -1) {
    uint64_t hi = 0;
    uint32_t n = 0;
    for (uint8_t r : regs) hi |= uint64_t(r & 0xF) << (4 * n++);
    uint64_t lo = (nloop & 0x7FFF) | (eop ? 0x8000ull : 0) | (uint64_t(flg & 3) << 58) | (uint64_t(n & 0xF) << 60);
    if (prePrim >= 0) lo |= (1ull << 46) | (uint64_t(prePrim & 0x7FF) << 47);
    return qword(lo, hi);
  }
  GifPacket& qword(uint64_t lo, uint64_t hi) {
    dword(lo);
    return dword(hi);
  }
  GifPacket& dword(uint64_t v) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 8);
    std::memcpy(bytes_.data() + at, &v, 8);
    return *this;
  }
  GifPacket& ad(uint8_t reg, uint64_t value) { return qword(value, reg); }
  // PACKED vertex and colour forms.
  GifPacket& xyz2(uint32_t x, uint32_t y, uint32_t z = 0, bool adc = false) {
    return qword(uint64_t(x * 16) | (uint64_t(y * 16) << 32), uint64_t(z) | (adc ? 1ull << 47 : 0));
  }
  GifPacket& rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return qword(r | (uint64_t(g) << 32), b | (uint64_t(a) << 32));
  }
  GifPacket& raw(const std::vector<uint8_t>& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  const uint8_t* data() const { return bytes_.data(); }
  uint32_t size() const { return uint32_t(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// One host-to-local upload the way a guest sends it: four A+D writes of the
// transfer registers, then one IMAGE tag with the data.
inline GifPacket uploadPacket(uint32_t dbp, uint8_t dbw, uint8_t dpsm, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                              const std::vector<uint8_t>& pixels) {
  GifPacket p;
  p.tag(4, kGifPacked, {kGifPackedAD});
  p.ad(kGsBITBLTBUF, (uint64_t(dbp) << 32) | (uint64_t(dbw) << 48) | (uint64_t(dpsm) << 56));
  p.ad(kGsTRXPOS, (uint64_t(x) << 32) | (uint64_t(y) << 48));
  p.ad(kGsTRXREG, w | (uint64_t(h) << 32));
  p.ad(kGsTRXDIR, 0);
  p.tag(uint32_t((pixels.size() + 15) / 16), kGifImage, {}, true);
  p.raw(pixels);
  return p;
}

}  // namespace gs_test
