// Fill rate of the software rasterizer drawing one large batch over 1, 2, 4
// and 8 raster threads, on a 640 x 448 PSMCT32 frame. Items are pixels:
// items_per_second is pixels/s. After the runs the speed-up of each thread
// count over one thread is printed, all measured in the same process, with
// the gain of the span kernels over the per-pixel path on one thread (the
// PerPixel runs) and each figure against the rate it should reach.
//
// Workloads: a deferred batch of full-screen Gouraud triangle pairs, a
// deferred batch of full-screen bilinear sprites, a deferred batch of many
// small triangles, and single full-screen triangles split by rows. The
// submit_share counter is the part of a batch's time that the submitting
// thread spends handing its primitives over, before the drain.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gs_bench_vertex.h"
#include "gs_cpu_backend.h"
#include "gs_psm.h"

namespace {

constexpr int kWidth = 640, kHeight = 448;
constexpr int64_t kFramePixels = int64_t(kWidth) * kHeight;

GsCpuSettings threads(int count, bool defer, GsSpanPath path) {
  GsCpuSettings s;
  s.threadsSet = true;
  s.threads = count;
  s.defer = defer;
  s.spanPath = path;
  return s;
}

struct Frame {
  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  GSCpuBackend backend;
  explicit Frame(const GsCpuSettings& s) : backend(s) {
    backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x) backend.writePixel(PSMCT32, 160 * 32, 4, x, y, 0x80000000u | (x << 8) | y);
  }
};

GsPrimitive base(uint8_t type) {
  GsPrimitive p;
  p.type = type;
  GsDrawContext& c = p.context;
  c.frame.FBW = kWidth / 64;
  c.frame.PSM = PSMCT32;
  c.scissor = {0, kWidth - 1, 0, kHeight - 1};
  c.zbuf.ZBP = 0x100;
  c.zbuf.PSM = PSMZ32;
  c.zbuf.ZMSK = 1;
  c.TEST = uint64_t(1) << 17;
  return p;
}

std::vector<GsPrimitive> gouraudScreens(int screens) {
  std::vector<GsPrimitive> batch;
  GsPrimitive a = base(kGsTriangle);
  a.IIP = 1;
  a.vertexCount = 3;
  GsPrimitive b = a;
  for (int i = 0; i < screens; ++i) {
    const uint32_t tint = uint32_t(i * 7);
    a.vertices[0] = benchVertex(0, 0, 0x400000FF + tint);
    a.vertices[1] = benchVertex(kWidth, 0, 0x4000FF00 + tint);
    a.vertices[2] = benchVertex(0, kHeight, 0x40FF0000 + tint);
    b.vertices[0] = benchVertex(kWidth, 0, 0x4000FF00 + tint);
    b.vertices[1] = benchVertex(kWidth, kHeight, 0x40FFFFFF);
    b.vertices[2] = benchVertex(0, kHeight, 0x40FF0000 + tint);
    batch.push_back(a);
    batch.push_back(b);
  }
  return batch;
}

std::vector<GsPrimitive> bilinearScreens(int screens) {
  std::vector<GsPrimitive> batch;
  GsPrimitive p = base(kGsSprite);
  p.TME = 1;
  GsDrawContext& c = p.context;
  c.tex0.TBP0 = 160 * 32;
  c.tex0.TBW = 4;
  c.tex0.PSM = PSMCT32;
  c.tex0.TW = 8;
  c.tex0.TH = 8;
  c.tex0.TCC = 1;
  c.TEX1 = 1 << 5;
  p.textureWidth = p.textureHeight = 256;
  p.linearFilter = 1;
  p.vertexCount = 2;
  for (int i = 0; i < screens; ++i) {
    p.vertices[0] = benchVertex(0, 0, 0x40808080, 0.01f * float(i), 0);
    p.vertices[1] = benchVertex(kWidth, kHeight, 0x40808080, 1, 1);
    batch.push_back(p);
  }
  return batch;
}

// Triangles of about 24 x 24 pixels spread over the frame, flat and Gouraud.
std::vector<GsPrimitive> smallTriangles(int count, int64_t& pixels) {
  std::vector<GsPrimitive> batch;
  std::mt19937 rng(7);
  GsPrimitive p = base(kGsTriangle);
  p.vertexCount = 3;
  pixels = 0;
  for (int i = 0; i < count; ++i) {
    const float x = float(rng() % (kWidth - 32)), y = float(rng() % (kHeight - 32));
    p.IIP = i & 1;
    p.vertices[0] = benchVertex(x, y, rng());
    p.vertices[1] = benchVertex(x + 32, y + 4, rng());
    p.vertices[2] = benchVertex(x + 6, y + 30, rng());
    pixels += (32 * 30 - 4 * 6) / 2;  // the triangle's area
    batch.push_back(p);
  }
  return batch;
}

