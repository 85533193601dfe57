#pragma once
// Texture sampling of the software rasterizer: texel addressing with the CLAMP
// modes, decoding of every texture format through TEXA and the CLUT, nearest
// and bilinear filtering, and the combination of texel and vertex colour.
// A sampler is built once per primitive; it holds no state of its own, so
// several threads may sample through copies of the same one.

#include <cstdint>

#include "gs_local_memory.h"
#include "gs_records.h"

class GsTextureSampler {
 public:
  // clut: the 512 CLUT entries of the backend (32-bit entry n in n and n + 256).
  GsTextureSampler(const uint8_t* vram, const uint16_t* clut, const GsPrimitive& primitive);

  // RGBA8 texel (R in bits 0-7, A in 24-31) for texture coordinates s, t, q or U, V.
  uint32_t sampleTexture(float s, float t, float q, uint16_t U, uint16_t V) const;
  // Texel at integer coordinates after the CLAMP wrap modes.
  uint32_t fetchTexel(int32_t x, int32_t y) const;
  // Texel at (x, y) without wrapping.
  uint32_t readTexel(int32_t x, int32_t y) const;
  uint32_t lookupClut(uint32_t index) const;
  uint32_t applyTexa(uint32_t psm, uint32_t colour) const;

 private:
  int32_t wrapU(int32_t c) const;
  int32_t wrapV(int32_t c) const;

  const uint8_t* vram_;
  const uint16_t* clut_;
  GsPixelReadFn read_;
  uint32_t tbp_, tbw_;
  uint8_t tpsm_, cpsm_, csm_, csa_;
  uint8_t ta0_, aem_, ta1_;
  int32_t width_, height_;
  uint32_t wms_, wmt_;
  int32_t minu_, maxu_, minv_, maxv_;
  bool fst_, linear_;
};

// Per-channel bilinear blend: rounded to nearest, 0 for a negative result, at most 255.
uint8_t bilerpChannel(float a, float b, float c, float d, float fu, float fv);

// Texel Ct/At combined with vertex colour Cv/Av by TFX and TCC; both RGBA8.
uint32_t combineTexture(uint8_t tcc, uint8_t tfx, uint32_t vertexColour, uint32_t texel);

// 1:5:5:5 widened to RGBA8: channels shifted left by 3, alpha 0x80 for bit 15.
constexpr uint32_t widen16(uint32_t d) {
  return ((d & 0x1F) << 3) | (((d >> 5) & 0x1F) << 11) | (((d >> 10) & 0x1F) << 19) | ((d & 0x8000) ? 0x80000000u : 0);
}
