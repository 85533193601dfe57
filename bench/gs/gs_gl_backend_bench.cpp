// Frames per second of the OpenGL GS backend against the software
// rasterizer with its raster threads, on the same stream of GS work, in one
// run. A frame is everything one guest frame hands the backend followed by
// the display refresh's present: the software rasterizer draws and reads
// the picture out; the OpenGL backend records, then at present executes the
// batch, writes the drawn pixels back and reads the picture out.
//
// Streams: the demo's scene (its texture upload, the Gouraud strip and the
// textured sprite of demo/demo_picture.h) and a heavier synthetic one (a
// full-screen background sprite and 4000 textured triangles of about 24 x 24
// pixels over four 64 x 64 textures, half bilinear, half blended, with Z).
// The OpenGL backend runs at internal scales 1 and 3. Needs a display
// (xvfb-run -a); under llvmpipe, LP_NUM_THREADS sets its rasterizer threads.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench/gs/gs_gl_backend_bench
//
// Benchmarks are interleaved and repeated (5 times unless the command line
// says otherwise); the summary quotes medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo_picture.h"
#include "gs_bench_vertex.h"
#include "gs_cpu_backend.h"
#include "gs_gl_backend.h"
#include "gs_psm.h"
#include "platform/window.h"

namespace {

constexpr int kWidth = 640, kHeight = 448;
constexpr uint32_t kTextureTbp = 0x3000;  // four 64 x 64 PSMCT32 textures from here, 64 blocks apart
constexpr uint32_t kZbp = 0x100;

// One item of a frame's stream.
struct Step {
  enum Kind { kDraw, kUpload } kind = kDraw;
  GsPrimitive primitive;
  GsTransferSetup transfer;
  std::vector<uint32_t> pixels;
};

GsDrawContext frameContext() {
  GsDrawContext c;
  c.frame.FBW = kWidth / 64;
  c.frame.PSM = PSMCT32;
  c.scissor = {0, kWidth - 1, 0, kHeight - 1};
  c.zbuf.ZBP = kZbp;
  c.zbuf.PSM = PSMZ24;
  c.zbuf.ZMSK = 1;
  c.TEST = uint64_t(1) << 16 | uint64_t(1) << 17;
  return c;
}

Step upload(uint32_t tbp, uint32_t size, std::vector<uint32_t> pixels) {
  Step s;
  s.kind = Step::kUpload;
  s.transfer.DBP = tbp;
  s.transfer.DBW = uint8_t(std::max<uint32_t>(size / 64, 1));
  s.transfer.DPSM = PSMCT32;
  s.transfer.RRW = uint16_t(size);
  s.transfer.RRH = uint16_t(size);
  s.transfer.XDIR = kGsHostToLocal;
  s.pixels = std::move(pixels);
  return s;
}

Step draw(const GsPrimitive& p) {
  Step s;
  s.primitive = p;
  return s;
}

GsPrimitive withTexture(GsPrimitive p, uint32_t tbp, bool bilinear) {
  p.TME = 1;
  p.context.tex0.TBP0 = tbp;
  p.context.tex0.TBW = 1;
  p.context.tex0.PSM = PSMCT32;
  p.context.tex0.TW = p.context.tex0.TH = 6;
  p.context.tex0.TCC = 1;
  p.context.TEX1 = bilinear ? uint64_t(1) << 5 | uint64_t(1) << 6 : 0;
  p.textureWidth = p.textureHeight = 64;
  p.linearFilter = bilinear ? 1 : 0;
  return p;
}

std::vector<Step> demoStream() {
  std::vector<Step> steps;
  std::vector<uint32_t> texels;
  for (uint32_t y = 0; y < DEMO_TEXTURE_SIZE; ++y)
    for (uint32_t x = 0; x < DEMO_TEXTURE_SIZE; ++x) texels.push_back(demoTexel(x, y));
  steps.push_back(upload(DEMO_TEXTURE_TBP, DEMO_TEXTURE_SIZE, texels));
  GsPrimitive t;
  t.type = kGsTriangle;
  t.IIP = 1;
  t.vertexCount = 3;
  t.context = frameContext();
  for (int i = 0; i + 2 < DEMO_STRIP_VERTICES; ++i) {
    for (int k = 0; k < 3; ++k) {
      const DemoVertex& v = demoStrip[i + k];
      t.vertices[k] = benchVertex(v.x, v.y, uint32_t(v.r) | uint32_t(v.g) << 8 | uint32_t(v.b) << 16 | uint32_t(v.a) << 24);
    }
    steps.push_back(draw(t));
  }
  GsPrimitive s;
  s.type = kGsSprite;
  s.vertexCount = 2;
  s.FST = 1;
  s.context = frameContext();
  s = withTexture(s, DEMO_TEXTURE_TBP, false);
  s.context.tex0.TFX = 1;
  for (int k = 0; k < 2; ++k) {
    s.vertices[k] = benchVertex(demoSprite[k].x, demoSprite[k].y, 0xFF808080u);
    s.vertices[k].u = uint16_t(demoSprite[k].u << 4);
    s.vertices[k].v = uint16_t(demoSprite[k].v << 4);
  }
  steps.push_back(draw(s));
  return steps;
}

std::vector<Step> syntheticStream() {
  std::vector<Step> steps;
  std::mt19937 rng(11);
  GsPrimitive background;
  background.type = kGsSprite;
  background.vertexCount = 2;
  background.FST = 1;
  background.context = frameContext();
  background = withTexture(background, kTextureTbp, true);
  background.vertices[0] = benchVertex(0, 0, 0x80808080u);
  background.vertices[1] = benchVertex(kWidth, kHeight, 0x80808080u);
  background.vertices[1].u = 64 << 4;
  background.vertices[1].v = 64 << 4;
  steps.push_back(draw(background));
  for (int i = 0; i < 4000; ++i) {
    GsPrimitive p;
    p.type = kGsTriangle;
    p.vertexCount = 3;
    p.IIP = 1;
    p.context = frameContext();
    p.context.zbuf.ZMSK = 0;
    p.context.TEST = uint64_t(1) << 16 | uint64_t(2) << 17;  // greater or equal
    p = withTexture(p, kTextureTbp + 64 * uint32_t(i % 4), i % 2 == 0);
    if (i % 4 >= 2) {
      p.ABE = 1;
      p.context.ALPHA = 0x44;  // (Cs - Cd) As + Cd
    }
    const float x = float(rng() % (kWidth - 28)), y = float(rng() % (kHeight - 28));
    const double z = double(rng() % 0xFFFFFF);
    const float corners[3][2] = {{x, y}, {x + 28, y + 3}, {x + 5, y + 26}};
    for (int k = 0; k < 3; ++k) {
      GsVertex v = benchVertex(corners[k][0], corners[k][1], 0x80000000u | (rng() & 0xFFFFFF),
                               float(rng() % 64) / 64.0f, float(rng() % 64) / 64.0f);
      v.z = z;
      p.vertices[k] = v;
    }
    steps.push_back(draw(p));
  }
  return steps;
}

std::vector<Step> stream(int scene) { return scene == 0 ? demoStream() : syntheticStream(); }

GsDisplayRequest showFrame() {
  GsDisplayRequest q;
  q.PMODE = 1;
  q.DISPFB1 = uint64_t(kWidth / 64) << 9;
  q.DISPLAY1 = (uint64_t(3) << 23) | (uint64_t(2559) << 32) | (uint64_t(447) << 44);
  return q;
}

void runFrame(GSRasterBackend& backend, const std::vector<Step>& steps, const GsDisplayRequest& show) {
  for (const Step& s : steps) {
    if (s.kind == Step::kUpload) {
      backend.beginTransfer(s.transfer);
      backend.writeTransferData(reinterpret_cast<const uint8_t*>(s.pixels.data()), uint32_t(s.pixels.size() * 4));
    } else {
      backend.drawPrimitive(s.primitive);
    }
  }
  backend.flush();
  benchmark::DoNotOptimize(backend.present(show));
}

std::vector<uint8_t> preparedMemory() {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  ensureSwizzleTables();
  for (uint32_t t = 0; t < 4; ++t)
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x)
        writePixel32(vram.data(), kTextureTbp + 64 * t, 1, x, y,
                     0xFF000000u | uint32_t(x * 4 + int32_t(t) * 20) | uint32_t(y * 4) << 8 | (t * 60) << 16);
  return vram;
}

