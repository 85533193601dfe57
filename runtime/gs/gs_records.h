#pragma once
// Records that cross the interface between the GS front end and a renderer.
// Register fields keep the GS register's names and are masked by the front end
// to the widths noted beside them; every record is a plain value.

#include <cstdint>
#include <vector>

// One vertex as the front end's vertex queue holds it.
struct GsVertex {
  float x = 0;   // register X / 16: pixel units, 4 fraction bits kept, XYOFFSET not subtracted
  float y = 0;
  double z = 0;  // 24-bit Z of XYZF2/3 or 32-bit Z of XYZ2/3
  uint8_t r = 0, g = 0, b = 0, a = 0;
  float q = 0, s = 0, t = 0;  // guest float bit patterns (RGBAQ's Q, ST's S and T)
  uint16_t u = 0, v = 0;      // 14-bit UV fields, 12.4 fixed point
  uint8_t fog = 0;
};

struct GsFrame {
  uint32_t FBP = 0;    // 9 bits, units of 2048 words
  uint32_t FBW = 0;    // 6 bits, units of 64 pixels
  uint8_t PSM = 0;     // 6 bits
  uint32_t FBMSK = 0;  // 32 bits
  bool operator==(const GsFrame&) const = default;
};

struct GsScissor {
  uint16_t SCAX0 = 0, SCAX1 = 0, SCAY0 = 0, SCAY1 = 0;  // 11 bits each
  bool operator==(const GsScissor&) const = default;
};

struct GsTex0 {
  uint32_t TBP0 = 0;  // 14 bits, units of 64 words
  uint8_t TBW = 0;    // 6 bits
  uint8_t PSM = 0;    // 6 bits
  uint8_t TW = 0;     // 4 bits
  uint8_t TH = 0;     // 4 bits
  uint8_t TCC = 0;    // 1 bit
  uint8_t TFX = 0;    // 2 bits
  uint32_t CBP = 0;   // 14 bits
  uint8_t CPSM = 0;   // 4 bits
  uint8_t CSM = 0;    // 1 bit
  uint8_t CSA = 0;    // 5 bits
  uint8_t CLD = 0;    // 3 bits
  bool operator==(const GsTex0&) const = default;
};

struct GsXyOffset {
  uint16_t OFX = 0, OFY = 0;  // 12.4 fixed point
  bool operator==(const GsXyOffset&) const = default;
};

struct GsZbuf {
  uint32_t ZBP = 0;  // 9 bits
  uint8_t PSM = 0;   // the Z format's PSM code, 0x30-0x3F
  uint8_t ZMSK = 0;  // 1 bit
  bool operator==(const GsZbuf&) const = default;
};

struct GsTexClut {
  uint8_t CBW = 0;   // 6 bits
  uint8_t COU = 0;   // 6 bits
  uint16_t COV = 0;  // 10 bits
  bool operator==(const GsTexClut&) const = default;
};

// One of the two drawing contexts.
struct GsDrawContext {
  GsFrame frame;
  GsScissor scissor;
  GsTex0 tex0;
  GsXyOffset xyoffset;
  GsZbuf zbuf;
  uint64_t TEX1 = 0, MIPTBP1 = 0, MIPTBP2 = 0, CLAMP = 0, ALPHA = 0, TEST = 0, FBA = 0;  // as written
  bool operator==(const GsDrawContext&) const = default;
};

enum GsPrimitiveType : uint8_t {
  kGsPoint = 0,
  kGsLine = 1,
  kGsLineStrip = 2,
  kGsTriangle = 3,
  kGsTriangleStrip = 4,
  kGsTriangleFan = 5,
  kGsSprite = 6,
};

// One complete primitive handed to drawPrimitive.
struct GsPrimitive {
  GsVertex vertices[3];   // the first vertexCount are valid, in the order the primitive uses them
  uint8_t vertexCount = 0;
  GsDrawContext context;  // the context that CTXT selects
  uint8_t type = 0, IIP = 0, TME = 0, FGE = 0, ABE = 0, AA1 = 0, FST = 0, CTXT = 0;
  uint8_t FIX = 0;
  uint8_t TA0 = 0, AEM = 0, TA1 = 0;  // TEXA
  GsTexClut texclut;
  uint8_t PABE = 0;
  uint64_t SCANMSK = 0, DIMX = 0, DTHE = 0, COLCLAMP = 0;  // as written
  uint8_t FCR = 0, FCG = 0, FCB = 0;                       // FOGCOL
  uint16_t textureWidth = 1, textureHeight = 1;             // 1 << min(TW or TH, 10)
  uint8_t linearFilter = 0;
};

// Texture extent of a TEX0 TW or TH field: 1 to 1024.
constexpr uint16_t gsTextureExtent(uint8_t log2Size) {
  return uint16_t(1u << (log2Size < 10 ? log2Size : 10));
}

// Whether TEX1 asks for bilinear sampling: MMAG set, MMIN 1, or MMIN's top bit.
constexpr uint8_t gsLinearFilterFromTex1(uint64_t tex1) {
  const uint64_t mmin = (tex1 >> 6) & 7;
  return ((tex1 >> 5) & 1) || mmin == 1 || (mmin & 4) ? 1 : 0;
}

enum GsTransferDirection : uint32_t {
  kGsHostToLocal = 0,
  kGsLocalToHost = 1,
  kGsLocalToLocal = 2,
  kGsTransferIdle = 3,
};

// BITBLTBUF, TRXPOS, TRXREG and TRXDIR as latched when TRXDIR is written.
struct GsTransferSetup {
  uint32_t SBP = 0;  // 14 bits
  uint8_t SBW = 0;   // 6 bits
  uint8_t SPSM = 0;  // 6 bits
  uint32_t DBP = 0;  // 14 bits
  uint8_t DBW = 0;   // 6 bits
  uint8_t DPSM = 0;  // 6 bits
  uint16_t SSAX = 0, SSAY = 0, DSAX = 0, DSAY = 0;  // 11 bits each
  uint8_t DIR = 0;                                  // 2 bits
  uint16_t RRW = 0, RRH = 0;                        // 12 bits each
  uint32_t XDIR = kGsTransferIdle;                  // 2 bits
};

struct GsTransferStatus {
  uint32_t x = 0, y = 0;  // position, starting at DSAX, DSAY
  uint32_t total = 0;     // RRW x RRH
  uint32_t done = 0;      // pixels done
  uint32_t direction = kGsTransferIdle;
  uint64_t unreadBytes = 0;  // local-to-host bytes prepared and not yet read
};

struct GsPreferredSource {
  GsFrame source;  // FBP holds the source block pointer (64-word units), FBW its width, FBMSK 0
  uint32_t targetFBP = 0;
  uint32_t valid = 0;
};

struct GsDisplayRequest {
  uint64_t PMODE = 0, SMODE2 = 0, DISPFB1 = 0, DISPLAY1 = 0, DISPFB2 = 0, DISPLAY2 = 0, BGCOLOR = 0;
  uint64_t vblankCount = 0;
  GsFrame frame1, frame2;
  GsPreferredSource preferred;
};

struct GsDisplayImage {
  std::vector<uint8_t> pixels;  // RGBA8, rows of 2560 bytes whatever the width
  uint32_t width = 0, height = 0;
  uint32_t displayFBP = 0, sourceFBP = 0;
  uint8_t preferred = 0;
};
