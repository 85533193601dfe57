// The vertex the GS benchmarks build their primitives from.
#pragma once

#include <cstdint>

#include "gs_records.h"

// A vertex at (x, y) with colour rgba (R in the low byte) and texture
// coordinates s, t at q = 1.
inline GsVertex benchVertex(float x, float y, uint32_t rgba, float s = 0, float t = 0) {
  GsVertex v;
  v.x = x;
  v.y = y;
  v.r = uint8_t(rgba);
  v.g = uint8_t(rgba >> 8);
  v.b = uint8_t(rgba >> 16);
  v.a = uint8_t(rgba >> 24);
  v.s = s;
  v.t = t;
  v.q = 1.0f;
  return v;
}
