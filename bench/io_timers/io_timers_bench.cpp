// What the kernel pays per charge of guest cycles (the common case is a
// charge between two timer events), what a timer register read costs, and
// the GIF path's cost per packet held and flushed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gif_queue.h"
#include "ps2_memory.h"

namespace {

// Timer 0 on the horizontal-blank clock with a far compare: almost every
// charge only adds to the pending cycles.
void setUpTimers(PS2Memory& mem) {
  mem.write32(0x10000020, 0xFFFF);
  mem.write32(0x10000010, 0x80 | 0x100 | 3);
  mem.write32(0x10000810, 0x80 | 0x200);  // bus clock, overflow enabled
  mem.ioWord(0x10003020) = 0;             // GIF_STAT exists, as once the game runs
}

void BM_ChargeBetweenEvents(benchmark::State& state) {
  PS2Memory mem;
  mem.initialize(0x2000000);
  setUpTimers(mem);
  uint32_t bits = 0;
  for (auto _ : state) {
    bits |= mem.advanceTimers(12);
    benchmark::DoNotOptimize(bits);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChargeBetweenEvents);

void BM_TimerCountRead(benchmark::State& state) {
  PS2Memory mem;
  mem.initialize(0x2000000);
  setUpTimers(mem);
  for (auto _ : state) {
    mem.advanceTimers(40);
    benchmark::DoNotOptimize(mem.read32(0x10000000));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerCountRead);

void BM_GifPacketsHeldAndFlushed(benchmark::State& state) {
  PS2Memory mem;
  mem.initialize(0x2000000);
  GifQueue queue(GifQueueSettings{});
  uint64_t bytes = 0;
  queue.setSubmitCallback([&](const uint8_t*, uint32_t n) { bytes += n; });
  mem.gifQueue = &queue;
  const std::vector<uint8_t> packet(uint32_t(state.range(0)), 0);
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) mem.submitGifPacket(uint8_t(3 - i % 3), packet.data(), uint32_t(packet.size()), false, false);
    queue.flush();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetBytesProcessed(state.iterations() * 64 * int64_t(packet.size()));
}
BENCHMARK(BM_GifPacketsHeldAndFlushed)->Arg(64)->Arg(4096);

}  // namespace
