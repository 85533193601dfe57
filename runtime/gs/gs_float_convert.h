#pragma once
// Float-to-integer conversions for values that come from guest bit patterns:
// S, T, Q and Z may be NaN, infinite or far out of range. Each conversion
// saturates, and NaN converts to 0, so no conversion is ever undefined.

#include <cmath>
#include <cstdint>

inline int32_t saturatingTrunc32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

inline int32_t saturatingFloor32(double v) { return saturatingTrunc32(std::floor(v)); }
inline int32_t saturatingCeil32(double v) { return saturatingTrunc32(std::ceil(v)); }

inline int64_t saturatingTrunc64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(v);
}

// Z goes through a 64-bit integer; its low 32 bits are the depth value.
inline uint32_t depthFromDouble(double v) { return uint32_t(uint64_t(saturatingTrunc64(v))); }

// A colour or fog channel: trunc, then clamped to 0..255.
inline uint8_t channelFromFloat(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}
