#pragma once
// Span kernels: the per-pixel work of triangles and sprites done for eight
// pixels of a row at once. Coverage, interpolation, texture sampling, the
// texture function and the pixel operations run on lanes; only the frame and
// Z writes go pixel by pixel.
//
// The kernels are built twice from one source (gs_span_kernel_body.h): for
// the build's baseline (SSE4.1) and, chosen by a CPU check, for AVX2 with
// FMA. Both do exactly the float operations of the per-pixel reference
// (gs_rasterizer.cpp, gs_pixel_pipeline.cpp, gs_texture_sampler.cpp) in the
// same order, and fma is exact either way, so every build leaves the same
// bytes as the reference, under any rounding mode.
//
// A kernel reads a chunk's texels and destination pixels before it writes
// any of them, so the planner sends primitives whose reads could meet their
// own writes to the reference instead (gs_primitive_plan). The structures
// below are plain data, decoded once per primitive and read by every band
// that draws it.

#include <cstdint>

// A buffer of local memory in one format: the terms of the address rule of
// GsSwizzleLayout with the buffer's block pointer and width folded in.
struct GsSpanBuffer {
  const uint16_t* table = nullptr;  // the layout's table for bp & 31: [rows][columns]
  uint32_t pageBase = 0;            // bp >> 5
  uint32_t width = 0;               // bw >> widthShift
  uint8_t rowShift = 0, columnShift = 0, pageUnitShift = 0, unitShiftLeft = 0, unitShiftRight = 0;
};

enum class GsSpanFrameKind : uint8_t { k32, k24, k16 };
enum class GsSpanDepthKind : uint8_t { kNone, k32, k24, k16 };  // kNone: Z neither tested nor written

// How a texel is read from local memory.
enum class GsTexelLoad : uint8_t { kWord, kWord24, kHalf, kByte, kNibble, kTopByte, kTopLowNibble, kTopHighNibble };
// How a raw texel becomes a colour: as it is, through TEXA, widened from
// 1:5:5:5, through the CLUT, or (unsupported format) opaque magenta.
enum class GsTexelDecode : uint8_t { kDirect, kTexa24, kTexa16, kWiden16, kClut, kMagenta };
enum class GsClutKind : uint8_t { k32, k24, k16, kMagenta };

struct GsSpanTexture {
  GsSpanBuffer buffer;
  GsTexelLoad load = GsTexelLoad::kWord;
  GsTexelDecode decode = GsTexelDecode::kDirect;
  bool linear = false;
  // Wrap of each coordinate: ((min(max(c, low), high)) & mask) | bits, which
  // is each CLAMP mode with its own four terms.
  int32_t uLow = 0, uHigh = 0, uMask = 0, uBits = 0;
  int32_t vLow = 0, vHigh = 0, vMask = 0, vBits = 0;
  float width = 1, height = 1;  // max(textureWidth, 1), max(textureHeight, 1)
  uint32_t ta0 = 0, ta1 = 0;
  bool aem = false;
  const uint16_t* clut = nullptr;  // 512 entries
  GsClutKind clutKind = GsClutKind::k32;
  uint32_t clutBase = 0, clutMask = 0;
  bool clutFourBit = false;     // 4-bit indices take their low four bits
  bool clutCsm0Eight = false;   // CSM 0, 32-bit CLUT, 8-bit indices
  uint8_t tfx = 0;
  bool tcc = false;
};

struct GsSpanPixel {
  GsSpanBuffer frame, depth;
  GsSpanFrameKind frameKind = GsSpanFrameKind::k32;
  GsSpanDepthKind depthKind = GsSpanDepthKind::kNone;
  bool fog = false;
  int32_t fcr = 0, fcg = 0, fcb = 0;
  bool ate = false;
  uint8_t atst = 0, afail = 0;
  int32_t aref = 0;
  bool rgbOnly = false;  // AFAIL RGB_ONLY on a PSMCT32 frame
  bool date = false;     // DATE on a frame format it applies to
  uint32_t datm = 0;
  uint8_t ztst = 1;
  bool zWrite = false;
  bool abe = false, pabe = false;
  uint8_t blendA = 0, blendB = 0, blendC = 0, blendD = 0;
  int32_t blendFix = 0;
  uint32_t fbaBits = 0;  // 0x80000000 when FBA forces the alpha bit
  uint32_t fbmsk = 0;
  bool readDestination = false;
};

struct GsSpanTriangle {
  // Coverage at pixel centres: the edge factors of the reference, negated for
  // a negative area, and 1 / |area|.
  float x2 = 0, y2 = 0, a0 = 0, b0 = 0, a1 = 0, b1 = 0, r = 0;
  // Row spans: the box clamped into the scissor, and the terms of each row's
  // conservative span.
  int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  float x2MinusX1 = 0, y1MinusY2 = 0, x0MinusX2 = 0, y2MinusY0 = 0;
  double invA = 0, A0 = 0, A1 = 0, S = 0, m0 = 0, m1 = 0, m2 = 0;
  // Attributes.
  bool gouraud = false, textured = false, fst = false, depth = false, fog = false;
  uint32_t flatColour = 0;  // vertex 2's
  float red[3] = {}, green[3] = {}, blue[3] = {}, alpha[3] = {}, fogs[3] = {};
  double z[3] = {};
  float u[3] = {}, v[3] = {};  // U, V as numbers (FST)
  float s[3] = {}, t[3] = {}, q[3] = {};
};

struct GsSpanSprite {
  int64_t left = 0, top = 0, width = 1, height = 1;
  int32_t colLo = 0, colHi = -1, rowLo = 0, rowHi = -1;  // the rectangle clipped to the scissor
  uint32_t z = 0, colour = 0;  // vertex 1's
  uint8_t fog = 0;
  bool textured = false, fst = false;
  float ua = 0, va = 0, ub = 0, vb = 0;  // texel-space coordinates of the left and right, top and bottom edges
  float fw = 1, fh = 1;                  // width and height as floats
  float tw = 1, th = 1;                  // textureWidth and textureHeight as floats
};

struct GsSpanDraw {
  uint8_t* vram = nullptr;
  const GsSpanPixel* pixel = nullptr;
  const GsSpanTexture* texture = nullptr;  // set when textured
};

struct GsSpanKernels {
  const char* name;
  // Draw the rows rowLow .. rowHigh of the primitive (already within the scissor).
  void (*triangle)(const GsSpanDraw& draw, const GsSpanTriangle& triangle, int32_t rowLow, int32_t rowHigh);
  void (*sprite)(const GsSpanDraw& draw, const GsSpanSprite& sprite, int32_t rowLow, int32_t rowHigh);
};

// Which kernels draw: the fastest the CPU runs, one build of them, or none
// (every pixel through the per-pixel reference).
enum class GsSpanPath : uint8_t { kAutomatic, kBaseline, kAvx2, kReference };

const GsSpanKernels& baselineSpanKernels();
const GsSpanKernels& avx2SpanKernels();  // only to be called when avx2SpanKernelsRun()
bool avx2SpanKernelsRun();
// Null for kReference; kAvx2 on a CPU without AVX2 and FMA gives the baseline.
const GsSpanKernels* spanKernelsFor(GsSpanPath path);
