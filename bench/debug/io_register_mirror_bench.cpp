// The DMA/IO tab reads the I/O registers that the game thread uses. The tab
// hands its reads to the game thread (the vertical-blank link serves them),
// so the game thread's register accesses stay as they were; what it pays is
// one flag test per blank, and the 21 reads at a blank after the tab asked.
// The alternative, serialising every register access with the main thread's
// reads, would put a lock on each access: measured here beside it.
//
//   bench_debug_io_registers --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <functional>
#include <mutex>

#include "ps2_memory.h"
#include "runtime_debugger.h"

namespace {

constexpr uint32_t kVif1Madr = 0x10009010, kVif1Qwc = 0x10009020;

PS2Memory& memory() {
  static PS2Memory* m = [] {
    auto* mem = new PS2Memory;
    mem->initialize(0x2000000);
    return mem;
  }();
  return *m;
}

// A DMA register written and read back through the memory map, as generated
// code and the DMA set-up do.
void BM_RegisterAccess(benchmark::State& state) {
  PS2Memory& mem = memory();
  uint32_t v = 0x100000;
  for (auto _ : state) {
    mem.write32(kVif1Madr, v);
    v = mem.read32(kVif1Madr) + 16;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RegisterAccess);

// The same with a lock around each access (the serialising alternative).
void BM_RegisterAccessSerialised(benchmark::State& state) {
  PS2Memory& mem = memory();
  std::mutex lock;
  uint32_t v = 0x100000;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> guard(lock);
      mem.write32(kVif1Madr, v);
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      v = mem.read32(kVif1Madr) + 16;
    }
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RegisterAccessSerialised);

// The vertical-blank link before the debugger chains onto it: the GS dump's
// hook or nothing, here an empty previous link.
void BM_VblankLinkBefore(benchmark::State& state) {
  std::function<void(uint64_t)> link = [](uint64_t count) { benchmark::DoNotOptimize(count); };
  uint64_t count = 0;
  for (auto _ : state) link(++count);
}
BENCHMARK(BM_VblankLinkBefore);

// After: the debugger's link calls the previous one, then the mirror, which
// nobody asked (the DMA/IO tab not selected, or the window hidden).
void BM_VblankLinkWithIdleMirror(benchmark::State& state) {
  auto mirror = std::make_shared<IoRegisterMirror>();
  std::function<void(uint64_t)> previous = [](uint64_t count) { benchmark::DoNotOptimize(count); };
  PS2Memory* mem = &memory();
  std::function<void(uint64_t)> link = [previous, mirror, mem](uint64_t count) {
    if (previous) previous(count);
    mirror->serve(*mem);
  };
  uint64_t count = 0;
  for (auto _ : state) link(++count);
}
BENCHMARK(BM_VblankLinkWithIdleMirror);

// A blank after the tab asked: the 21 reads and the hand-over.
void BM_VblankLinkServingTheTab(benchmark::State& state) {
  IoRegisterMirror mirror;
  PS2Memory& mem = memory();
  mem.write32(kVif1Qwc, 4);
  for (auto _ : state) {
    mirror.request();
    mirror.serve(mem);
  }
}
BENCHMARK(BM_VblankLinkServingTheTab);

}  // namespace
