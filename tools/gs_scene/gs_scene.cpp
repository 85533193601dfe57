/*
 * Drives a raster backend through a fixed list of draws and reads the finished frame back pixel by
 * pixel. drawScene clears the frame, draws the triangle, puts texture indices and colours into
 * local memory, loads the colour table and then draws the sprites. The uploads and the table load
 * must come before the textured sprites, and the triangle before the alpha-tested and blended
 * ones, which show or mix what is already in the frame. Contexts are copied into each primitive,
 * so pixels, texture and colours in the backend are the state the draws share.
 */
#include "gs_scene.h"

#include <cstddef>

#include "gs_psm.h"

namespace {

constexpr uint32_t kTextureBp = 0x2000;  // 64-word blocks, well above the frame
constexpr uint32_t kClutBp = 0x2400;
constexpr uint64_t kZtstAlways = uint64_t(1) << 17;

// The scissor bounds are inclusive, hence the - 1. Depth writes must stay masked: ZBP 0x100 counts
// 8 KB pages and kTextureBp 0x2000 counts 256-byte blocks, so both name byte 0x200000.
GsDrawContext frameContext() {
  GsDrawContext c;
  c.frame.FBP = 0;
  c.frame.FBW = kSceneWidth / 64;
  c.frame.PSM = PSMCT32;
  c.scissor = {0, uint16_t(kSceneWidth - 1), 0, uint16_t(kSceneHeight - 1)};
  c.zbuf.ZBP = 0x100;
  c.zbuf.PSM = PSMZ32;
  c.zbuf.ZMSK = 1;
  c.TEST = kZtstAlways;
  // The front end draws with its offset at 2048: vertices below carry it.
  c.xyoffset = {2048 << 4, 2048 << 4};
  return c;
}

// Takes scene pixels and a colour with red in the low byte: 0x800000FF is red 255 with alpha 0x80.
GsVertex at(float x, float y, uint32_t rgba) {
  GsVertex v;
  v.x = 2048 + x;
  v.y = 2048 + y;
  v.r = uint8_t(rgba);
  v.g = uint8_t(rgba >> 8);
  v.b = uint8_t(rgba >> 16);
  v.a = uint8_t(rgba >> 24);
  v.q = 1.0f;
  return v;
}

// The texture extents and the filter are derived from the context here, so tex0 and TEX1 must be
// final before the call.
GsPrimitive makePrimitive(uint8_t type, const GsDrawContext& c) {
  GsPrimitive p;
  p.type = type;
  p.context = c;
  p.textureWidth = gsTextureExtent(c.tex0.TW);
  p.textureHeight = gsTextureExtent(c.tex0.TH);
  p.linearFilter = gsLinearFilterFromTex1(c.TEX1);
  return p;
}

// The rectangle is in pixels of psm but data is in bytes: 16 x 16 at 4 bits is 128 bytes, 8 x 2 at
// 32 bits is 64.
void upload(GSRasterBackend& backend, uint32_t dbp, uint8_t dbw, uint8_t psm, uint16_t w, uint16_t h,
            const std::vector<uint8_t>& data) {
  GsTransferSetup s;
  s.DBP = dbp;
  s.DBW = dbw;
  s.DPSM = psm;
  s.RRW = w;
  s.RRH = h;
  s.XDIR = kGsHostToLocal;
  backend.beginTransfer(s);
  backend.writeTransferData(data.data(), uint32_t(data.size()));
}

// A 16 x 16 PSMT4 texture: concentric rings of indices 1..15 around a hole of
// index 0 in the middle of each quarter.
void uploadTexture(GSRasterBackend& backend) {
  std::vector<uint8_t> packed(16 * 16 / 2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int dx = (x % 8) - 4, dy = (y % 8) - 4;
      const int ring = dx * dx + dy * dy;
      // ring is a squared distance from the quarter's centre. At x 8, y 0 it is 32, in quarter 1,
      // so the index is 1 + (4 + 6) % 15 = 11; the modulo keeps rings off index 0.
      const uint8_t index = ring < 3 ? 0 : uint8_t(1 + ((x / 8 + 2 * (y / 8)) * 4 + ring / 5) % 15);
      const int i = y * 16 + x;
      // Two texels share a byte, the even one in the low nibble; the OR relies on packed starting
      // as zeros.
      packed[i / 2] |= uint8_t((index & 0xF) << ((i & 1) * 4));
    }
  upload(backend, kTextureBp, 1, PSMT4, 16, 16, packed);
}

// Sixteen 32-bit colours laid out as the 8 x 2 block a CSM1 load reads.
void uploadClut(GSRasterBackend& backend) {
  std::vector<uint8_t> entries;
  for (uint32_t i = 0; i < 16; ++i) {
    // hue climbs by 17 per entry to 255. Red then peaks at 64 + 191 = 255, so it never spills into
    // green.
    const uint32_t hue = i * 255 / 15;
    const uint32_t colour = i == 0 ? 0x00000000u
                                   : (0x80u << 24) | ((255 - hue) << 16) | ((hue * 3 / 4) << 8) | (64 + hue * 3 / 4);
    for (int b = 0; b < 4; ++b) entries.push_back(uint8_t(colour >> (8 * b)));
  }
  upload(backend, kClutBp, 1, PSMCT32, 8, 2, entries);
}

GsDrawContext texturedContext(bool bilinear) {
  GsDrawContext c = frameContext();
  c.tex0.TBP0 = kTextureBp;
  c.tex0.TBW = 1;
  c.tex0.PSM = PSMT4;
  // TW and TH are base-2 logarithms: 4 stands for 16 texels.
  c.tex0.TW = 4;
  c.tex0.TH = 4;
  // TCC 1 with decal takes alpha from the texel, which the alpha test depends on.
  c.tex0.TCC = 1;
  c.tex0.TFX = 1;  // decal
  c.tex0.CBP = kClutBp;
  c.tex0.CPSM = PSMCT32;
  c.tex0.CSM = 0;
  c.tex0.CLD = 1;
  // Bit 5 is MMAG, the magnification filter.
  c.TEX1 = bilinear ? (1u << 5) : 0;
  c.CLAMP = 0;  // repeat
  return c;
}

void texturedSprite(GSRasterBackend& backend, const GsDrawContext& c, float x0, float y0, float x1, float y1,
                    uint16_t repeats) {
  GsPrimitive p = makePrimitive(kGsSprite, c);
  p.vertices[0] = at(x0, y0, 0x80808080);
  p.vertices[1] = at(x1, y1, 0x80808080);
  // u and v count sixteenths of a texel: two repeats give 512, or 32 texels, which the repeat mode
  // wraps.
  p.vertices[1].u = uint16_t(16 * 16 * repeats);
  p.vertices[1].v = uint16_t(16 * 16 * repeats);
  p.vertexCount = 2;
  p.TME = 1;
  p.FST = 1;
  backend.drawPrimitive(p);
}

}  // namespace

