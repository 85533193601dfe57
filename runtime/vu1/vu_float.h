#pragma once
// Float helpers of the VU arithmetic: the unit has no infinities, NaNs or
// denormals, so operands are clamped into the finite normal range first.

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t vuBits(float value) { return std::bit_cast<uint32_t>(value); }
inline float vuFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

inline constexpr uint32_t kVuMaxFiniteBits = 0x7F7FFFFFu;
inline constexpr double kVuMaxFinite = 3.4028234663852886e38;
inline constexpr double kVuMinNormal = 1.1754943508222875e-38;  // 2^-126

// Exponent 255 becomes the largest finite value of its sign, exponent 0 a zero
// of its sign.
inline uint32_t vuClampBits(uint32_t bits) {
  const uint32_t exponent = bits & 0x7F800000u;
  if (exponent == 0x7F800000u) return (bits & 0x80000000u) | kVuMaxFiniteBits;
  if (exponent == 0) return bits & 0x80000000u;
  return bits;
}

inline float vuClampFloat(float value) { return vuFloat(vuClampBits(vuBits(value))); }

// Lane order x, y, z, w; destination mask bit 8 is x, 1 is w.
inline constexpr uint8_t vuLaneBit(int lane) { return static_cast<uint8_t>(8 >> lane); }

inline uint32_t vuLoad32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t vuLoad64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline int32_t vuSignExtend16(uint32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }
