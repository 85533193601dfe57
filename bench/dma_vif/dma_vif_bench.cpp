// UNPACK through the VIF1 stream (fast and general paths) for the common
// vertex formats, each against a plain memcpy of the same stream bytes into
// VU data memory; and the round trip of a small VIF1 job through the worker
// thread: start, run, completion on the starting thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ps2_memory.h"
#include "vif1_worker.h"
#include "vif_stream.h"
#include "vif_unpack.h"

namespace {

constexpr uint32_t kCommands = 16;  // 16 UNPACKs of 256 writes: 4096 qwords

// vn, vl of the benchmarked formats.
struct Format {
  uint32_t vn, vl;
};
constexpr Format kV4_32{3, 0}, kV4_16{3, 1}, kV3_32{2, 0};

// One command of the format: 256 writes.
vif_unpack::UnpackShape shapeOf(Format f) {
  vif_unpack::UnpackShape shape;
  shape.vn = f.vn;
  shape.vl = f.vl;
  shape.writes = 256;
  return shape;
}

std::vector<uint8_t> unpackStream(Format f, uint32_t& dataBytes) {
  const vif_unpack::UnpackShape shape = shapeOf(f);
  const uint32_t bytes = vif_unpack::dataBytes(shape);
  dataBytes = bytes * kCommands;
  std::vector<uint8_t> s;
  for (uint32_t c = 0; c < kCommands; ++c) {
    const uint32_t word = ((0x60u | (f.vn << 2) | f.vl) << 24) | (0u << 16) | ((c * 256) & 0x3FFu);
    const size_t at = s.size();
    s.resize(at + 4 + bytes);
    std::memcpy(s.data() + at, &word, 4);
    for (uint32_t i = 0; i < bytes; ++i) s[at + 4 + i] = uint8_t(i * 7 + c);
  }
  return s;
}

void runUnpack(benchmark::State& state, Format f) {
  PS2Memory mem;
  mem.initialize(0x2000000);
  mem.vif1Regs.cycle = 0x0404;
  uint32_t dataBytes = 0;
  const std::vector<uint8_t> stream = unpackStream(f, dataBytes);
  for (auto _ : state) {
    processVif1Stream(mem, stream.data(), uint32_t(stream.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * dataBytes);
}

void BM_UnpackV4_32(benchmark::State& state) { runUnpack(state, kV4_32); }
void BM_UnpackV4_16(benchmark::State& state) { runUnpack(state, kV4_16); }
void BM_UnpackV3_32(benchmark::State& state) { runUnpack(state, kV3_32); }
BENCHMARK(BM_UnpackV4_32);
BENCHMARK(BM_UnpackV4_16);
BENCHMARK(BM_UnpackV3_32);

// The general path on the same streams, for the fast path's gain.
void runGeneral(benchmark::State& state, Format f) {
  std::vector<uint8_t> vu(16384);
  const vif_unpack::UnpackShape shape = shapeOf(f);
  const uint32_t bytes = vif_unpack::dataBytes(shape);
  std::vector<uint8_t> data(bytes * kCommands, 0x5A);
  uint32_t row[4] = {}, col[4] = {};
  vif_unpack::UnpackRegisters regs{0, 0, row, col};
  for (auto _ : state) {
    for (uint32_t c = 0; c < kCommands; ++c) {
      const uint8_t* d = data.data() + c * bytes;
      vif_unpack::unpackGeneral(vu.data(), d, data.data() + data.size(), shape, (c * 256) & 0x3FF, regs);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes * kCommands);
}
void BM_GeneralUnpackV4_32(benchmark::State& state) { runGeneral(state, kV4_32); }
void BM_GeneralUnpackV4_16(benchmark::State& state) { runGeneral(state, kV4_16); }
void BM_GeneralUnpackV3_32(benchmark::State& state) { runGeneral(state, kV3_32); }
BENCHMARK(BM_GeneralUnpackV4_32);
BENCHMARK(BM_GeneralUnpackV4_16);
BENCHMARK(BM_GeneralUnpackV3_32);

// memcpy of the same stream bytes, in the same 256-write pieces, into a
// 16 KiB block.
void runMemcpy(benchmark::State& state, Format f) {
  const vif_unpack::UnpackShape shape = shapeOf(f);
  const uint32_t bytes = vif_unpack::dataBytes(shape);
  std::vector<uint8_t> data(bytes * kCommands, 0x5A);
  std::vector<uint8_t> vu(16384);
  for (auto _ : state) {
    for (uint32_t c = 0; c < kCommands; ++c) {
      std::memcpy(vu.data() + ((c * bytes) % (16384 - bytes + 1)), data.data() + c * bytes, bytes);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes * kCommands);
}
void BM_MemcpyV4_32Bytes(benchmark::State& state) { runMemcpy(state, kV4_32); }
void BM_MemcpyV4_16Bytes(benchmark::State& state) { runMemcpy(state, kV4_16); }
void BM_MemcpyV3_32Bytes(benchmark::State& state) { runMemcpy(state, kV3_32); }
BENCHMARK(BM_MemcpyV4_32Bytes);
BENCHMARK(BM_MemcpyV4_16Bytes);
BENCHMARK(BM_MemcpyV3_32Bytes);

// A one-qword VIF1 transfer started by its CHCR store, run on the worker,
// waited for and completed on this thread.
void BM_Vif1HandOffRoundTrip(benchmark::State& state) {
  PS2Memory mem;
  mem.initialize(0x2000000);
  Vif1Worker& worker = mem.vif1WorkerState();
  const uint32_t nops[4] = {0, 0, 0, 0x07000001u};  // ... MARK 1
  std::memcpy(mem.rdram() + 0x8000, nops, 16);
  for (auto _ : state) {
    mem.writeIORegister(0x10009010, 0x8000);
    mem.writeIORegister(0x10009020, 1);
    mem.writeIORegister(0x10009000, 0x101);
    worker.waitIdle();
    worker.completeFinishedJob();
    benchmark::DoNotOptimize(mem.takeCompletedChannels());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vif1HandOffRoundTrip)->UseRealTime();

}  // namespace
