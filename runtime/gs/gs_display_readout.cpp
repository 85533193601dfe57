/*
 * Builds the displayed picture from a display request and GS local memory. The registers are
 * decoded into two circuits; if both are active they are read and blended, otherwise, or if that
 * fails, one circuit is shown alone. Reading goes through a source choice that may replace the
 * circuit's frame with a preferred texture or, when frame page 0 is black, with a drawing
 * context's frame. Pictures use a fixed row stride whatever their visible size, so sizes are
 * clamped before pixels are addressed. Optional field bobbing comes last, and the result is
 * opaque.
 */
#include "gs_display_readout.h"

#include <algorithm>
#include <cstring>

#include "gs_local_memory.h"
#include "gs_psm.h"

namespace {

uint32_t bits(uint64_t value, unsigned low, unsigned count) { return uint32_t((value >> low) & ((1ull << count) - 1)); }

GsDisplayCircuit decodeCircuit(uint64_t dispfb, uint64_t display, bool enabled) {
  GsDisplayCircuit c;
  c.frame.FBP = bits(dispfb, 0, 9);
  c.frame.FBW = bits(dispfb, 9, 6);
  c.frame.PSM = uint8_t(bits(dispfb, 15, 5));
  c.DBX = bits(dispfb, 32, 11);
  c.DBY = bits(dispfb, 43, 11);
  c.MAGH = bits(display, 23, 4);
  c.DW = bits(display, 32, 12);
  c.DH = bits(display, 44, 11);
  circuitSize(c.DW, c.MAGH, c.DH, c.width, c.height);
  // An enabled circuit whose size, buffer width and magnification are all zero counts as off; its
  // FBP and PSM do not matter.
  c.active = enabled && (c.DW || c.DH || c.frame.FBW || c.MAGH);
  return c;
}

// Does no bounds check: x and y must lie within the fixed picture size, and the picture must
// already be allocated.
inline uint8_t* pixelAt(GsPicture& picture, uint32_t x, uint32_t y) {
  return picture.data() + size_t(y) * kGsPictureRowBytes + size_t(x) * 4;
}

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 255, 16 gives
// 132 and 0 stays 0.
inline uint32_t widen5(uint32_t c) { return (c << 3) | (c >> 2); }

bool sameFrame(const GsFrame& a, const GsFrame& b) { return a.FBP == b.FBP && a.FBW == b.FBW && a.PSM == b.PSM; }

// The first drawing context's frame, other than the one already read, that
// holds a lit pixel; it replaces a black picture read at FBP 0.
bool findLitContextFrame(const uint8_t* vram, const GsDisplayRequest& request, const GsFrame& alreadyRead,
                         uint32_t width, uint32_t height, bool alphaFromMemory, GsDisplaySource& result) {
  for (const GsFrame* f : {&request.frame1, &request.frame2}) {
    if (sameFrame(*f, alreadyRead)) continue;
    // Reads into a separate picture so that the result keeps its old picture unless a lit frame is
    // found. The read starts at the frame's origin, not at the circuit's DBX and DBY.
    GsPicture candidate = blankPicture();
    if (!readCircuitImage(vram, *f, f->FBP * 32, width, height, alphaFromMemory, 0, 0, candidate)) continue;
    if (countLitPixels(candidate, width, height) == 0) continue;
    result.picture = std::move(candidate);
    result.source = GsFrame{f->FBP, f->FBW, f->PSM, 0};
    return true;
  }
  return false;
}

void makeOpaque(GsPicture& picture, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) pixelAt(picture, x, y)[3] = 255;
}

// Bobbing applies to interlaced output in field mode: INT set and FFMD clear.
bool fieldBobApplies(const GsDisplayRegisters& r, bool fieldBob) { return fieldBob && r.INT && !r.FFMD; }

