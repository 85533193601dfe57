// Cost of the guest memory paths: the inline RDRAM fast path that generated
// code uses for plain RDRAM, and the slow paths through the memory map.
#include <benchmark/benchmark.h>

#include "ps2_runtime.h"

namespace {

// One instance serves all the benchmarks here, so memory contents and ctx carry over from one to
// the next. The 0x2000000 bytes given to initialize (32 MiB) are the range that the address masks
// below are built for.
struct Machine {
  Machine() { runtime.memory().initialize(0x2000000); }
  PS2Runtime runtime;
  R5900Context ctx;
};

// Built on the first call, so the set-up cost falls before the timed loops, which run after each
// benchmark has called this.
Machine& machine() {
  static Machine m;
  return m;
}

void BM_FastPathRead32(benchmark::State& state) {
  uint8_t* rdram = machine().runtime.memory().rdram();
  uint32_t a = 0x100000, sum = 0;
  for (auto _ : state) {
    if (!isSpecialAddress(a)) sum += rdramRead32(rdram, a);
    // Steps 17 words on; the mask wraps at 32 MiB and keeps the address a multiple of 4: 0x1FFFFFC
    // + 0x44 = 0x2000040 becomes 0x40.
    a = (a + 0x44) & 0x1FFFFFC;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FastPathRead32);

void BM_FastPathWrite128(benchmark::State& state) {
  uint8_t* rdram = machine().runtime.memory().rdram();
  const __m128i v = _mm_set1_epi32(7);
  uint32_t a = 0x100000;
  for (auto _ : state) {
    if (!isSpecialAddress(a)) rdramWrite128(rdram, a, v);
    a = (a + 0x50) & 0x1FFFFF0;
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_FastPathWrite128);

void BM_SlowPathScratchpadRead32(benchmark::State& state) {
  Machine& m = machine();
  uint32_t a = 0x70000000, sum = 0;
  for (auto _ : state) {
    sum += m.runtime.slowRead32(m.runtime.memory().rdram(), &m.ctx, a);
    // Walks 16 KiB word by word: after 0x70003FFC the masked offset is 0 and the address returns
    // to 0x70000000.
    a = 0x70000000 | ((a + 4) & 0x3FFC);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SlowPathScratchpadRead32);

void BM_SlowPathIoRegisterWrite32(benchmark::State& state) {
  Machine& m = machine();
  uint32_t v = 0;
  for (auto _ : state) m.runtime.slowWrite32(m.runtime.memory().rdram(), &m.ctx, 0x10003810, ++v);
}
BENCHMARK(BM_SlowPathIoRegisterWrite32);

void BM_SlowPathAddressError(benchmark::State& state) {
  Machine& m = machine();
  for (auto _ : state) benchmark::DoNotOptimize(m.runtime.slowRead32(m.runtime.memory().rdram(), &m.ctx, 0x70000002));
}
BENCHMARK(BM_SlowPathAddressError);

}  // namespace

BENCHMARK_MAIN();