kiln::platform::Window& benchWindow() {
  static kiln::platform::Window window;
  if (!window.isOpen()) {
    kiln::platform::WindowOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.title = "gs gl bench";
    options.hidden = true;
    if (!window.open(options)) {
      std::fprintf(stderr, "needs a display: run under xvfb-run -a\n");
      std::exit(2);
    }
  }
  return window;
}

// Args: scene (0 demo, 1 synthetic), renderer (0 software, else the GL scale).
void BM_Frame(benchmark::State& state) {
  const std::vector<Step> steps = stream(int(state.range(0)));
  const int renderer = int(state.range(1));
  std::vector<uint8_t> vram = preparedMemory();
  std::unique_ptr<GSRasterBackend> backend;
  if (renderer == 0) {
    GsCpuSettings settings = GsCpuSettings::process();
    settings.defer = true;
    backend = std::make_unique<GSCpuBackend>(settings);
  } else {
    benchWindow();
    GsGlBackendOptions options;
    options.scale = renderer;
    backend = std::make_unique<GsGlBackend>(options);
  }
  backend->attachLocalMemory(vram.data(), uint32_t(vram.size()));
  const GsDisplayRequest show = showFrame();
  runFrame(*backend, steps, show);  // targets, textures and workers exist from here on
  for (auto _ : state) runFrame(*backend, steps, show);
  state.SetItemsProcessed(state.iterations());
  if (renderer == 0) state.counters["raster_threads"] = static_cast<GSCpuBackend&>(*backend).rasterPoolState().threadCount;
}

