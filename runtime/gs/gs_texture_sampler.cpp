/*
 * Turns a texture coordinate into a 32-bit colour, one pixel at a time. The constructor decodes
 * the primitive's texture state once, and the const sampling methods then only read it.
 * sampleTexture scales the coordinate to texels and fetches one texel or a blend of four. Each
 * fetch wraps its coordinates, reads local memory and widens the raw value directly or through the
 * CLUT. combineTexture is a separate step that mixes the sampled texel with the vertex colour.
 */
#include "gs_texture_sampler.h"

#include <algorithm>
#include <cmath>

#include "gs_float_convert.h"
#include "gs_psm.h"

namespace {
constexpr uint32_t kOpaqueMagenta = 0xFFFF00FFu;
}

GsTextureSampler::GsTextureSampler(const uint8_t* vram, const uint16_t* clut, const GsPrimitive& p)
    : vram_(vram), clut_(clut) {
  const GsTex0& t = p.context.tex0;
  tpsm_ = t.PSM & 0x3F;
  read_ = pixelReadFunction(tpsm_);
  tbp_ = t.TBP0;
  tbw_ = t.TBW;
  cpsm_ = t.CPSM;
  csm_ = t.CSM;
  csa_ = t.CSA;
  ta0_ = p.TA0;
  aem_ = p.AEM;
  ta1_ = p.TA1;
  // At least 1, so that size - 1 in wrapCoordinate never goes negative.
  width_ = std::max<int32_t>(p.textureWidth, 1);
  height_ = std::max<int32_t>(p.textureHeight, 1);
  const uint64_t clamp = p.context.CLAMP;
  wms_ = uint32_t(clamp & 3);
  wmt_ = uint32_t((clamp >> 2) & 3);
  minu_ = int32_t((clamp >> 4) & 0x3FF);
  maxu_ = int32_t((clamp >> 14) & 0x3FF);
  minv_ = int32_t((clamp >> 24) & 0x3FF);
  maxv_ = int32_t((clamp >> 34) & 0x3FF);
  fst_ = p.FST != 0;
  linear_ = p.linearFilter != 0;
}

namespace {
// Mode 0 masks, which repeats properly only for power-of-two sizes: with size 64, -1 becomes 63.
// In mode 2 hi wins if lo exceeds it. In the last mode lo is a mask and hi the bits forced on: c =
// 0x35, lo = 0x0F, hi = 0x20 gives 0x25.
int32_t wrapCoordinate(int32_t c, uint32_t mode, int32_t size, int32_t lo, int32_t hi) {
  switch (mode) {
    case 0: return c & (size - 1);
    case 1: return c < 0 ? 0 : (c > size - 1 ? size - 1 : c);
    case 2: return std::min(std::max(c, lo), hi);
    default: return (c & lo) | hi;
  }
}
}  // namespace

int32_t GsTextureSampler::wrapU(int32_t c) const { return wrapCoordinate(c, wms_, width_, minu_, maxu_); }
int32_t GsTextureSampler::wrapV(int32_t c) const { return wrapCoordinate(c, wmt_, height_, minv_, maxv_); }

uint32_t GsTextureSampler::applyTexa(uint32_t psm, uint32_t colour) const {
  const auto opaqueOrBlack = [&](uint32_t c) {
    const uint32_t alpha = (aem_ && (c & 0xFFFFFF) == 0) ? 0 : ta0_;
    return (c & 0xFFFFFF) | (alpha << 24);
  };
  switch (psm) {
    case PSMCT24: return opaqueOrBlack(colour);
    case PSMCT16:
    case PSMCT16S:
      // Bit 31 is tested before the black check, so black with its alpha bit set takes TA1 even
      // under AEM.
      if (colour & 0x80000000u) return (colour & 0xFFFFFF) | (uint32_t(ta1_) << 24);
      return opaqueOrBlack(colour);
    default: return colour;
  }
}

uint32_t GsTextureSampler::lookupClut(uint32_t index) const {
  const bool clut16 = isSixteenBitColourPsm(cpsm_);
  const uint32_t mask = clut16 ? 0x1FF : 0xFF;
  // A 32-bit entry keeps its upper half 256 places further on, so its base and index must stay
  // below 256; 16-bit entries may use all 512.
  const uint32_t base = clut16 ? ((uint32_t(csa_) << 4) & 0x1F0) : ((uint32_t(csa_) << 4) & 0xF0);
  const uint32_t i = isFourBitIndexPsm(tpsm_) ? (index & 0xF) : index;
  uint32_t entry = (i + base) & mask;
  // Here the row saturates instead of wrapping: index 0xF5 with base 0x20 gives entry 0xF5, where
  // the masked sum would give 0x15.
  if (csm_ == 0 && !clut16 && isEightBitIndexPsm(tpsm_)) entry = std::min((i & 0xF0) + base, 0xF0u) | (i & 0xF);
  uint32_t colour;
  switch (cpsm_) {
    case PSMCT32: colour = uint32_t(clut_[entry]) | (uint32_t(clut_[entry + 256]) << 16); break;
    case PSMCT24: colour = (uint32_t(clut_[entry]) | (uint32_t(clut_[entry + 256]) << 16)) & 0xFFFFFF; break;
    case PSMCT16:
    case PSMCT16S: colour = widen16(clut_[entry]); break;
    default: return kOpaqueMagenta;
  }
  return applyTexa(cpsm_, colour);
}

