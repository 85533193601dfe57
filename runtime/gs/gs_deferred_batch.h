#pragma once
// Primitives held back for drawing together, and the page arithmetic that
// decides which primitives are independent of one another. Page ranges are in
// 8 KiB pages of local memory, half-open [start, end).

#include <cstddef>
#include <cstdint>

#include "gs_primitive_slots.h"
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

// Targets whose rows can be drawn independently of one another: frame and Z
// formats the bands support, a scissor that stays inside the buffer width
// (wider, a row's pixels wrap into the pages of rows further down), and frame
// pages apart from the written Z pages (overlapping, a frame row aliases a Z
// row of another band).
bool hasBandableTargets(const GsDrawContext& context);

// A textured primitive whose texture pages overlap its own frame pages or its
// own Z pages reads what it writes: its pixels depend on drawing order.
bool samplesOwnTargets(const GsPrimitive& primitive);

// Whether a primitive is large enough to be split over raster threads by rows,
// and the rows it then covers. A primitive that samples its own targets is
// never split: its rows would read pixels that other threads are writing.
bool largePrimitiveRows(const GsPrimitive& primitive, int32_t& rowLo, int32_t& rowHi);

// Rows a primitive can reach at most, from its vertices and the scissor: a
// band outside them gets no pixel from it. Empty (lo > hi) for a type that
// draws nothing.
struct GsRowReach {
  int32_t lo = INT32_MIN;
  int32_t hi = INT32_MAX;
};
GsRowReach primitiveRowReach(const GsPrimitive& primitive);

struct GsDeferredBatch {
  static constexpr size_t kMaxPrimitives = 8192;

  GsPrimitiveSlots primitives{kMaxPrimitives};  // in submission order
  uint64_t key = 0;
  GsPageRange framePages;    // written pages: frame, and Z where Z is written
  GsPageRange texturePages;  // empty when no primitive is textured
  // The frame and the written Z pages apart, so that a primitive whose frame
  // lands on the batch's Z rows (or the reverse) starts a new batch.
  GsPageRange colourPages;
  GsPageRange depthPages;
  int32_t rowLo = 0;
  int32_t rowHi = -1;

  // The last appended primitive's fields that repeatsLast compares, and
  // whether accepts holds for them (known once asked, until the next append).
  struct RepeatState {
    GsDrawContext context;
    uint8_t TME = 0;
    uint16_t textureHeight = 0;
    bool valid = false;
    bool checked = false;
    bool accepted = false;
  } last;

  // Whether the primitive may join this (non-empty) batch without a drain.
  bool accepts(const GsPrimitive& primitive) const;
  // Appends a copy, widening the key's ranges and rows; starts a new batch
  // when empty.
  void append(const GsPrimitive& primitive);

  // Whether the primitive repeats the last appended one in everything the
  // deferral test, accepts and append read (its context, TME and texture
  // height), and so may be appended by appendRepeat: it would be deferred and
  // accepted, and it leaves every range as it is. Most primitives of a batch
  // differ from the one before only in their vertices.
  bool repeatsLast(const GsPrimitive& primitive);
  void appendRepeat(const GsPrimitive& primitive) { primitives.push_back(primitive); }

  void clear() {
    primitives.clear();
    key = 0;
    framePages = {};
    texturePages = {};
    colourPages = {};
    depthPages = {};
    rowLo = 0;
    rowHi = -1;
    last.valid = false;
  }
};
