#pragma once
// Rasterization of points, lines, triangles and sprites into GS local memory.
// The coverage, depth and texture-coordinate rules are fixed to the bit, so
// that a primitive draws the same pixels however and wherever it is drawn;
// rows are limited by the calling thread's row window. Each call plans the
// primitive (gs_primitive_plan) and draws it through the span kernels where
// they draw it exactly, else pixel by pixel.

#include <cstdint>

#include "gs_local_memory.h"
#include "gs_records.h"
#include "gs_span_kernels.h"

struct GsRasterTarget {
  uint8_t* vram = nullptr;
  const GsPixelFunctionTables* functions = nullptr;
  const uint16_t* clut = nullptr;  // 512 entries
  // Null: every pixel through the per-pixel reference.
  const GsSpanKernels* kernels = spanKernelsFor(GsSpanPath::kAutomatic);
};

void rasterizePrimitive(const GsRasterTarget& target, const GsPrimitive& primitive);

// Totals of the span check (KILN_GS_SPAN_CHECK), process-wide.
struct GsSpanCheckTotals {
  uint64_t rows = 0;
  uint64_t missed = 0;
};
GsSpanCheckTotals spanCheckTotals();
