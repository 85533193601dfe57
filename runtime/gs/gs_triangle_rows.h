#pragma once
// The conservative span of one row of a triangle, shared by the per-pixel
// reference and both builds of the span kernels. Internal linkage on purpose:
// each build compiles its own copy for its own instruction set.

#include <cstdint>

#include "gs_span_kernels.h"

namespace gs_triangle_rows {

// std::max and std::min as the reference used them (the first operand wins
// a tie and a NaN in the second).
static inline double maxDouble(double a, double b) { return a < b ? b : a; }
static inline double minDouble(double a, double b) { return b < a ? b : a; }

static inline int32_t truncSaturated(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// Row with pixel centres at py: false when the row has no span; else the span
// is spanLo .. spanHi (empty when spanLo > spanHi). The margins make it a
// superset of the covered pixels; coverage is decided per pixel.
static inline bool triangleRowSpan(const GsSpanTriangle& t, float py, int32_t& spanLo, int32_t& spanHi) {
  const double eps = double(1e-4f);
  const double flatThreshold = double(-0.0011f);
  const double dy = double(py) - double(t.y2);
  const double c0 = dy * double(t.x2MinusX1) - double(t.y1MinusY2) * double(t.x2);
  const double c1 = dy * double(t.x0MinusX2) - double(t.y2MinusY0) * double(t.x2);
  const double k2 = 1.0 - c0 * t.invA - c1 * t.invA;
  double lo = double(t.xmin) + 0.5, hi = double(t.xmax) + 0.5;
  bool empty = false;
  if (t.A0 > 1e-9) {
    lo = maxDouble(lo, (-c0 * t.invA - eps) / t.A0 - (t.m0 + 2));
  } else if (t.A0 < -1e-9) {
    hi = minDouble(hi, (-c0 * t.invA - eps) / t.A0 + t.m0 + 2);
  } else if (c0 * t.invA + t.A0 * (double(t.xmin) + 0.5) < flatThreshold &&
             c0 * t.invA + t.A0 * (double(t.xmax) + 0.5) < flatThreshold) {
    empty = true;
  }
  if (t.A1 > 1e-9) {
    lo = maxDouble(lo, (-c1 * t.invA - eps) / t.A1 - (t.m1 + 2));
  } else if (t.A1 < -1e-9) {
    hi = minDouble(hi, (-c1 * t.invA - eps) / t.A1 + t.m1 + 2);
  } else if (c1 * t.invA + t.A1 * lo < flatThreshold && c1 * t.invA + t.A1 * hi < flatThreshold) {
    empty = true;
  }
  if (t.S > 1e-9) {
    hi = minDouble(hi, (k2 + eps) / t.S + t.m2 + 2);
  } else if (t.S < -1e-9) {
    lo = maxDouble(lo, (k2 + eps) / t.S - (t.m2 + 2));
  } else if (k2 - t.S * lo < flatThreshold && k2 - t.S * hi < flatThreshold) {
    empty = true;
  }
  if (empty || lo > hi) return false;
  const int32_t floorLo = truncSaturated(__builtin_floor(lo - 0.5));
  const int32_t ceilHi = truncSaturated(__builtin_ceil(hi - 0.5));
  spanLo = t.xmin < floorLo ? floorLo : t.xmin;
  spanHi = ceilHi < t.xmax ? ceilHi : t.xmax;
  return true;
}

}  // namespace gs_triangle_rows
