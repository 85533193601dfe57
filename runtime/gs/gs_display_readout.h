#pragma once
// The picture of the two GS display circuits, read from GS local memory: the
// display registers decoded, each circuit's frame read out as RGBA8, both
// circuits merged as PMODE says, a preferred source or a drawing context's
// frame shown where the displayed buffer would be black at FBP 0, and the
// optional field bob of interlaced field-mode pictures.
//
// Pictures are 640 x 512 RGBA8 buffers, rows of 2560 bytes, R first; pixels
// outside a picture's width and height stay zero.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gs_records.h"

constexpr uint32_t kGsPictureWidth = 640;
constexpr uint32_t kGsPictureHeight = 512;
constexpr uint32_t kGsPictureRowBytes = kGsPictureWidth * 4;

using GsPicture = std::vector<uint8_t>;
inline GsPicture blankPicture() { return GsPicture(size_t(kGsPictureRowBytes) * kGsPictureHeight, 0); }

struct GsDisplayCircuit {
  GsFrame frame;  // DISPFB's FBP, FBW and PSM (FBMSK 0)
  uint32_t DBX = 0, DBY = 0;
  uint32_t MAGH = 0, DW = 0, DH = 0;
  uint32_t width = 0, height = 0;  // by circuitSize
  bool active = false;             // EN set and some of DW, DH, FBW, MAGH non-zero
};

struct GsDisplayRegisters {
  bool EN1 = false, EN2 = false, MMOD = false, AMOD = false, SLBG = false;
  uint8_t ALP = 0;
  bool INT = false, FFMD = false;
  GsDisplayCircuit circuit1, circuit2;
  uint8_t bgR = 0, bgG = 0, bgB = 0;
  uint32_t field = 0;  // bit 0 of the vertical-blank count
};

GsDisplayRegisters decodeDisplayRequest(const GsDisplayRequest& request);

// (DW + 1) / (MAGH + 1) by DH + 1; 640 x 448 when either is below 64; at most
// 640 x 512.
void circuitSize(uint32_t DW, uint32_t MAGH, uint32_t DH, uint32_t& width, uint32_t& height);

// Fills a zeroed picture with width x height pixels of the frame, pixel (x, y)
// from (x0 + x, y0 + y), at the given block pointer and the record's FBW (0
// counting as 10). Alpha comes from memory only when asked for (PSMCT32 bits
// 24-31, or 0x80 for a set bit 15 of the 16-bit formats); it is 255 otherwise.
// False, with a cleared picture, for a PSM that cannot be shown or without memory.
bool readCircuitImage(const uint8_t* vram, const GsFrame& record, uint32_t blockPointer, uint32_t width,
                      uint32_t height, bool alphaFromMemory, int32_t x0, int32_t y0, GsPicture& picture);

struct GsDisplaySource {
  GsPicture picture;
  GsFrame source;  // the frame read: the circuit's, a context's, or the preferred source
  bool preferred = false;
};

// The picture one circuit shows: the preferred source when the request offers
// one for this circuit's FBP (and allowPreferred is set), else the circuit's
// frame; a frame at FBP 0 that shows only black gives way to the first
// drawing context's frame that has a lit pixel. False when the circuit's own
// frame cannot be read.
bool pickDisplaySource(const uint8_t* vram, const GsDisplayRequest& request, const GsFrame& circuit, uint32_t DBX,
                       uint32_t DBY, uint32_t width, uint32_t height, bool allowPreferred, bool alphaFromMemory,
                       GsDisplaySource& result);

// Pixels of the width x height area with R, G or B non-zero.
uint32_t countLitPixels(const GsPicture& picture, uint32_t width, uint32_t height);

// Shows one field's rows twice: row y takes row (y with bit 0 cleared) | field,
// or the last row when that lies past the picture.
void applyFieldBob(GsPicture& picture, uint32_t width, uint32_t height, uint32_t field);

// The displayed picture with every pixel of its area opaque; an empty image
// when no circuit is active, memory is missing or the frame cannot be read.
// fieldBob: KILN_FIELD_BOB, applied to interlaced field-mode pictures only.
GsDisplayImage buildDisplayImage(const uint8_t* vram, const GsDisplayRequest& request, bool fieldBob);