void drawBatch(benchmark::State& state, bool defer, const std::vector<GsPrimitive>& batch, int64_t pixelsPerBatch,
               GsSpanPath path = GsSpanPath::kAutomatic) {
  Frame f(threads(int(state.range(0)), defer, path));
  // The submitting thread's time before the drain, a part no raster thread shares.
  std::chrono::steady_clock::duration submitting{}, total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const GsPrimitive& p : batch) f.backend.drawPrimitive(p);
    const auto submitted = std::chrono::steady_clock::now();
    f.backend.flush();
    benchmark::DoNotOptimize(f.vram.data());
    submitting += submitted - start;
    total += std::chrono::steady_clock::now() - start;
  }
  state.SetItemsProcessed(state.iterations() * pixelsPerBatch);
  state.counters["submit_share"] = double(submitting.count()) / double(std::max<int64_t>(total.count(), 1));
  state.counters["parallel_drains_per_batch"] =
      double(f.backend.rasterPoolState().parallelDrains) / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_BatchGouraudScreens(benchmark::State& state) {
  drawBatch(state, true, gouraudScreens(16), 16 * kFramePixels);
}
void BM_BatchBilinearScreens(benchmark::State& state) {
  drawBatch(state, true, bilinearScreens(8), 8 * kFramePixels);
}
void BM_BatchSmallTriangles(benchmark::State& state) {
  int64_t pixels = 0;
  const std::vector<GsPrimitive> batch = smallTriangles(6000, pixels);
  drawBatch(state, true, batch, pixels);
}
// The same batches with every pixel through the per-pixel path.
void BM_BatchGouraudScreensPerPixel(benchmark::State& state) {
  drawBatch(state, true, gouraudScreens(16), 16 * kFramePixels, GsSpanPath::kReference);
}
void BM_BatchBilinearScreensPerPixel(benchmark::State& state) {
  drawBatch(state, true, bilinearScreens(8), 8 * kFramePixels, GsSpanPath::kReference);
}
void BM_BatchSmallTrianglesPerPixel(benchmark::State& state) {
  int64_t pixels = 0;
  const std::vector<GsPrimitive> batch = smallTriangles(6000, pixels);
  drawBatch(state, true, batch, pixels, GsSpanPath::kReference);
}
void BM_SplitGouraudScreen(benchmark::State& state) {
  drawBatch(state, false, gouraudScreens(1), kFramePixels);
}
// One pixel in a batch that spans the frame's rows: what a parallel drain
// costs beyond its drawing (waking the workers and waiting for them). Time
// only; it has no place among the fill rates.
void BM_ParallelDrainOverhead(benchmark::State& state) {
  GsPrimitive p = base(kGsPoint);
  p.vertexCount = 1;
  p.vertices[0] = benchVertex(1, 1, 0xFFFFFFFF);
  Frame f(threads(int(state.range(0)), true, GsSpanPath::kAutomatic));
  for (auto _ : state) {
    f.backend.drawPrimitive(p);
    f.backend.flush();
  }
}

// Collects items_per_second per benchmark and thread count for the summary.
class SpeedupReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median stands for the thread count.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || run.repetitions > 1)) continue;
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end() || run.run_name.args.empty()) continue;
      rates_[run.run_name.function_name][std::atoi(run.run_name.args.c_str())] = it->second.value;
    }
  }
  void printSpeedups() const {
    std::printf("\nSpeed-up over one raster thread (same run, %u hardware threads):\n",
                std::thread::hardware_concurrency());
    for (const auto& [name, byThreads] : rates_) {
      const double one = rate(name, 1);
      if (one <= 0 || name.ends_with("PerPixel")) continue;
      std::printf("  %-32s", name.c_str());
      for (const auto& [count, r] : byThreads) std::printf("  %d: %5.2fx (%6.1f Mpix/s)", count, r / one, r / 1e6);
      std::printf("\n");
    }
    std::printf("\nSpan kernels over the per-pixel path, one raster thread:\n");
    for (const char* name : {"BM_BatchBilinearScreens", "BM_BatchGouraudScreens", "BM_BatchSmallTriangles"}) {
      const double kernels = rate(name, 1), perPixel = rate(std::string(name) + "PerPixel", 1);
      if (kernels > 0 && perPixel > 0) std::printf("  %-32s %5.2fx\n", name, kernels / perPixel);
    }
    printTargets();
  }

 private:
  // items_per_second of a run, 0 when it did not run.
  double rate(const std::string& name, int threads) const {
    const auto byName = rates_.find(name);
    if (byName == rates_.end()) return 0;
    const auto byThreads = byName->second.find(threads);
    return byThreads == byName->second.end() ? 0 : byThreads->second;
  }

  void printTargets() const {
    std::printf("\nAgainst the rates to reach:\n");
    const auto line = [](const char* what, double value, double target, const char* unit) {
      std::printf("  %-52s %7.2f%s (at least %g%s): %s\n", what, value, unit, target, unit,
                  value >= target ? "holds" : "misses");
    };
    const struct {
      const char* name;
      double mpix;
    } singles[] = {{"BM_BatchBilinearScreens", 21}, {"BM_BatchGouraudScreens", 70}, {"BM_BatchSmallTriangles", 100}};
    for (const auto& s : singles) {
      const double one = rate(s.name, 1);
      if (one <= 0) continue;
      line((std::string(s.name) + ", one thread").c_str(), one / 1e6, s.mpix, " Mpix/s");
      const double eight = rate(s.name, 8);
      if (eight > 0) line((std::string(s.name) + ", eight threads over one").c_str(), eight / one, 5, "x");
    }
    const double splitOne = rate("BM_SplitGouraudScreen", 1);
    if (splitOne > 0)
      for (const int count : {2, 4, 8})
        if (const double r = rate("BM_SplitGouraudScreen", count); r > 0)
          line(("BM_SplitGouraudScreen, " + std::to_string(count) + " threads over one").c_str(), r / splitOne, 1,
               "x");
  }

  std::map<std::string, std::map<int, double>> rates_;
};

}  // namespace

BENCHMARK(BM_BatchGouraudScreens)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchBilinearScreens)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchSmallTriangles)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchGouraudScreensPerPixel)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchBilinearScreensPerPixel)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchSmallTrianglesPerPixel)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitGouraudScreen)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelDrainOverhead)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSpeedups();
  benchmark::Shutdown();
  return 0;
}