// Collects frames per second for the summary.
class FrameRateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || run.repetitions > 1)) continue;
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      int scene = 0, renderer = 0;
      if (std::sscanf(run.run_name.args.c_str(), "scene:%d/renderer:%d", &scene, &renderer) != 2) continue;
      fps_[scene][renderer] = it->second.value;
    }
  }
  void printSummary() const {
    const char* lp = std::getenv("LP_NUM_THREADS");
    std::printf("\nFrames per second, medians of this run (LP_NUM_THREADS %s, %u hardware threads, %u raster "
                "threads of the software rasterizer):\n",
                lp ? lp : "unset (llvmpipe's default)", std::thread::hardware_concurrency(),
                resolveRasterThreadCount(GsCpuSettings::process(), std::thread::hardware_concurrency()));
    for (const auto& [scene, byRenderer] : fps_) {
      const auto cpu = byRenderer.find(0);
      if (cpu == byRenderer.end() || cpu->second <= 0) continue;
      std::printf("  %-10s software %8.1f", scene == 0 ? "demo" : "synthetic", cpu->second);
      for (const auto& [renderer, fps] : byRenderer)
        if (renderer != 0) std::printf("   GL %dx %8.1f (%.2fx)", renderer, fps, fps / cpu->second);
      std::printf("\n");
    }
  }

 private:
  std::map<int, std::map<int, double>> fps_;
};

}  // namespace

BENCHMARK(BM_Frame)
    ->ArgsProduct({{0, 1}, {0, 1, 3}})
    ->ArgNames({"scene", "renderer"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5", interleave = "--benchmark_enable_random_interleaving=true";
  bool haveRepetitions = false;
  for (int i = 1; i < argc; ++i) haveRepetitions |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!haveRepetitions) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  FrameRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  benchmark::Shutdown();
  return 0;
}