// Both circuits: circuit 2 (or the background colour) under circuit 1, blended
// by ALP or by circuit 1's own alpha. False when either circuit cannot be read.
bool mergeCircuits(const uint8_t* vram, const GsDisplayRequest& request, const GsDisplayRegisters& r, bool fieldBob,
                   GsDisplayImage& image) {
  const GsDisplayCircuit& c1 = r.circuit1;
  const GsDisplayCircuit& c2 = r.circuit2;
  GsDisplaySource one;
  one.picture = blankPicture();
  one.source = c1.frame;
  if (!readCircuitImage(vram, c1.frame, c1.frame.FBP * 32, c1.width, c1.height, true, int32_t(c1.DBX),
                        int32_t(c1.DBY), one.picture))
    return false;
  // The return value is not needed: if no lit frame turns up, the black picture stays.
  if (c1.frame.FBP == 0 && countLitPixels(one.picture, c1.width, c1.height) == 0)
    findLitContextFrame(vram, request, c1.frame, c1.width, c1.height, true, one);
  GsDisplaySource two;
  // Passing false for allowPreferred keeps the preferred texture out of a merge; it can replace
  // the picture only when one circuit is shown alone.
  if (!pickDisplaySource(vram, request, c2.frame, c2.DBX, c2.DBY, c2.width, c2.height, false, true, two)) return false;

  // The circuits may differ in size, so the output covers both and the background shows where
  // neither reaches.
  const uint32_t width = std::max(c1.width, c2.width), height = std::max(c1.height, c2.height);
  GsPicture out = blankPicture();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = pixelAt(out, x, y);
      p[0] = r.bgR;
      p[1] = r.bgG;
      p[2] = r.bgB;
      p[3] = r.ALP;
    }
  if (!r.SLBG)
    for (uint32_t y = 0; y < c2.height; ++y)
      std::memcpy(pixelAt(out, 0, y), pixelAt(two.picture, 0, y), size_t(c2.width) * 4);
  for (uint32_t y = 0; y < c1.height; ++y)
    for (uint32_t x = 0; x < c1.width; ++x) {
      uint8_t* o = pixelAt(out, x, y);
      const uint8_t* s = pixelAt(one.picture, x, y);
      // Memory alpha 0x80 means fully opaque, so it is doubled and capped: 0x40 gives 128 and 0x80
      // gives 255. ALP already runs from 0 to 255 and is used directly.
      const int32_t weight = r.MMOD ? r.ALP : std::min(2 * int32_t(s[3]), 255);
      for (int ch = 0; ch < 3; ++ch) {
        // Signed arithmetic lets the difference be negative. From 100 towards 200 at weight 128
        // the step is 12800 / 255 = 50, giving 150.
        const int32_t v = int32_t(o[ch]) + (int32_t(s[ch]) - int32_t(o[ch])) * weight / 255;
        o[ch] = uint8_t(std::clamp(v, 0, 255));
      }
      if (!r.AMOD) o[3] = s[3];
    }
  makeOpaque(out, width, height);
  if (fieldBobApplies(r, fieldBob)) applyFieldBob(out, width, height, r.field);
  image.pixels = std::move(out);
  image.width = width;
  image.height = height;
  image.displayFBP = c1.frame.FBP;
  image.sourceFBP = one.source.FBP;
  image.preferred = 0;
  return true;
}

}  // namespace

// DW and DH hold the size less one, and DW counts units before magnification: DW 2559 with MAGH 3
// gives 2560 / 4 = 640.
void circuitSize(uint32_t DW, uint32_t MAGH, uint32_t DH, uint32_t& width, uint32_t& height) {
  width = (DW + 1) / (MAGH + 1);
  height = DH + 1;
  // If either side is too small both are replaced, so 640 by 32 becomes 640 by 448.
  if (width < 64 || height < 64) {
    width = 640;
    height = 448;
  }
  width = std::min(width, kGsPictureWidth);
  height = std::min(height, kGsPictureHeight);
}

GsDisplayRegisters decodeDisplayRequest(const GsDisplayRequest& q) {
  GsDisplayRegisters r;
  r.EN1 = bits(q.PMODE, 0, 1);
  r.EN2 = bits(q.PMODE, 1, 1);
  r.MMOD = bits(q.PMODE, 5, 1);
  r.AMOD = bits(q.PMODE, 6, 1);
  r.SLBG = bits(q.PMODE, 7, 1);
  r.ALP = uint8_t(bits(q.PMODE, 8, 8));
  r.INT = bits(q.SMODE2, 0, 1);
  r.FFMD = bits(q.SMODE2, 1, 1);
  r.circuit1 = decodeCircuit(q.DISPFB1, q.DISPLAY1, r.EN1);
  r.circuit2 = decodeCircuit(q.DISPFB2, q.DISPLAY2, r.EN2);
  r.bgR = uint8_t(bits(q.BGCOLOR, 0, 8));
  r.bgG = uint8_t(bits(q.BGCOLOR, 8, 8));
  r.bgB = uint8_t(bits(q.BGCOLOR, 16, 8));
  // The low bit of the vblank count alternates, selecting odd or even rows for bobbing.
  r.field = uint32_t(q.vblankCount & 1);
  return r;
}

bool readCircuitImage(const uint8_t* vram, const GsFrame& record, uint32_t blockPointer, uint32_t width,
                      uint32_t height, bool alphaFromMemory, int32_t x0, int32_t y0, GsPicture& picture) {
  // Clearing comes before the checks, so a failed read leaves a full-size zeroed picture, and a
  // good one leaves zeros outside width by height.
  picture.assign(size_t(kGsPictureRowBytes) * kGsPictureHeight, 0);
  const uint32_t psm = record.PSM;
  if (!vram || !isFrameColourPsm(psm)) return false;
  const GsPixelReadFn read = pixelReadFunction(psm);
  // A zero width is read as 10 units of 64 pixels, a 640-pixel buffer.
  const uint32_t fbw = record.FBW ? record.FBW : 10;
  width = std::min(width, kGsPictureWidth);
  height = std::min(height, kGsPictureHeight);
  const bool sixteen = isSixteenBitColourPsm(psm);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = read(vram, blockPointer, fbw, x0 + int32_t(x), y0 + int32_t(y));
      uint8_t* p = pixelAt(picture, x, y);
      if (sixteen) {
        p[0] = uint8_t(widen5(v & 0x1F));
        p[1] = uint8_t(widen5((v >> 5) & 0x1F));
        p[2] = uint8_t(widen5((v >> 10) & 0x1F));
        // The single alpha bit becomes 0x80, which the merge doubles to full weight.
        p[3] = alphaFromMemory ? ((v & 0x8000) ? 0x80 : 0) : 255;
      } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = alphaFromMemory && psm == PSMCT32 ? uint8_t(v >> 24) : 255;
      }
    }
  return true;
}

