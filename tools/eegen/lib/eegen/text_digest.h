// A 64-bit digest of generated text, taken a word at a time: the generator
// digests its whole output (hundreds of MiB for a game) to merge identical
// functions and to name each unit's contents in its build group. Equal
// digests are not trusted as equal texts where that matters (merging
// compares the texts).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace eegen {

inline uint64_t textDigest(std::string_view text, uint64_t seed = 0x9E3779B97F4A7C15ull) {
  constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
  uint64_t h = seed ^ (text.size() * 0xC4CEB9FE1A85EC53ull);
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

}  // namespace eegen
