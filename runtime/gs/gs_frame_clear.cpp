/*
 * Fills the scissor rectangle of a frame buffer pixel by pixel through the read and write
 * functions of its format. The colour is packed once for the format, and bits set in the mask keep
 * what memory holds.
 */
#include "gs_frame_clear.h"

#include <algorithm>

#include "gs_psm.h"

bool clearFrameBuffer(uint8_t* vram, const GsPixelFunctionTables& functions, const GsDrawContext& c,
                      uint32_t colour) {
  const GsFrame& f = c.frame;
  if (!vram || f.FBW == 0) return false;
  const uint32_t psm = f.PSM & 0x3F;
  if (!isFrameColourPsm(psm)) return false;
  // Both edges are inclusive, and an end below its start is raised to it, so at least one pixel is
  // visited.
  const int32_t x0 = c.scissor.SCAX0, x1 = std::max(c.scissor.SCAX0, c.scissor.SCAX1);
  const int32_t y0 = c.scissor.SCAY0, y1 = std::max(c.scissor.SCAY0, c.scissor.SCAY1);
  uint32_t a = colour >> 24;
  if ((c.FBA & 1) && psm != PSMCT24) a |= 0x80;
  const GsPixelReadFn read = functions.read[psm];
  const GsPixelWriteFn write = functions.write[psm];
  const uint32_t bp = f.FBP * 32;

  uint32_t value, mask;
  if (psm == PSMCT32 || psm == PSMCT24) {
    value = (a << 24) | (colour & 0xFFFFFF);
    mask = f.FBMSK;
  } else {
    const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    value = (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | (a >= 0x40 ? 0x8000u : 0);
    mask = f.FBMSK & 0xFFFF;
  }
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const uint32_t v = mask ? (value & ~mask) | (read(vram, bp, f.FBW, x, y) & mask) : value;
      write(vram, bp, f.FBW, x, y, v);
    }
  }
  return true;
}
