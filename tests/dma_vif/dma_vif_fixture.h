// Builders for VIF command streams and DMA chains, and a memory with a GIF
// sink that records what reaches the GIF.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ps2_memory.h"

namespace dma_vif_test {

using Bytes = std::vector<uint8_t>;

// VIF command words.
namespace vif {
constexpr uint32_t nop() { return 0; }
constexpr uint32_t stcycl(uint32_t cl, uint32_t wl) { return 0x01000000u | (wl << 8) | cl; }
constexpr uint32_t offset(uint32_t v) { return 0x02000000u | v; }
constexpr uint32_t base(uint32_t v) { return 0x03000000u | v; }
constexpr uint32_t itop(uint32_t v) { return 0x04000000u | v; }
constexpr uint32_t stmod(uint32_t m) { return 0x05000000u | m; }
constexpr uint32_t mskpath3(bool masked) { return 0x06000000u | (masked ? 0x8000u : 0u); }
constexpr uint32_t mark(uint32_t v) { return 0x07000000u | v; }
constexpr uint32_t mscal(uint32_t doubleword) { return 0x14000000u | doubleword; }
constexpr uint32_t mscnt() { return 0x17000000u; }
constexpr uint32_t stmask() { return 0x20000000u; }
constexpr uint32_t strow() { return 0x30000000u; }
constexpr uint32_t stcol() { return 0x31000000u; }
constexpr uint32_t mpg(uint32_t num, uint32_t doubleword) { return 0x4A000000u | (num << 16) | doubleword; }
constexpr uint32_t direct(uint32_t qwords) { return 0x50000000u | qwords; }
constexpr uint32_t directHL(uint32_t qwords) { return 0x51000000u | qwords; }
struct UnpackFlags {
  bool masked = false;
  bool usn = false;
  bool flg = false;
};
constexpr uint32_t unpack(uint32_t vn, uint32_t vl, uint32_t num, uint32_t addr, UnpackFlags f = {}) {
  return ((0x60u | (f.masked ? 0x10u : 0u) | (vn << 2) | vl) << 24) | ((num & 0xFFu) << 16) |
         (f.flg ? 0x8000u : 0u) | (f.usn ? 0x4000u : 0u) | (addr & 0x3FFu);
}
}  // namespace vif

// A byte stream built word by word.
struct Stream {
  Bytes bytes;
  Stream& word(uint32_t w) {
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    std::memcpy(bytes.data() + at, &w, 4);
    return *this;
  }
  Stream& words(std::initializer_list<uint32_t> ws) {
    for (uint32_t w : ws) word(w);
    return *this;
  }
  Stream& floats(std::initializer_list<float> fs) {
    for (float f : fs) {
      uint32_t w;
      std::memcpy(&w, &f, 4);
      word(w);
    }
    return *this;
  }
  Stream& raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  Stream& raw(const Bytes& b) { return raw(b.data(), b.size()); }
  // NOP words up to the next quadword.
  Stream& alignQword() {
    while (bytes.size() % 16) word(0);
    return *this;
  }
  uint32_t size() const { return uint32_t(bytes.size()); }
  const uint8_t* data() const { return bytes.data(); }
};

// A GIF tag's low 64 bits (NLOOP, EOP, FLG, NREG) and a packet built on it.
inline uint64_t gifTag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg) {
  return uint64_t(nloop & 0x7FFFu) | (eop ? 0x8000ull : 0) | (uint64_t(flg & 3u) << 58) |
         (uint64_t(nreg & 0xFu) << 60);
}
inline Bytes gifPacket(uint64_t tagLow, uint32_t dataQwords, uint8_t fill) {
  Bytes b(16 + size_t(dataQwords) * 16, fill);
  std::memcpy(b.data(), &tagLow, 8);
  std::memset(b.data() + 8, 0, 8);
  return b;
}

inline uint32_t word32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// A DMA tag quadword in guest memory.
inline void putTag(PS2Memory& mem, uint32_t offset, uint32_t id, uint32_t qwc, uint32_t addr = 0, bool irq = false,
                   uint32_t w2 = 0, uint32_t w3 = 0, uint32_t upperExtra = 0) {
  uint8_t* m = mem.rdram() + offset;
  const uint32_t lo = (qwc & 0xFFFFu) | (upperExtra & 0x0FFF0000u) | (id << 28) | (irq ? 0x80000000u : 0u);
  std::memcpy(m, &lo, 4);
  std::memcpy(m + 4, &addr, 4);
  std::memcpy(m + 8, &w2, 4);
  std::memcpy(m + 12, &w3, 4);
}

// Quadwords filled with one marker byte each.
inline void putMarkedQwords(uint8_t* at, uint32_t qwords, uint8_t firstMarker) {
  for (uint32_t i = 0; i < qwords; ++i) std::memset(at + 16 * i, firstMarker + i, 16);
}
inline std::vector<uint8_t> markersOf(const Bytes& gathered) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 16 <= gathered.size(); i += 16) out.push_back(gathered[i]);
  return out;
}

// Records every packet the GIF path hands to its sink.
struct GifRecorder {
  std::vector<Bytes> packets;
  void attach(PS2Memory& mem) {
    mem.gifSink = [this](const uint8_t* d, uint32_t n) { packets.emplace_back(d, d + n); };
  }
};

}  // namespace dma_vif_test
