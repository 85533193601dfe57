#pragma once
// Small builders shared by the GS tests: a 4 MiB local memory with a backend
// attached, and primitives set up the way the front end would hand them over.

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "gs_cpu_backend.h"
#include "gs_psm.h"
#include "gs_records.h"

namespace gs_test {

constexpr uint64_t kZtstAlways = uint64_t(1) << 17;

// A 640-wide PSMCT32 frame at FBP 0, scissor 0..639 x 0..447, Z always passing
// and masked, no offset.
inline GsDrawContext defaultContext() {
  GsDrawContext c;
  c.frame.FBP = 0;
  c.frame.FBW = 10;
  c.frame.PSM = PSMCT32;
  c.scissor = {0, 639, 0, 447};
  c.zbuf.ZBP = 0x100;
  c.zbuf.PSM = PSMZ32;
  c.zbuf.ZMSK = 1;
  c.TEST = kZtstAlways;
  return c;
}

// Display circuit 1 reading a 640 x 448 PSMCT32 frame at FBP 0 (FBW 10).
inline GsDisplayRequest showFbp0() {
  GsDisplayRequest q;
  q.PMODE = 1;
  q.DISPFB1 = uint64_t(10) << 9;
  q.DISPLAY1 = (uint64_t(3) << 23) | (uint64_t(2559) << 32) | (uint64_t(447) << 44);
  return q;
}

inline GsVertex vertex(float x, float y, uint32_t rgba = 0xFFFFFFFF, double z = 0) {
  GsVertex v;
  v.x = x;
  v.y = y;
  v.z = z;
  v.r = uint8_t(rgba);
  v.g = uint8_t(rgba >> 8);
  v.b = uint8_t(rgba >> 16);
  v.a = uint8_t(rgba >> 24);
  v.q = 1.0f;
  return v;
}

inline GsPrimitive primitive(uint8_t type, std::initializer_list<GsVertex> vs, const GsDrawContext& c = defaultContext()) {
  GsPrimitive p;
  uint8_t n = 0;
  for (const GsVertex& v : vs) p.vertices[n++] = v;
  p.vertexCount = n;
  p.type = type;
  p.context = c;
  p.textureWidth = gsTextureExtent(c.tex0.TW);
  p.textureHeight = gsTextureExtent(c.tex0.TH);
  p.linearFilter = gsLinearFilterFromTex1(c.TEX1);
  return p;
}

// Keeps textureWidth, textureHeight and linearFilter in step with the context.
inline void refreshTextureFields(GsPrimitive& p) {
  p.textureWidth = gsTextureExtent(p.context.tex0.TW);
  p.textureHeight = gsTextureExtent(p.context.tex0.TH);
  p.linearFilter = gsLinearFilterFromTex1(p.context.TEX1);
}

using PixelSet = std::set<std::pair<int, int>>;

struct GsFixture {
  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  std::unique_ptr<GSCpuBackend> backend = std::make_unique<GSCpuBackend>();

  GsFixture() { backend->attachLocalMemory(vram.data(), uint32_t(vram.size())); }

  uint32_t frame(int x, int y, uint32_t fbp = 0, uint32_t fbw = 10, uint8_t psm = PSMCT32) {
    return backend->readPixel(psm, fbp * 32, fbw, uint32_t(x), uint32_t(y));
  }
  void setFrame(int x, int y, uint32_t value, uint32_t fbp = 0, uint32_t fbw = 10, uint8_t psm = PSMCT32) {
    backend->writePixel(psm, fbp * 32, fbw, uint32_t(x), uint32_t(y), value);
  }
  // Pixels of the 640 x 448 PSMCT32 frame at FBP 0 that are not zero, inside the given box.
  PixelSet drawn(int x0 = 0, int y0 = 0, int x1 = 127, int y1 = 127) {
    PixelSet s;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (frame(x, y) != 0) s.insert({x, y});
    return s;
  }
  PixelSet drawnBy(const GsPrimitive& p, int x0 = 0, int y0 = 0, int x1 = 127, int y1 = 127) {
    std::fill(vram.begin(), vram.end(), 0);
    backend->drawPrimitive(p);
    return drawn(x0, y0, x1, y1);
  }
};

}  // namespace gs_test
