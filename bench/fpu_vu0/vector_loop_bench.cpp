// Generated VU0 and FPU code against the reference interpreter on the same
// guest loop, once with values in the normal range (the fast paths) and once
// with an exponent-255 lane that sends every vector step through the lane-
// by-lane slow path. Time per loop iteration (16 guest instructions).
#include <benchmark/benchmark.h>

#include <cstring>

#include "eegen/elf_reader.h"
#include "eeref/reference_machine.h"
#include "guest_runner.h"
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kIterations = 10000;

class NeverYield final : public EeSchedulerInterface {
 public:
  bool chargeGuestCycles(uint32_t) override { return false; }
  void requestStop() override {}
};

uint32_t loopAddress(const eegen::ElfImage& elf) {
  for (const eegen::ElfSymbol& s : elf.symbols()) {
    if (s.name == "vector_loop") return s.value;
  }
  return 0;
}

struct Inputs {
  uint32_t vf[8][4];
  uint32_t fpr[8];
};

// A rotation by 90 degrees about z; vf1 a point with w = 1, vf2 an axis.
Inputs inputs(bool slow) {
  Inputs in{};
  const uint32_t one = 0x3F800000, minusOne = 0xBF800000;
  const uint32_t vf[8][4] = {{0, 0, 0, one},           {one, 0x40000000, 0x40400000, one},
                             {0, 0, one, 0},           {0, 0, 0, 0},
                             {0, one, 0, 0},           {minusOne, 0, 0, 0},
                             {0, 0, one, 0},           {0, 0, 0, one}};
  std::memcpy(in.vf, vf, sizeof vf);
  // An exponent-255 w lane in the axis: every vector add and subtract of it
  // takes the slow path (the lane is outside the xyz dest field).
  if (slow) in.vf[2][3] = 0x7F800000;
  const uint32_t fpr[8] = {0, 0x3F000000, 0x3F800000, 0, 0x3E800000, 0x40000000, 0x3F800000, 0};
  std::memcpy(in.fpr, fpr, sizeof fpr);
  return in;
}

void runGenerated(benchmark::State& state, bool slow) {
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_BENCH_ELF)) {
    state.SkipWithError("cannot load the guest");
    return;
  }
  const uint32_t loop = loopAddress(eegen::ElfImage::load(KILN_BENCH_ELF));
  NeverYield scheduler;
  kiln_test::GuestRunner runner(runtime, scheduler);
  const Inputs in = inputs(slow);
  for (auto _ : state) {
    R5900Context& ctx = runtime.mainContext;
    for (int n = 1; n < 8; ++n) std::memcpy(&ctx.vf[n], in.vf[n], 16);
    std::memcpy(ctx.fpr, in.fpr, sizeof in.fpr);
    ctx.gpr[4] = _mm_set_epi64x(0, kIterations);
    ctx.gpr[31] = _mm_setzero_si128();
    ctx.pc = loop;
    const kiln_test::GuestRunResult r = runner.run(ctx, 10);
    if (!r.returned) state.SkipWithError("the loop did not return");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIterations);
}

void runReference(benchmark::State& state, bool slow) {
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_BENCH_ELF);
  eeref::ReferenceMachine m;
  m.load(elf);
  const uint32_t loop = loopAddress(elf);
  const Inputs in = inputs(slow);
  for (auto _ : state) {
    eeref::RefState& s = m.state();
    std::memcpy(s.vu0.vf[1], in.vf[1], sizeof(uint32_t) * 4 * 7);
    std::memcpy(s.fpu.fpr, in.fpr, sizeof in.fpr);
    s.gpr[4][0] = kIterations;
    s.gpr[31][0] = 0;
    s.pc = loop;
    // The run ends at pc 0, outside the code.
    if (m.run(uint64_t{kIterations} * 20) != eeref::StopReason::kNoCode) state.SkipWithError(m.stopText().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIterations);
}

void BM_GeneratedVectorLoop(benchmark::State& state) { runGenerated(state, false); }
void BM_GeneratedVectorLoopSlowPath(benchmark::State& state) { runGenerated(state, true); }
void BM_ReferenceVectorLoop(benchmark::State& state) { runReference(state, false); }
void BM_ReferenceVectorLoopSlowPath(benchmark::State& state) { runReference(state, true); }

BENCHMARK(BM_GeneratedVectorLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeneratedVectorLoopSlowPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceVectorLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceVectorLoopSlowPath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
