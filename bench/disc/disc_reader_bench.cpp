// What a media player pays to find and read a file on the disc image: a
// repeated lookup is one map search, a first lookup opens the image and walks
// its directories, reads go through one shared stream.
#include <benchmark/benchmark.h>

#include <vector>

#include "disc_image_reader.h"

namespace {

const std::filesystem::path kImage = DISC_IMAGE;
constexpr const char* kDeepPath = "DATA/MANY/LONG_FILE_NAME_NUMBER_119.DAT";

void BM_LookupCached(benchmark::State& state) {
  DiscImageReader reader;
  IsoDirRecord r;
  if (!reader.findFile(kImage, kDeepPath, r)) state.SkipWithError("fixture image missing");
  for (auto _ : state) benchmark::DoNotOptimize(reader.findFile(kImage, kDeepPath, r));
}
BENCHMARK(BM_LookupCached);

// Opens the image, checks its descriptor and walks three directories.
void BM_LookupOpenAndWalk(benchmark::State& state) {
  IsoDirRecord r;
  for (auto _ : state) {
    DiscImageReader reader;
    benchmark::DoNotOptimize(reader.findFile(kImage, kDeepPath, r));
  }
}
BENCHMARK(BM_LookupOpenAndWalk);

void BM_Read(benchmark::State& state) {
  DiscImageReader reader;
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(reader.read(kImage, 44 * 2048, buffer.data(), buffer.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Read)->Arg(2048)->Arg(64 * 1024)->Arg(256 * 1024);

}  // namespace

BENCHMARK_MAIN();
