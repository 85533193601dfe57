#pragma once
// The per-pixel operations of a drawing context, in the GS's order: scissor,
// fog, alpha test, destination alpha test, depth test, blending, frame-buffer
// masking and packing, Z write. The registers of a primitive are decoded once
// into a GsPixelSetup; the pipeline itself keeps no state, so threads drawing
// disjoint rows can share one setup.

#include <cstdint>

#include "gs_local_memory.h"
#include "gs_records.h"

struct GsPixelSetup {
  uint8_t* vram = nullptr;
  const GsPrimitive* primitive = nullptr;
  GsPixelReadFn frameRead = nullptr;
  GsPixelWriteFn frameWrite = nullptr;
  GsPixelReadFn zRead = nullptr;
  GsPixelWriteFn zWrite = nullptr;
  uint32_t frameBp = 0, zBp = 0, width = 1;
  uint8_t framePsm = 0;
  bool frame16 = false, frame24 = false, frame32 = false;
  int32_t scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
  // Rows this thread may touch: the scissor rows narrowed by the thread's row
  // window when the setup was prepared.
  int32_t rowLow = 0, rowHigh = 0;
  bool fog = false;
  uint8_t fcr = 0, fcg = 0, fcb = 0;
  bool ate = false;
  uint8_t atst = 0, aref = 0, afail = 0;
  bool date = false, datm = false;
  uint8_t ztst = 0;
  bool abe = false, pabe = false;
  uint8_t blendA = 0, blendB = 0, blendC = 0, blendD = 0, blendFix = 0;
  bool fba = false;
  uint32_t fbmsk = 0;
  bool zmsk = false;
  bool countStats = false;  // BMQAC_PIXSTATS selects this primitive's texture
  int64_t statsTbp = -1;
  bool trace = false;       // BMQAC_PIXTRACE is on
  int32_t traceX = -1, traceY = -1;
  // No test, blend, mask, fog, Z write or diagnostic applies: a pixel inside
  // the scissor is its source colour written as it is.
  bool plainWrite = false;
};

GsPixelSetup preparePixelSetup(uint8_t* vram, const GsPixelFunctionTables& functions, const GsPrimitive& primitive);

void processPixel(const GsPixelSetup& setup, int32_t x, int32_t y, uint32_t z, uint8_t r, uint8_t g, uint8_t b,
                  uint8_t a, uint8_t fog);

// The rasterizer's entry: processPixel, recorded when the pixel is the traced one.
inline void plotPixel(const GsPixelSetup& setup, int32_t x, int32_t y, uint32_t z, uint8_t r, uint8_t g, uint8_t b,
                      uint8_t a, uint8_t fog);

void plotTracedPixel(const GsPixelSetup& setup, int32_t x, int32_t y, uint32_t z, uint8_t r, uint8_t g, uint8_t b,
                     uint8_t a, uint8_t fog);

inline void plotPixel(const GsPixelSetup& setup, int32_t x, int32_t y, uint32_t z, uint8_t r, uint8_t g, uint8_t b,
                      uint8_t a, uint8_t fog) {
  if (setup.plainWrite) {
    if (x >= setup.scax0 && x <= setup.scax1 && y >= setup.rowLow && y <= setup.rowHigh)
      setup.frameWrite(setup.vram, setup.frameBp, setup.width, x, y,
                       uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24));
    return;
  }
  if (setup.trace && x == setup.traceX && y == setup.traceY) {
    plotTracedPixel(setup, x, y, z, r, g, b, a, fog);
    return;
  }
  processPixel(setup, x, y, z, r, g, b, a, fog);
}