bool pickDisplaySource(const uint8_t* vram, const GsDisplayRequest& request, const GsFrame& circuit, uint32_t DBX,
                       uint32_t DBY, uint32_t width, uint32_t height, bool allowPreferred, bool alphaFromMemory,
                       GsDisplaySource& result) {
  result.source = GsFrame{circuit.FBP, circuit.FBW, circuit.PSM, 0};
  result.preferred = false;
  const GsPreferredSource& pref = request.preferred;
  // A preferred source applies only to the frame it targets. One with zero width on that same FBP
  // is ignored.
  if (allowPreferred && pref.valid && pref.targetFBP == circuit.FBP &&
      (pref.source.FBW != 0 || pref.source.FBP != circuit.FBP)) {
    // The preferred source names a texture: its block pointer is taken as it is.
    if (readCircuitImage(vram, pref.source, pref.source.FBP, width, height, alphaFromMemory, 0, 0, result.picture)) {
      result.source = GsFrame{pref.source.FBP, pref.source.FBW, pref.source.PSM, 0};
      result.preferred = true;
    }
  }
  // Also reached when a preferred source was given but could not be read, so the circuit's own
  // frame is the fallback.
  if (!result.preferred &&
      !readCircuitImage(vram, circuit, circuit.FBP * 32, width, height, alphaFromMemory, int32_t(DBX), int32_t(DBY),
                        result.picture))
    return false;
  // A preferred picture is kept even when black; the search for a lit frame is just for a black
  // picture at FBP 0.
  if (result.preferred || circuit.FBP != 0 || countLitPixels(result.picture, width, height) > 0) return true;
  // result.source is both the frame to skip and part of the output. That works because the callee
  // writes it only right before returning, after its last comparison.
  findLitContextFrame(vram, request, result.source, width, height, alphaFromMemory, result);
  return true;
}

// Alpha does not count, and a picture too short for the requested rows gives 0.
uint32_t countLitPixels(const GsPicture& picture, uint32_t width, uint32_t height) {
  width = std::min(width, kGsPictureWidth);
  height = std::min(height, kGsPictureHeight);
  if (picture.size() < size_t(kGsPictureRowBytes) * height) return 0;
  uint32_t lit = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture.data() + size_t(y) * kGsPictureRowBytes;
    for (uint32_t x = 0; x < width; ++x)
      if (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) ++lit;
  }
  return lit;
}

void applyFieldBob(GsPicture& picture, uint32_t width, uint32_t height, uint32_t field) {
  width = std::min(width, kGsPictureWidth);
  height = std::min(height, kGsPictureHeight);
  if (width == 0 || height < 2 || picture.size() < size_t(kGsPictureRowBytes) * height) return;
  // Half the rows are their own source, and memcpy must not be given overlapping memory, so rows
  // come from a copy.
  const GsPicture copy = picture;
  for (uint32_t y = 0; y < height; ++y) {
    // Both rows of a pair take the current field's row: with field 1, rows 0 and 1 both show row
    // 1.
    uint32_t source = (y & ~1u) | (field & 1);
    // With an odd height the last pair is incomplete: height 5 and field 1 ask for row 5 and get
    // row 4.
    if (source >= height) source = height - 1;
    std::memcpy(pixelAt(picture, 0, y), copy.data() + size_t(source) * kGsPictureRowBytes, size_t(width) * 4);
  }
}

GsDisplayImage buildDisplayImage(const uint8_t* vram, const GsDisplayRequest& request, bool fieldBob) {
  const GsDisplayRegisters r = decodeDisplayRequest(request);
  GsDisplayImage image;
  if (!r.circuit1.active && !r.circuit2.active) return image;
  // A failed merge has not touched image, since mergeCircuits fills it in at its end, so the
  // single-circuit path starts clean.
  if (r.circuit1.active && r.circuit2.active && mergeCircuits(vram, request, r, fieldBob, image)) return image;

  const GsDisplayCircuit& c = r.circuit1.active ? r.circuit1 : r.circuit2;
  GsDisplaySource shown;
  // On failure the default image is returned, as when no circuit is active.
  if (!pickDisplaySource(vram, request, c.frame, c.DBX, c.DBY, c.width, c.height, true, false, shown)) return image;
  if (fieldBobApplies(r, fieldBob)) applyFieldBob(shown.picture, c.width, c.height, r.field);
  makeOpaque(shown.picture, c.width, c.height);
  image.pixels = std::move(shown.picture);
  image.width = c.width;
  image.height = c.height;
  image.displayFBP = c.frame.FBP;
  image.sourceFBP = shown.source.FBP;
  image.preferred = shown.preferred ? 1 : 0;
  return image;
}