void drawScene(GSRasterBackend& backend) {
  GsDrawContext base = frameContext();
  backend.clearFrame(base, 0xFF402010);  // dark blue

  // Gouraud triangle.
  GsPrimitive tri = makePrimitive(kGsTriangle, base);
  tri.vertices[0] = at(60.5f, 400.25f, 0x800000FF);
  tri.vertices[1] = at(330.0f, 30.75f, 0x8000FF00);
  tri.vertices[2] = at(420.0625f, 380.5f, 0x80FF0000);
  tri.vertexCount = 3;
  tri.IIP = 1;
  backend.drawPrimitive(tri);

  uploadTexture(backend);
  uploadClut(backend);
  const GsDrawContext nearest = texturedContext(false);
  backend.loadClut(nearest.tex0, GsTexClut{});

  // Nearest and bilinear magnification of the same texture.
  texturedSprite(backend, nearest, 440, 20, 600, 180, 1);
  texturedSprite(backend, texturedContext(true), 440, 200, 600, 360, 1);

  // Alpha test: the transparent index-0 texels (alpha 0) fail GREATER 0 and keep
  // the triangle behind them.
  GsDrawContext tested = nearest;
  tested.TEST = kZtstAlways | 1 | (6u << 1);  // ATE, ATST GREATER, AREF 0, AFAIL KEEP
  texturedSprite(backend, tested, 150, 250, 278, 378, 2);

  // Blending: a half-transparent white sprite, (Cs - Cd) * As + Cd.
  GsDrawContext blended = base;
  // The fields pick Cs, Cd, As and Cd. Alpha 0x80 counts as 1.0, so the veil's 0x40 weighs one
  // half.
  blended.ALPHA = 0 | (1 << 2) | (0 << 4) | (1 << 6);
  GsPrimitive veil = makePrimitive(kGsSprite, blended);
  veil.vertices[0] = at(200, 60, 0x40FFFFFF);
  veil.vertices[1] = at(380, 200, 0x40FFFFFF);
  veil.vertexCount = 2;
  veil.ABE = 1;
  backend.drawPrimitive(veil);
  backend.flush();
}

std::vector<uint8_t> readSceneFrame(GSRasterBackend& backend) {
  std::vector<uint8_t> rgba(size_t(kSceneWidth) * kSceneHeight * 4);
  for (uint32_t y = 0; y < kSceneHeight; ++y)
    for (uint32_t x = 0; x < kSceneWidth; ++x) {
      // The base and width here must match FBP and FBW in frameContext.
      const uint32_t p = backend.readPixel(PSMCT32, 0, kSceneWidth / 64, x, y);
      uint8_t* out = &rgba[(size_t(y) * kSceneWidth + x) * 4];
      out[0] = uint8_t(p);
      out[1] = uint8_t(p >> 8);
      out[2] = uint8_t(p >> 16);
      // Stored alpha is replaced, since the GS value 0x80 would read as half transparent in RGBA8.
      out[3] = 255;
    }
  return rgba;
}
