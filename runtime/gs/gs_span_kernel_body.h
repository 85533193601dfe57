// The span kernels, included once by each build of them (baseline and AVX2);
// SPAN_KERNELS_NAME names the table a build exports.
//
// Everything here has internal linkage and uses no inline function of another
// header: the AVX2 build's code must never stand in for a baseline copy.
// Lanes are GCC vector types of eight 32-bit elements (two SSE registers in
// the baseline build, one AVX register in the other). Each float expression
// repeats the reference's operations in the reference's order; the comment
// beside it names the reference line it follows.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gs_span_kernels.h"
#include "gs_triangle_rows.h"

#ifndef SPAN_KERNELS_NAME
#error "SPAN_KERNELS_NAME must name the kernel table of this build"
#endif

namespace {

// Tied to the vector sizes below: 32 bytes of 4-byte elements and 64 bytes of 8-byte elements both
// give eight lanes, as __builtin_convertvector needs equal counts.
constexpr int kLanes = 8;
typedef int32_t vi __attribute__((vector_size(32)));
typedef uint32_t vu __attribute__((vector_size(32)));
typedef float vf __attribute__((vector_size(32)));
typedef double vd __attribute__((vector_size(64)));
typedef int64_t vl __attribute__((vector_size(64)));

// Byte addresses wrap at 4 MiB, the mask plus one.
constexpr uint32_t kMemoryMask = 0x3FFFFF;
const vi kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7};

// ---- scalar helpers, as the reference's std::min and std::max

inline int32_t minInt(int32_t a, int32_t b) { return b < a ? b : a; }
inline int32_t maxInt(int32_t a, int32_t b) { return a < b ? b : a; }

// ---- lane helpers

inline vf splat(float v) { return vf{v, v, v, v, v, v, v, v}; }
inline vi splat(int32_t v) { return vi{v, v, v, v, v, v, v, v}; }
inline vu splat(uint32_t v) { return vu{v, v, v, v, v, v, v, v}; }
inline vd splat(double v) { return vd{v, v, v, v, v, v, v, v}; }

inline vf toFloat(vi v) { return __builtin_convertvector(v, vf); }
inline vd toDouble(vf v) { return __builtin_convertvector(v, vd); }
// Conversion toward zero; lanes out of range give 0x80000000.
inline vi truncRaw(vf v) { return __builtin_convertvector(v, vi); }

// One bit per lane, lane 0 lowest, taken from the sign bits; lanes 0 and 5 set give 0x21. Masks
// must be 0 or -1 per lane, as vector comparisons produce them.
inline uint32_t laneBits(vi mask) {
#if defined(__AVX2__)
  return uint32_t(_mm256_movemask_ps((__m256)(mask)));
#else
  union {
    vi v;
    __m128 h[2];
  } u{mask};
  return uint32_t(_mm_movemask_ps(u.h[0])) | (uint32_t(_mm_movemask_ps(u.h[1])) << 4);
#endif
}

// a * b + c rounded once; exact on both builds (the baseline calls fmaf).
inline vf fusedMultiplyAdd(vf a, vf b, vf c) {
#if defined(__FMA__)
  return (vf)(_mm256_fmadd_ps((__m256)(a), (__m256)(b),
                                              (__m256)(c)));
#else
  vf r;
  // A separate multiply and add would round twice and could change coverage, so the slower call is
  // needed.
  for (int i = 0; i < kLanes; ++i) r[i] = __builtin_fmaf(a[i], b[i], c[i]);
  return r;
#endif
}

