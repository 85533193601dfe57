// The fuzzer's one source of randomness: a seeded 64-bit generator with the
// draws the program and context writers need, biased toward the values where
// integer and lane arithmetic goes wrong (zero, one, all ones, the signed
// limits of every lane width, sign-extension edges). Its own bounded draws
// keep a seed's programs identical on every host.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace eefuzz {

class RandomSource {
 public:
  explicit RandomSource(uint64_t seed) : engine_(seed) {}

  uint64_t next() { return engine_(); }
  // 0 .. n-1 (n > 0).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[below(static_cast<uint32_t>(v.size()))]; }
  template <typename T>
  void shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(static_cast<uint32_t>(i))]);
  }

  // A word: a boundary value half of the time, else random.
  uint32_t word();
  // A halfword or byte, likewise.
  uint16_t half();
  uint8_t byte();
  // A 64-bit register value: often a sign-extended word (what 32-bit code
  // leaves), sometimes a word with a foreign upper half, sometimes random.
  uint64_t doubleword();
  // 128 bits built lane by lane in one of several patterns.
  void quadword(uint64_t& low, uint64_t& high);

  int32_t simm16();
  uint32_t uimm16();
  uint32_t shiftAmount();  // 0 .. 31

 private:
  std::mt19937_64 engine_;
};

}  // namespace eefuzz