uint32_t GsTextureSampler::readTexel(int32_t x, int32_t y) const {
  if (!read_) return kOpaqueMagenta;
  const uint32_t raw = read_(vram_, tbp_, tbw_, x, y);
  switch (tpsm_) {
    case PSMCT32: case PSMCT24: case PSMZ32: case PSMZ24: return applyTexa(tpsm_, raw);
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: return applyTexa(tpsm_, widen16(raw));
    default: return lookupClut(raw);  // the indexed formats
  }
}

uint32_t GsTextureSampler::fetchTexel(int32_t x, int32_t y) const { return readTexel(wrapU(x), wrapV(y)); }

uint32_t GsTextureSampler::sampleTexture(float s, float t, float q, uint16_t U, uint16_t V) const {
  float u, v;
  if (fst_) {
    u = float(U) * 0.0625f;
    v = float(V) * 0.0625f;
  } else {
    // A q near zero, or NaN, is replaced by 1 to keep the division meaningful; a negative q is
    // kept.
    const float qq = std::fabs(q) > 1e-8f ? q : 1.0f;
    u = s / qq * float(width_);
    v = t / qq * float(height_);
  }
  if (!linear_) return fetchTexel(saturatingTrunc32(u), saturatingTrunc32(v));

  // Texel centres lie at half coordinates: u = 1.5 gives texel 1 with fraction 0, u = 2.0 an even
  // blend of texels 1 and 2.
  const float us = u - 0.5f, vs = v - 0.5f;
  const int32_t iu = saturatingFloor32(us), iv = saturatingFloor32(vs);
  // In range the fractions lie in [0, 1); a saturated coordinate would leave
  // them huge or NaN, so they are held to the texel pair they blend.
  const auto fraction = [](float f) { return f >= 0.0f ? std::min(f, 1.0f) : 0.0f; };
  const float fu = fraction(us - float(iu)), fv = fraction(vs - float(iv));
  // Wrapping addition: a saturated coordinate must not overflow.
  const int32_t iu1 = int32_t(uint32_t(iu) + 1u), iv1 = int32_t(uint32_t(iv) + 1u);
  // Each neighbour is wrapped on its own, so under repeat with width 64 the pair 63 and 64 blends
  // texels 63 and 0.
  const uint32_t t00 = fetchTexel(iu, iv), t10 = fetchTexel(iu1, iv);
  const uint32_t t01 = fetchTexel(iu, iv1), t11 = fetchTexel(iu1, iv1);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto ch = [shift](uint32_t c) { return float((c >> shift) & 0xFF); };
    out |= uint32_t(bilerpChannel(ch(t00), ch(t10), ch(t01), ch(t11), fu, fv)) << shift;
  }
  return out;
}

// Blends along u on both rows, then along v. The span kernels repeat these float operations in
// this order, so regrouping them here could break the byte match.
uint8_t bilerpChannel(float a, float b, float c, float d, float fu, float fv) {
  const float top = a + fu * (b - a);
  const float bottom = c + fu * (d - c);
  const float r = top + fv * (bottom - top);
  // Written as a negation so that NaN also gives 0.
  if (!(r >= 0.0f)) return 0;
  if (r >= 255.0f) return 255;
  const uint32_t whole = uint32_t(r);
  // Rounds halves up from the exact fraction, so this step does not depend on the rounding mode:
  // 127.5 gives 128.
  const uint32_t rounded = whole + ((r - float(whole)) >= 0.5f ? 1 : 0);
  return uint8_t(std::min<uint32_t>(rounded, 255));
}

uint32_t combineTexture(uint8_t tcc, uint8_t tfx, uint32_t vertexColour, uint32_t texel) {
  const uint32_t av = vertexColour >> 24, at = texel >> 24;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t cv = (vertexColour >> shift) & 0xFF, ct = (texel >> shift) & 0xFF;
    uint32_t c;
    switch (tfx & 3) {
      // 128 acts as one: ct = 200 with cv = 128 stays 200, and with cv = 255 the 398 is held to
      // 255.
      case 0: c = std::min<uint32_t>(255, (ct * cv) >> 7); break;
      case 1: c = ct; break;
      default: c = std::min<uint32_t>(255, ((ct * cv) >> 7) + av); break;
    }
    out |= c << shift;
  }
  // Without tcc the texel's alpha is ignored and the vertex's passes through.
  uint32_t alpha = av;
  if (tcc) {
    switch (tfx & 3) {
      case 0: alpha = std::min<uint32_t>(255, (at * av) >> 7); break;
      case 1: alpha = at; break;
      case 2: alpha = std::min<uint32_t>(255, at + av); break;
      default: alpha = at; break;
    }
  }
  return out | (alpha << 24);
}