// The baseline branch uses _mm_round_ps, so even that build needs SSE4.1.
inline vf floorLanes(vf v) {
#if defined(__AVX2__)
  return (vf)(_mm256_round_ps((__m256)(v), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
  union {
    vf v;
    __m128 h[2];
  } u{v};
  u.h[0] = _mm_round_ps(u.h[0], _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  u.h[1] = _mm_round_ps(u.h[1], _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  return u.v;
#endif
}

// Mode is a template parameter because the rounding intrinsics need a compile-time constant.
template <int Mode>
inline vd roundLanes(vd v) {
#if defined(__AVX2__)
  union {
    vd v;
    __m256d h[2];
  } u{v};
  u.h[0] = _mm256_round_pd(u.h[0], Mode | _MM_FROUND_NO_EXC);
  u.h[1] = _mm256_round_pd(u.h[1], Mode | _MM_FROUND_NO_EXC);
  return u.v;
#else
  union {
    vd v;
    __m128d h[4];
  } u{v};
  for (__m128d& h : u.h) h = _mm_round_pd(h, Mode | _MM_FROUND_NO_EXC);
  return u.v;
#endif
}

// 32-bit words at byte offsets from base, every lane.
inline vu gatherWords(const void* base, vu offsets) {
#if defined(__AVX2__)
  // Scale 1 means the offsets count bytes. The instruction reads them as signed, so they must stay
  // below 2^31.
  return (vu)(
      _mm256_i32gather_epi32(static_cast<const int*>(base), (__m256i)(offsets), 1));
#else
  const uint8_t* b = static_cast<const uint8_t*>(base);
  vu r;
  for (int i = 0; i < kLanes; ++i) {
    uint32_t w;
    // memcpy allows offsets that are not a multiple of four.
    std::memcpy(&w, b + offsets[i], 4);
    r[i] = w;
  }
  return r;
#endif
}

// Entries of a table of 16-bit values. The AVX2 build reads the aligned pair
// holding each entry, so it never reads past the table.
inline vu gatherHalves(const uint16_t* table, vu index) {
#if defined(__AVX2__)
  // Index 5 reads the word at byte 8, which holds entries 4 and 5; the shift by 16 below then
  // selects entry 5.
  const vu words = gatherWords(table, (index & ~1u) * 2u);
  return (words >> ((index & 1u) * 16u)) & 0xFFFFu;
#else
  vu r;
  for (int i = 0; i < kLanes; ++i) r[i] = table[index[i]];
  return r;
#endif
}

// Saturating conversions of the reference (gs_float_convert.h), lane-wise.
inline vi truncSaturatedLanes(vf v) {
  vi r = truncRaw(v);
  r = v >= 2147483648.0f ? splat(INT32_MAX) : r;  // below -2^31 the raw value is INT32_MIN already
  // Only NaN differs from itself. Its raw conversion is INT32_MIN, which becomes 0 here.
  return v != v ? splat(0) : r;
}
inline vi floorSaturatedLanes(vf v) { return truncSaturatedLanes(floorLanes(v)); }

// depthFromDouble: through a 64-bit integer, of which the low 32 bits go on.
inline vu depthLanes(vd v) {
  const vd whole = roundLanes<_MM_FROUND_TO_ZERO>(v);
  // whole mod 2^32 is exact in double for every |whole| < 2^63.
  const vd low = whole - roundLanes<_MM_FROUND_TO_NEG_INF>(whole * 0x1p-32) * 0x1p32;
  // low lies in 0 to 2^32 - 1, too wide for a signed conversion, so it is moved down by 2^31 and
  // the top bit is flipped back. 3000000000 converts as 852516352, and the flip restores
  // 3000000000.
  vu r = (vu)(__builtin_convertvector(low - 2147483648.0, vi)) ^ 0x80000000u;
  const vi nan = __builtin_convertvector(v != v, vi);
  const vi high = __builtin_convertvector(v >= 9223372036854775807.0, vi);
  const vi lowest = __builtin_convertvector(v <= -9223372036854775808.0, vi);
  // The results at the limits are the low halves of a saturated 64-bit integer: all ones for the
  // largest, zero for the smallest. NaN also gives zero.
  r = high ? splat(0xFFFFFFFFu) : r;
  return (nan | lowest) ? splat(0u) : r;
}

// channelFromFloat: trunc, clamped to 0..255, NaN giving 0.
inline vi channelLanes(vf v) {
  const vi whole = truncRaw(v);
  // Also replaces the raw value of lanes too large to convert. NaN fails the v > 0 test below and
  // gives 0.
  const vi r = v >= 255.0f ? splat(255) : whole;
  return v > 0.0f ? r : splat(0);
}

inline vi minLanes(vi a, vi b) { return b < a ? b : a; }

// ---- addressing

struct Address {
  // Wrapped to local memory, ready to load or store.
  vu byte;
  // Position counted in the buffer's own units, not wrapped; its low bit picks the half of a byte
  // for 4-bit texels.
  vu unit;
};

// Finds the page that holds each pixel, then looks up the pixel's place within that page. With
// rowShift 5, columnShift 6, width 10 and pageBase 0, pixel (70, 40) lies in page 1 * 10 + 1 = 11
// at table index 8 * 64 + 6 = 518.
inline Address bufferAddress(const GsSpanBuffer& b, vu x, vu y) {
  const uint32_t rowMask = (1u << b.rowShift) - 1, columnMask = (1u << b.columnShift) - 1;
  const vu page = (y >> b.rowShift) * b.width + b.pageBase + (x >> b.columnShift);
  const vu offset = gatherHalves(b.table, ((y & rowMask) << b.columnShift) + (x & columnMask));
  const vu unit = (page << b.pageUnitShift) + offset;
  // The left shift scales units larger than a byte and the right shift units smaller than one. The
  // mask makes buffers that run past the end of memory wrap to its start.
  return {((unit << b.unitShiftLeft) >> b.unitShiftRight) & kMemoryMask, unit};
}

inline uint32_t load32(const uint8_t* vram, uint32_t a) {
  uint32_t v;
  std::memcpy(&v, vram + a, 4);
  return v;
}
inline uint32_t load16(const uint8_t* vram, uint32_t a) {
  uint16_t v;
  std::memcpy(&v, vram + a, 2);
  return v;
}

// ---- texels

template <GsTexelLoad L>
inline uint32_t loadTexel(const uint8_t* vram, uint32_t byte, uint32_t unit) {
  switch (L) {
    case GsTexelLoad::kWord: return load32(vram, byte);
    case GsTexelLoad::kWord24: return load32(vram, byte) & 0xFFFFFF;
    case GsTexelLoad::kHalf: return load16(vram, byte);
    case GsTexelLoad::kByte: return vram[byte];
    // An even unit is the low half of the byte, an odd unit the high half.
    case GsTexelLoad::kNibble: return (unit & 1) ? (vram[byte] >> 4) : (vram[byte] & 0xF);
    case GsTexelLoad::kTopByte: return vram[byte + 3];
    case GsTexelLoad::kTopLowNibble: return vram[byte + 3] & 0xF;
    case GsTexelLoad::kTopHighNibble: return vram[byte + 3] >> 4;
  }
  return 0;
}

template <GsTexelLoad L>
inline vu loadTexels(const uint8_t* vram, const Address& a) {
#if defined(__AVX2__)
  switch (L) {
    case GsTexelLoad::kWord: return gatherWords(vram, a.byte);
    case GsTexelLoad::kWord24: return gatherWords(vram, a.byte) & 0xFFFFFFu;
    // Reads the aligned word around the value and shifts it down, so a gather near the end of
    // memory stays inside it. Byte address 6 reads the word at 4 and shifts by 16.
    case GsTexelLoad::kHalf: return (gatherWords(vram, a.byte & ~3u) >> ((a.byte & 2u) * 8u)) & 0xFFFFu;
    case GsTexelLoad::kByte: return (gatherWords(vram, a.byte & ~3u) >> ((a.byte & 3u) * 8u)) & 0xFFu;
    case GsTexelLoad::kNibble:
      // Eight bits of shift per byte and four more for an odd unit: byte address 5 with an odd
      // unit shifts by 12.
      return (gatherWords(vram, a.byte & ~3u) >> ((a.byte & 3u) * 8u + (a.unit & 1u) * 4u)) & 0xFu;
    case GsTexelLoad::kTopByte: return gatherWords(vram, a.byte) >> 24;
    case GsTexelLoad::kTopLowNibble: return (gatherWords(vram, a.byte) >> 24) & 0xFu;
    case GsTexelLoad::kTopHighNibble: return gatherWords(vram, a.byte) >> 28;
  }
  return splat(0u);
#else
  vu r;
  for (int i = 0; i < kLanes; ++i) r[i] = loadTexel<L>(vram, a.byte[i], a.unit[i]);
  return r;
#endif
}

inline vu widen16Lanes(vu d) {
  // Each five-bit channel moves to the top of its byte with the low three bits zero, so 31 becomes
  // 248. Bit 15 becomes alpha 0x80, and 0x8000 gives 0x80000000.
  return ((d & 0x1Fu) << 3) | (((d >> 5) & 0x1Fu) << 11) | (((d >> 10) & 0x1Fu) << 19) |
         ((d & 0x8000u) ? splat(0x80000000u) : splat(0u));
}

// applyTexa for PSMCT24 and for PSMCT16 (after widening).
inline vu texa24Lanes(const GsSpanTexture& t, vu c) {
  const vu rgb = c & 0xFFFFFFu;
  // With aem set, a texel whose colour is all zero becomes fully transparent; other texels take
  // ta0.
  const vu alpha = t.aem ? ((rgb == 0u) ? splat(0u) : splat(t.ta0)) : splat(t.ta0);
  return rgb | (alpha << 24);
}
inline vu texa16Lanes(const GsSpanTexture& t, vu c) {
  const vu opaque = (c & 0xFFFFFFu) | (t.ta1 << 24);
  // Bit 31 is the texel's own alpha bit after widening. Where it is set, ta1 applies even to
  // black, so aem affects only texels with the bit clear.
  return (c & 0x80000000u) ? opaque : texa24Lanes(t, c);
}

inline vu clutLanes(const GsSpanTexture& t, vu index) {
  const vu i = t.clutFourBit ? (index & 0xFu) : index;
  vu entry = (i + t.clutBase) & t.clutMask;
  if (t.clutCsm0Eight) {
    // Here the base moves only the upper four bits of the index, and the sum stops at 0xF0 instead
    // of wrapping. Index 0xE5 with base 0x20 reaches 0x100, is limited to 0xF0, and reads entry
    // 0xF5.
    const vu high = (i & 0xF0u) + t.clutBase;
    entry = (high < 0xF0u ? high : splat(0xF0u)) | (i & 0xFu);
  }
  switch (t.clutKind) {
    // A 32-bit entry is stored as two halves 256 places apart, the low half first, so entry must
    // stay below 256 to remain within the 512-entry table.
    case GsClutKind::k32: return gatherHalves(t.clut, entry) | (gatherHalves(t.clut, entry + 256u) << 16);
    case GsClutKind::k24:
      return texa24Lanes(t, (gatherHalves(t.clut, entry) | (gatherHalves(t.clut, entry + 256u) << 16)) & 0xFFFFFFu);
    case GsClutKind::k16: return texa16Lanes(t, widen16Lanes(gatherHalves(t.clut, entry)));
    case GsClutKind::kMagenta: break;
  }
  return splat(0xFFFF00FFu);
}

template <GsTexelDecode D>
inline vu decodeTexels(const GsSpanTexture& t, vu raw) {
  switch (D) {
    case GsTexelDecode::kDirect: return raw;
    case GsTexelDecode::kTexa24: return texa24Lanes(t, raw);
    // Widening must come first, because texa16Lanes looks for the alpha bit at bit 31.
    case GsTexelDecode::kTexa16: return texa16Lanes(t, widen16Lanes(raw));
    case GsTexelDecode::kWiden16: return widen16Lanes(raw);
    case GsTexelDecode::kClut: return clutLanes(t, raw);
    case GsTexelDecode::kMagenta: break;
  }
  return splat(0xFFFF00FFu);
}

// fetchTexel: the CLAMP wrap of each coordinate, then the decoded texel.
template <GsTexelLoad L, GsTexelDecode D>
inline vu fetchTexels(const GsSpanTexture& t, const uint8_t* vram, vi x, vi y) {
  // One formula covers the wrap modes through its parameters. With open limits, mask 0xFF and no
  // bits, -1 becomes 255, a repeat over 256 texels; with limits 0 and 255 and a mask of all ones,
  // it becomes 0, a clamp.
  const auto wrap = [](vi c, int32_t low, int32_t high, int32_t mask, int32_t bits) {
    c = c < low ? splat(low) : c;
    c = c > high ? splat(high) : c;
    return (c & mask) | bits;
  };
  const vu ux = (vu)(wrap(x, t.uLow, t.uHigh, t.uMask, t.uBits));
  const vu uy = (vu)(wrap(y, t.vLow, t.vHigh, t.vMask, t.vBits));
  return decodeTexels<D>(t, loadTexels<L>(vram, bufferAddress(t.buffer, ux, uy)));
}

// bilerpChannel on lanes of one channel.
inline vi bilerpLanes(vf a, vf b, vf c, vf d, vf fu, vf fv) {
  const vf top = a + fu * (b - a);
  const vf bottom = c + fu * (d - c);
  const vf r = top + fv * (bottom - top);
  const vi whole = truncRaw(r);
  // Rounds halves up by looking at the fraction, so 127.5 gives 128. Adding 0.5 before truncating
  // could push a value just below a half up to the next integer.
  const vi rounded = minLanes(whole + ((r - toFloat(whole)) >= 0.5f ? splat(1) : splat(0)), splat(255));
  const vi clamped = r >= 255.0f ? splat(255) : rounded;
  // NaN fails this comparison too and gives 0.
  return r >= 0.0f ? clamped : splat(0);
}

// The chunk of up to eight pixels that moves through the stages.
struct Chunk {
  vi mask;  // lanes still drawn
  vi x;
  int32_t y;
  vu z;
  // Channels run from 0 to 255 but sit in 32-bit lanes, so products and sums in the stages cannot
  // overflow.
  vi r, g, b, a, fog;
  vf u, v;  // texel-space coordinates for the sampler
};

// combineTexture, texel with the chunk's colour.
inline void combineTexels(const GsSpanTexture& t, Chunk& c, vu texel) {
  // Merges the texel into the chunk's colour in place, so a caller must set the colour again
  // before the next chunk.
  const vi ct[3] = {(vi)(texel & 0xFFu), (vi)((texel >> 8) & 0xFFu),
                    (vi)((texel >> 16) & 0xFFu)};
  const vi at = (vi)(texel >> 24);
  vi* cv[3] = {&c.r, &c.g, &c.b};
  const vi av = c.a;
  const vi limit = splat(255);
  switch (t.tfx & 3) {
    case 0:
      // Modulation treats 128 as one: 255 * 128 >> 7 stays 255, while 200 * 200 >> 7 is 312 and is
      // limited to 255. Without tcc the vertex alpha is kept.
      for (int k = 0; k < 3; ++k) *cv[k] = minLanes((ct[k] * *cv[k]) >> 7, limit);
      if (t.tcc) c.a = minLanes((at * av) >> 7, limit);
      break;
    case 1:
      for (int k = 0; k < 3; ++k) *cv[k] = ct[k];
      if (t.tcc) c.a = at;
      break;
    default:
      // Modulates, then adds the vertex alpha as a highlight. Modes 2 and 3 differ only in the
      // resulting alpha: the limited sum, or the texel's alpha alone.
      for (int k = 0; k < 3; ++k) *cv[k] = minLanes(((ct[k] * *cv[k]) >> 7) + av, limit);
      if (t.tcc) c.a = (t.tfx & 3) == 2 ? minLanes(at + av, limit) : at;
      break;
  }
}

// sampleTexture from the chunk's texel-space coordinates, then combineTexture.
template <GsTexelLoad L, GsTexelDecode D, bool Linear>
void sampleStage(const GsSpanTexture& t, const uint8_t* vram, Chunk& c) {
  vu texel;
  if (D == GsTexelDecode::kMagenta) {
    texel = splat(0xFFFF00FFu);  // every texel of the blend is magenta
  } else if (!Linear) {
    // Nearest sampling truncates toward zero, so -0.5 selects texel 0 before wrapping; the linear
    // path uses floor.
    texel = fetchTexels<L, D>(t, vram, truncSaturatedLanes(c.u), truncSaturatedLanes(c.v));
  } else {
    // Moves texel centres onto whole numbers. A u of 10.5 gives texel 10 with weight 0; 10.75
    // mixes texels 10 and 11 with weight 0.25.
    const vf us = c.u - 0.5f, vs = c.v - 0.5f;
    const vi iu = floorSaturatedLanes(us), iv = floorSaturatedLanes(vs);
    // Once a coordinate saturates, its difference from the integer can be huge, so the weight is
    // held to 0..1; NaN gives 0.
    const auto fraction = [](vf f) { return f >= 0.0f ? (1.0f < f ? splat(1.0f) : f) : splat(0.0f); };
    const vf fu = fraction(us - toFloat(iu)), fv = fraction(vs - toFloat(iv));
    // Added as unsigned so that a coordinate saturated at INT32_MAX wraps instead of overflowing a
    // signed integer.
    const vi iu1 = (vi)((vu)(iu) + 1u);
    const vi iv1 = (vi)((vu)(iv) + 1u);
    const vu t00 = fetchTexels<L, D>(t, vram, iu, iv), t10 = fetchTexels<L, D>(t, vram, iu1, iv);
    const vu t01 = fetchTexels<L, D>(t, vram, iu, iv1), t11 = fetchTexels<L, D>(t, vram, iu1, iv1);
    texel = splat(0u);
    // Blends the four channels separately, on decoded colours; blending raw texels would mix
    // palette indices.
    for (uint32_t shift = 0; shift < 32; shift += 8) {
      const auto channel = [shift](vu texels) {
        return toFloat((vi)((texels >> shift) & 0xFFu));
      };
      const vi blended = bilerpLanes(channel(t00), channel(t10), channel(t01), channel(t11), fu, fv);
      texel |= (vu)(blended) << shift;
    }
  }
  combineTexels(t, c, texel);
}

// ---- pixel operations

template <GsSpanFrameKind F>
inline vu loadFrame(const uint8_t* vram, vu byte, vi mask) {
  vu r = splat(0u);
#if defined(__AVX2__)
  (void)mask;
  // This build loads all lanes whatever the mask, while the baseline leaves unmasked lanes zero.
  // Callers may rely only on lanes set in mask.
  if (F == GsSpanFrameKind::k16) return (gatherWords(vram, byte & ~3u) >> ((byte & 2u) * 8u)) & 0xFFFFu;
  r = gatherWords(vram, byte);
  return F == GsSpanFrameKind::k24 ? (r & 0xFFFFFFu) : r;
#else
  // Visits the set lanes from lowest to highest; bits & (bits - 1) clears the one just handled.
  for (uint32_t bits = laneBits(mask); bits; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    const uint32_t a = byte[i];
    r[i] = F == GsSpanFrameKind::k16 ? load16(vram, a) : F == GsSpanFrameKind::k24 ? (load32(vram, a) & 0xFFFFFF)
                                                                                     : load32(vram, a);
  }
  return r;
#endif
}

template <GsSpanDepthKind D>
inline vu loadDepth(const uint8_t* vram, vu byte, vi mask) {
  // Depth values have the same three widths as frame pixels, so the frame loads serve both.
  return loadFrame<D == GsSpanDepthKind::k16   ? GsSpanFrameKind::k16
                   : D == GsSpanDepthKind::k24 ? GsSpanFrameKind::k24
                                               : GsSpanFrameKind::k32>(vram, byte, mask);
}

// Stores value's 4, 3 or 2 low bytes at each lane's address, lane by lane.
template <int Bytes>
inline void storeLanes(uint8_t* vram, vu byte, vu value, vi mask) {
  // Written one lane at a time because AVX2 has no scatter, and a 3-byte store must leave the
  // fourth byte of the word unchanged.
  uint32_t addresses[kLanes], values[kLanes];
  std::memcpy(addresses, &byte, sizeof addresses);
  std::memcpy(values, &value, sizeof values);
  for (uint32_t bits = laneBits(mask); bits; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    std::memcpy(vram + addresses[i], &values[i], Bytes);
  }
}

// Returns -1 in lanes that pass and 0 in the others, ready to be ANDed with the lane masks.
inline vi alphaPasses(uint8_t atst, vi a, int32_t aref) {
  const vi ref = splat(aref);
  switch (atst) {
    case 0: return splat(0);
    case 1: return splat(-1);
    case 2: return a < ref;
    case 3: return a <= ref;
    case 4: return a == ref;
    case 5: return a >= ref;
    case 6: return a > ref;
    default: return a != ref;
  }
}

// Each product is shifted on its own, and shifting the sum instead would give other results. At f
// 255 a colour of 200 becomes 199, since 200 * 255 >> 8 drops the fraction.
inline vi fogLanes(vi c, int32_t fc, vi f) { return ((fc * (255 - f)) >> 8) + ((c * f) >> 8); }

inline vi blendTerm(uint8_t select, vi source, vi destination) {
  return select == 0 ? source : select == 1 ? destination : splat(0);
}

// processPixel for the chunk's lanes: fog, alpha test, destination alpha
// test, depth test, blending, FBA, FBMSK, RGB_ONLY, packing, the writes.
template <GsSpanFrameKind F, GsSpanDepthKind D>
void outputStage(const GsSpanPixel& s, uint8_t* vram, Chunk& c) {
  vi r = c.r, g = c.g, b = c.b;
  const vi a = c.a;
  // Fog changes only the colour; the alpha test and blending below use the unfogged alpha.
  if (s.fog) {
    r = fogLanes(r, s.fcr, c.fog);
    g = fogLanes(g, s.fcg, c.fog);
    b = fogLanes(b, s.fcb, c.fog);
  }
  // survivors holds lanes that may still write something, while colourOk and depthOk limit one
  // kind of write each. A failed alpha test can thus stop depth but not colour, or the reverse.
  vi survivors = c.mask, colourOk = c.mask, depthOk = c.mask, rgbOnly = splat(0);
  if (s.ate) {
    const vi pass = alphaPasses(s.atst, a, s.aref);
    switch (s.afail) {
      case 0: survivors &= pass; break;  // KEEP
      case 1: depthOk &= pass; break;    // FB_ONLY
      case 2: colourOk &= pass; break;   // ZB_ONLY
      default:                           // RGB_ONLY
        depthOk &= pass;
        // Lanes that failed the alpha test still write colour but keep the alpha already in the
        // frame.
        if (s.rgbOnly) rgbOnly = ~pass;
        break;
    }
  }
  if (!laneBits(survivors)) return;

  const vu x = (vu)(c.x), y = splat(uint32_t(c.y));
  const Address frame = bufferAddress(s.frame, x, y);
  vu destination = splat(0u);
  // The destination alpha test, the FBMSK and RGB_ONLY merges and blending with the stored colour
  // all take it from here, so the flag must be set for them; otherwise they would see zero.
  if (s.readDestination) destination = loadFrame<F>(vram, frame.byte, survivors);
  if (s.date) {
    // The tested bit is the top bit of a pixel: 15 in a 16-bit frame, 31 otherwise.
    const uint32_t shift = F == GsSpanFrameKind::k16 ? 15 : 31;
    survivors &= (vi)(((destination >> shift) & 1u) == s.datm);
  }
  Address depth{};
  // The address is worked out only if the test or the write will use it.
  if (D != GsSpanDepthKind::kNone && (s.ztst >= 2 || s.zWrite)) depth = bufferAddress(s.depth, x, y);
  if (D != GsSpanDepthKind::kNone && s.ztst >= 2) {
    const vu stored = loadDepth<D>(vram, depth.byte, survivors);
    // Both sides are unsigned, so depths of 0x80000000 and above compare correctly. ztst 2 passes
    // equal depths, 3 does not.
    survivors &= (vi)(s.ztst == 2 ? c.z >= stored : c.z > stored);
  }

  const vi colourLanes = survivors & colourOk;
  if (laneBits(colourLanes)) {
    vu d = destination;
    // Brings the stored pixel to 8 bits per channel, so that blending and masking work alike for
    // all frame kinds. A 24-bit frame stores no alpha and supplies 0x80, which blending treats as
    // one.
    if (F == GsSpanFrameKind::k16) d = widen16Lanes(d);
    if (F == GsSpanFrameKind::k24) d = (d & 0xFFFFFFu) | 0x80000000u;
    if (s.abe) {
      // With pabe set, only lanes whose alpha has its top bit set are blended; the rest keep the
      // source colour.
      const vi blended = s.pabe ? ((a & 0x80) != 0) : splat(-1);
      const vi ad = (vi)(d >> 24);
      const vi coefficient = s.blendC == 0 ? a : s.blendC == 1 ? ad : splat(s.blendFix);
      const auto channel = [&](vi cs, vi cd) {
        // Computes (A - B) * C >> 7, plus D. Source 200 over destination 100 with coefficient 64
        // gives (100 * 64 >> 7) + 100 = 150. The result can leave 0..255, hence the limits that
        // follow.
        vi v = (((blendTerm(s.blendA, cs, cd) - blendTerm(s.blendB, cs, cd)) * coefficient) >> 7) +
               blendTerm(s.blendD, cs, cd);
        v = v < 0 ? splat(0) : v;
        return v > 255 ? splat(255) : v;
      };
      r = blended ? channel(r, (vi)(d & 0xFFu)) : r;
      g = blended ? channel(g, (vi)((d >> 8) & 0xFFu)) : g;
      b = blended ? channel(b, (vi)((d >> 16) & 0xFFu)) : b;
    }
    // fbaBits joins only after blending, so the coefficient above is the alpha without it.
    vu value = (vu)(r) | ((vu)(g) << 8) | ((vu)(b) << 16) |
               (((vu)(a) << 24) | s.fbaBits);
    // Set mask bits keep the stored pixel. The mask is in the 32-bit layout, so it must be applied
    // before the 16-bit packing.
    if (s.fbmsk) value = (value & ~s.fbmsk) | (d & s.fbmsk);
    if (s.rgbOnly) value = rgbOnly ? ((value & 0xFFFFFFu) | (d & 0xFF000000u)) : value;
    // Keeps the top five bits of each channel and the top bit of alpha, undoing widen16Lanes.
    if (F == GsSpanFrameKind::k16)
      value = ((value >> 3) & 0x1Fu) | (((value >> 11) & 0x1Fu) << 5) | (((value >> 19) & 0x1Fu) << 10) |
              ((value >> 31) << 15);
    storeLanes<F == GsSpanFrameKind::k32 ? 4 : F == GsSpanFrameKind::k24 ? 3 : 2>(vram, frame.byte, value,
                                                                                  colourLanes);
  }
  // Uses survivors rather than colourLanes, so depth is also written where the alpha test blocked
  // only the colour.
  if (D != GsSpanDepthKind::kNone && s.zWrite) {
    storeLanes<D == GsSpanDepthKind::k32 ? 4 : D == GsSpanDepthKind::k24 ? 3 : 2>(vram, depth.byte, c.z,
                                                                                  survivors & depthOk);
  }
}

// ---- stage selection, once per primitive and band

using SampleStage = void (*)(const GsSpanTexture&, const uint8_t*, Chunk&);
using OutputStage = void (*)(const GsSpanPixel&, uint8_t*, Chunk&);

template <GsTexelLoad L, GsTexelDecode D>
SampleStage sampleStageWithFilter(bool linear) {
  return linear ? &sampleStage<L, D, true> : &sampleStage<L, D, false>;
}

// Turns the run-time load, decode and filter into one compiled sampler, so the choice is made once
// per call rather than per pixel. Only the pairs listed here are instantiated; a new pair needs
// its own case.
SampleStage sampleStageFor(const GsSpanTexture& t) {
  using Ld = GsTexelLoad;
  using Dc = GsTexelDecode;
  switch (t.decode) {
    // The magenta stage reads no memory, so its load kind and filter do not matter.
    case Dc::kMagenta: return &sampleStage<Ld::kWord, Dc::kMagenta, false>;
    case Dc::kDirect: return t.load == Ld::kWord24 ? sampleStageWithFilter<Ld::kWord24, Dc::kDirect>(t.linear)
                                                   : sampleStageWithFilter<Ld::kWord, Dc::kDirect>(t.linear);
    case Dc::kTexa24: return sampleStageWithFilter<Ld::kWord24, Dc::kTexa24>(t.linear);
    case Dc::kTexa16: return sampleStageWithFilter<Ld::kHalf, Dc::kTexa16>(t.linear);
    case Dc::kWiden16: return sampleStageWithFilter<Ld::kHalf, Dc::kWiden16>(t.linear);
    case Dc::kClut:
      switch (t.load) {
        case Ld::kByte: return sampleStageWithFilter<Ld::kByte, Dc::kClut>(t.linear);
        case Ld::kNibble: return sampleStageWithFilter<Ld::kNibble, Dc::kClut>(t.linear);
        case Ld::kTopByte: return sampleStageWithFilter<Ld::kTopByte, Dc::kClut>(t.linear);
        case Ld::kTopLowNibble: return sampleStageWithFilter<Ld::kTopLowNibble, Dc::kClut>(t.linear);
        // Takes in any load not listed above, so a new palette load must get its own case before
        // this one.
        default: return sampleStageWithFilter<Ld::kTopHighNibble, Dc::kClut>(t.linear);
      }
  }
  return &sampleStage<Ld::kWord, Dc::kMagenta, false>;
}

template <GsSpanFrameKind F>
OutputStage outputStageWithDepth(GsSpanDepthKind depth) {
  switch (depth) {
    case GsSpanDepthKind::k32: return &outputStage<F, GsSpanDepthKind::k32>;
    case GsSpanDepthKind::k24: return &outputStage<F, GsSpanDepthKind::k24>;
    case GsSpanDepthKind::k16: return &outputStage<F, GsSpanDepthKind::k16>;
    default: return &outputStage<F, GsSpanDepthKind::kNone>;
  }
}

// Together with outputStageWithDepth, maps the run-time frame and depth kinds to one of twelve
// instantiations of outputStage.
OutputStage outputStageFor(const GsSpanPixel& s) {
  switch (s.frameKind) {
    case GsSpanFrameKind::k24: return outputStageWithDepth<GsSpanFrameKind::k24>(s.depthKind);
    case GsSpanFrameKind::k16: return outputStageWithDepth<GsSpanFrameKind::k16>(s.depthKind);
    default: return outputStageWithDepth<GsSpanFrameKind::k32>(s.depthKind);
  }
}

// ---- triangles

void drawTriangleRows(const GsSpanDraw& d, const GsSpanTriangle& t, int32_t rowLow, int32_t rowHigh) {
  // Draws only rows that lie both in the triangle and in rowLow..rowHigh, both ends included.
  const int32_t yLo = maxInt(t.ymin, rowLow), yHi = minInt(t.ymax, rowHigh);
  if (yLo > yHi) return;
  // Null for untextured triangles; d.texture is then never read.
  const SampleStage sample = t.textured ? sampleStageFor(*d.texture) : nullptr;
  const OutputStage output = outputStageFor(*d.pixel);
  const vf a0 = splat(t.a0), b0 = splat(t.b0), a1 = splat(t.a1), b1 = splat(t.b1), r = splat(t.r);
  // Must equal the tolerance in the rasterizer's coverageWeights, or edge pixels would differ
  // between the two paths.
  const vf one = splat(1.0f), tolerance = splat(-1e-4f);
  const vi flat[4] = {splat(int32_t(t.flatColour & 0xFF)), splat(int32_t((t.flatColour >> 8) & 0xFF)),
                      splat(int32_t((t.flatColour >> 16) & 0xFF)), splat(int32_t(t.flatColour >> 24))};
  // Sum of the three weighted vertex values, as the reference adds them.
  const auto weighted = [](vf w0, vf w1, vf w2, const float (&c)[3]) { return w0 * c[0] + w1 * c[1] + w2 * c[2]; };

  // Starts at zero, so depth or fog that the triangle does not need stays zero in its chunks.
  Chunk c{};
  for (int32_t y = yLo; y <= yHi; ++y) {
    const float py = float(y) + 0.5f;
    int32_t spanLo, spanHi;
    if (!gs_triangle_rows::triangleRowSpan(t, py, spanLo, spanHi)) continue;
    const vf dyp = splat(py - t.y2);
    c.y = y;
    // Chunks start at the span's own left end, not at multiples of eight. A span of 10..20 gives
    // 10..17 and 18..25, and the mask drops columns 21 to 25.
    for (int32_t x0 = spanLo; x0 <= spanHi; x0 += kLanes) {
      c.x = x0 + kLaneIndex;
      // Adds 0.5 before subtracting, in the reference's order; folding the constants together
      // could round differently.
      const vf dxp = (toFloat(c.x) + 0.5f) - t.x2;
      const vf e0 = fusedMultiplyAdd(b0, dyp, a0 * dxp);
      const vf e1 = fusedMultiplyAdd(b1, dyp, a1 * dxp);
      const vf w0 = e0 * r, w1 = e1 * r;
      const vf w2 = fusedMultiplyAdd(-e1, r, fusedMultiplyAdd(-e0, r, one));
      c.mask = (c.x <= spanHi) & (w0 >= tolerance) & (w1 >= tolerance) & (w2 >= tolerance);
      // Skips depth, colour and sampling when no lane is covered.
      if (!laneBits(c.mask)) continue;
      if (t.depth) {
        // Weights are widened to double before the products, because float would lose the low bits
        // of a 32-bit depth.
        c.z = depthLanes(toDouble(w0) * t.z[0] + toDouble(w1) * t.z[1] + toDouble(w2) * t.z[2] + 0.5);
      }
      if (t.gouraud) {
        c.r = channelLanes(weighted(w0, w1, w2, t.red));
        c.g = channelLanes(weighted(w0, w1, w2, t.green));
        c.b = channelLanes(weighted(w0, w1, w2, t.blue));
        c.a = channelLanes(weighted(w0, w1, w2, t.alpha));
      } else {
        c.r = flat[0];
        c.g = flat[1];
        c.b = flat[2];
        c.a = flat[3];
      }
      if (t.fog) c.fog = channelLanes(weighted(w0, w1, w2, t.fogs));
      if (sample) {
        const GsSpanTexture& tex = *d.texture;
        if (t.fst) {
          // The rasterizer's 12.4 U, V; the sampler's U * 0.0625.
          const auto fixed = [&](const float (&c3)[3]) {
            // The mask does the work of the reference's conversion to uint16_t, and 0.0625 turns
            // 12.4 fixed point back into texels.
            return toFloat(truncSaturatedLanes(weighted(w0, w1, w2, c3)) & 0xFFFF) * 0.0625f;
          };
          c.u = fixed(t.u);
          c.v = fixed(t.v);
        } else {
          const vf ss = weighted(w0, w1, w2, t.s), tt = weighted(w0, w1, w2, t.t), qq = weighted(w0, w1, w2, t.q);
          // Clearing the sign bit gives the absolute value. A Q within 1e-8 of zero, or NaN, is
          // replaced by 1 so the division stays usable.
          const vf absQ = (vf)((vu)(qq) & 0x7FFFFFFFu);
          const vf q = absQ > 1e-8f ? qq : one;
          // Divides first and then scales; computing width / q instead would round differently.
          c.u = ss / q * tex.width;
          c.v = tt / q * tex.height;
        }
        sample(tex, d.vram, c);
      }
      output(*d.pixel, d.vram, c);
    }
  }
}

// ---- sprites

// The sampler's U or V for a sprite coordinate: clamp(trunc(16c + 0.5)), then * 0.0625.
inline vf spriteFixedPoint(vf coordinate) {
  // 10.3 becomes trunc(165.3) = 165 and returns as 10.3125, the nearest sixteenth.
  vi v = truncSaturatedLanes(16.0f * coordinate + 0.5f);
  v = v < 0 ? splat(0) : v;
  v = v > 0xFFFF ? splat(0xFFFF) : v;
  return toFloat(v) * 0.0625f;
}

void drawSpriteRows(const GsSpanDraw& d, const GsSpanSprite& s, int32_t rowLow, int32_t rowHigh) {
  const int32_t yLo = maxInt(s.rowLo, rowLow), yHi = minInt(s.rowHi, rowHigh);
  if (yLo > yHi || s.colLo > s.colHi) return;
  const SampleStage sample = s.textured ? sampleStageFor(*d.texture) : nullptr;
  const OutputStage output = outputStageFor(*d.pixel);
  const vi colour[4] = {splat(int32_t(s.colour & 0xFF)), splat(int32_t((s.colour >> 8) & 0xFF)),
                        splat(int32_t((s.colour >> 16) & 0xFF)), splat(int32_t(s.colour >> 24))};
  Chunk c{};
  // Depth and fog are constant over a sprite and no stage changes them, so they are set once.
  c.z = splat(s.z);
  c.fog = splat(int32_t(s.fog));
  for (int32_t y = yLo; y <= yHi; ++y) {
    c.y = y;
    vf rowV = splat(0.0f);
    if (sample) {
      // Vertex 0's coordinate belongs to the top edge wherever vertex 0 lies.
      const float v = s.va + (s.vb - s.va) * (float(y - s.top) + 0.5f) / s.fh;
      // V depends only on the row, so one value serves all its chunks. Dividing by th and
      // multiplying by the texture height repeats the reference's two roundings even when the
      // sizes are equal.
      rowV = s.fst ? spriteFixedPoint(splat(v)) : splat(v / s.th) * d.texture->height;
    }
    for (int32_t x0 = s.colLo; x0 <= s.colHi; x0 += kLanes) {
      c.x = x0 + kLaneIndex;
      // A sprite is a rectangle, so coverage needs only the right-hand limit, which cuts the last
      // chunk of a row.
      c.mask = c.x <= s.colHi;
      // Set again for each chunk because combineTexels overwrites the colour; otherwise the next
      // chunk would be modulated twice.
      c.r = colour[0];
      c.g = colour[1];
      c.b = colour[2];
      c.a = colour[3];
      if (sample) {
        // The planner keeps left and x - left within 2^24: exact in int32 and in float.
        const vf u = s.ua + (s.ub - s.ua) * (toFloat(c.x - int32_t(s.left)) + 0.5f) / s.fw;
        c.u = s.fst ? spriteFixedPoint(u) : (u / s.tw) * d.texture->width;
        c.v = rowV;
        sample(*d.texture, d.vram, c);
      }
      output(*d.pixel, d.vram, c);
    }
  }
}

}  // namespace

// The one function here with external linkage. Each build gives it a different name, so the tables
// can be linked into the same program.
const GsSpanKernels& SPAN_KERNELS_NAME() {
  // SPAN_KERNELS_LABEL must be defined by this point as well. The table is built on the first call
  // and lives until the program ends, so the returned reference can be kept.
  static const GsSpanKernels kernels{SPAN_KERNELS_LABEL, drawTriangleRows, drawSpriteRows};
  return kernels;
}
