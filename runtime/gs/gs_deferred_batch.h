#pragma once
// Primitives held back for drawing together, and the page arithmetic that
// decides which primitives are independent of one another. Page ranges are in
// 8 KiB pages of local memory, half-open [start, end).

#include <cstdint>
#include <vector>

#include "gs_records.h"

struct GsPageRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool empty() const { return start >= end; }
};

constexpr bool pageRangesOverlap(GsPageRange a, GsPageRange b) { return a.start < b.end && b.start < a.end; }

GsPageRange framePageRange(const GsDrawContext& context);
// Empty when ZMSK is set.
GsPageRange depthPageRange(const GsDrawContext& context);
// Deliberately larger than the texture, so an overlap test errs toward draining.
GsPageRange texturePageRange(const GsPrimitive& primitive);

// FBP, FBW, frame PSM, ZBP, Z PSM and ZMSK packed into one key; 0 marks a
// one-primitive split batch.
uint64_t batchKey(const GsDrawContext& context);

// Frame and Z formats whose rows can be drawn independently.
bool hasBandableTargets(const GsDrawContext& context);

// A textured primitive whose texture pages overlap its own frame pages or its
// own Z pages reads what it writes: its pixels depend on drawing order.
bool samplesOwnTargets(const GsPrimitive& primitive);

// Whether a primitive is large enough to be split over raster threads by rows,
// and the rows it then covers. A primitive that samples its own targets is
// never split: its rows would read pixels that other threads are writing.
bool largePrimitiveRows(const GsPrimitive& primitive, int32_t& rowLo, int32_t& rowHi);

struct GsDeferredBatch {
  std::vector<GsPrimitive> primitives;  // in submission order
  uint64_t key = 0;
  GsPageRange framePages;
  GsPageRange texturePages;
  int32_t rowLo = 0;
  int32_t rowHi = -1;

  void clear() {
    primitives.clear();
    key = 0;
    framePages = {};
    texturePages = {};
    rowLo = 0;
    rowHi = -1;
  }
};
