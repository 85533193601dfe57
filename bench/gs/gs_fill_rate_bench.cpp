// Fill rate of the software rasterizer on a 640 x 448 PSMCT32 frame, single
// thread, against a plain memset and memcpy of the same bytes as the
// memory-bandwidth limit. Items are pixels: items_per_second is pixels/s.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gs_bench_vertex.h"
#include "gs_cpu_backend.h"
#include "gs_psm.h"

namespace {

constexpr int kWidth = 640, kHeight = 448;
// Pixels covered by one benchmark iteration, 640 * 448 = 286720, held in 64 bits for the item
// counts.
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

enum class Fill { kFlat, kGouraud, kBilinear, kBlended };

// One raster thread, whatever KILN_GS_THREADS says: this is the serial figure.
GsCpuSettings serialSettings() {
  GsCpuSettings s;
  s.threadsSet = true;
  s.threads = 1;
  return s;
}

// vram is declared before backend so that it is built first and destroyed last; the backend is
// given a raw pointer into it.
struct Frame {
  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  GSCpuBackend backend{serialSettings()};
  Frame() {
    // Has to precede the writePixel calls, which store into the attached memory.
    backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
    // A 256 x 256 PSMCT32 texture above the frame.
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x) backend.writePixel(PSMCT32, 0x2000, 4, x, y, 0x80000000u | (x << 8) | y);
  }
};

GsPrimitive basePrimitive(uint8_t type, Fill fill) {
  GsPrimitive p;
  p.type = type;
  GsDrawContext& c = p.context;
  c.frame.FBW = kWidth / 64;
  c.frame.PSM = PSMCT32;
  // Both bounds are inclusive, hence the - 1.
  c.scissor = {0, kWidth - 1, 0, kHeight - 1};
  c.zbuf.ZBP = 0x100;
  c.zbuf.PSM = PSMZ32;
  // Masks depth writes. The depth base, 0x100 pages of 8 KB, is the same 2 MB mark as the texture
  // base, 0x2000 blocks of 256 bytes, so depth writes would overwrite the texture.
  c.zbuf.ZMSK = 1;
  // Sets the ZTST field to 1, ALWAYS, so no pixel is dropped on depth and each draw fills the
  // whole frame.
  c.TEST = uint64_t(1) << 17;
  if (fill == Fill::kGouraud) p.IIP = 1;
  if (fill == Fill::kBilinear) {
    p.TME = 1;
    c.tex0.TBP0 = 0x2000;
    // Buffer width in units of 64 texels, 256 / 64 = 4; TW and TH below are base-2 logarithms, 2^8
    // = 256.
    c.tex0.TBW = 4;
    c.tex0.PSM = PSMCT32;
    c.tex0.TW = 8;
    c.tex0.TH = 8;
    c.tex0.TCC = 1;
    c.TEX1 = 1 << 5;
    p.textureWidth = 256;
    p.textureHeight = 256;
    p.linearFilter = 1;
  }
  if (fill == Fill::kBlended) {
    p.ABE = 1;
    // The vertices carry alpha 0x40, and 0x80 stands for 1.0, so each draw moves the frame halfway
    // to the source colour and has to read every destination pixel.
    c.ALPHA = 0 | (1 << 2) | (0 << 4) | (1 << 6);  // (Cs - Cd) * As + Cd
  }
  return p;
}

// The two triangles share the diagonal from the top right to the bottom left corner and together
// cover the frame once, so an iteration counts kPixels. Colours and texture coordinates agree at
// the shared corners.
void fillWithTriangles(benchmark::State& state, Fill fill) {
  Frame f;
  GsPrimitive a = basePrimitive(kGsTriangle, fill), b = a;
  a.vertices[0] = benchVertex(0, 0, 0x400000FF, 0, 0);
  a.vertices[1] = benchVertex(kWidth, 0, 0x4000FF00, 1, 0);
  a.vertices[2] = benchVertex(0, kHeight, 0x40FF0000, 0, 1);
  b.vertices[0] = benchVertex(kWidth, 0, 0x4000FF00, 1, 0);
  b.vertices[1] = benchVertex(kWidth, kHeight, 0x40FFFFFF, 1, 1);
  b.vertices[2] = benchVertex(0, kHeight, 0x40FF0000, 0, 1);
  a.vertexCount = b.vertexCount = 3;
  for (auto _ : state) {
    f.backend.drawPrimitive(a);
    f.backend.drawPrimitive(b);
    benchmark::DoNotOptimize(f.vram.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void fillWithSprite(benchmark::State& state, Fill fill) {
  Frame f;
  GsPrimitive p = basePrimitive(kGsSprite, fill);
  p.vertices[0] = benchVertex(0, 0, 0x40808080, 0, 0);
  // A sprite needs only two opposite corners. Coordinates 0 to 1 stretch the 256-texel texture 2.5
  // times across and 1.75 times down.
  p.vertices[1] = benchVertex(kWidth, kHeight, 0x40808080, 1, 1);
  p.vertexCount = 2;
  for (auto _ : state) {
    f.backend.drawPrimitive(p);
    benchmark::DoNotOptimize(f.vram.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_TriangleFlat(benchmark::State& s) { fillWithTriangles(s, Fill::kFlat); }
void BM_TriangleGouraud(benchmark::State& s) { fillWithTriangles(s, Fill::kGouraud); }
void BM_TriangleBilinear(benchmark::State& s) { fillWithTriangles(s, Fill::kBilinear); }
void BM_TriangleBlended(benchmark::State& s) { fillWithTriangles(s, Fill::kBlended); }
void BM_SpriteFlat(benchmark::State& s) { fillWithSprite(s, Fill::kFlat); }
void BM_SpriteBilinear(benchmark::State& s) { fillWithSprite(s, Fill::kBilinear); }
void BM_SpriteBlended(benchmark::State& s) { fillWithSprite(s, Fill::kBlended); }

void BM_MemsetFrame(benchmark::State& state) {
  std::vector<uint8_t> frame(size_t(kPixels) * 4);
  uint8_t value = 0;
  for (auto _ : state) {
    // The value changes on each pass and wraps from 255 to 0.
    std::memset(frame.data(), ++value, frame.size());
    benchmark::DoNotOptimize(frame.data());
    // Makes the compiler treat the written bytes as observed, so the memset is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_MemcpyFrame(benchmark::State& state) {
  // Both buffers are filled here, so their pages are already touched when timing starts.
  std::vector<uint8_t> source(size_t(kPixels) * 4, 7), frame(size_t(kPixels) * 4);
  for (auto _ : state) {
    std::memcpy(frame.data(), source.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

}  // namespace

BENCHMARK(BM_TriangleFlat);
BENCHMARK(BM_TriangleGouraud);
BENCHMARK(BM_TriangleBilinear);
BENCHMARK(BM_TriangleBlended);
BENCHMARK(BM_SpriteFlat);
BENCHMARK(BM_SpriteBilinear);
BENCHMARK(BM_SpriteBlended);
BENCHMARK(BM_MemsetFrame);
BENCHMARK(BM_MemcpyFrame);
