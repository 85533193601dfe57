// Interpreted VU1 throughput on a transform-and-kick microprogram: the
// figure native programs are measured against.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "vu_assembler.h"
#include "vu_transform_program.h"
#include "vu_unit.h"

namespace {

// Assembles the microprogram once, fills one data memory with generated vertices and reruns the
// same unit over both, so the timed loop holds only startProgram. The path 1 callback counts
// packets, and that count decides afterwards whether the rates are reported.
void BM_InterpretTransformAndKick(benchmark::State& state) {
  const uint32_t vertexCount = static_cast<uint32_t>(state.range(0));
  const vuasm::AssembleResult program = vuasm::assemble(vuTransformProgram());
  if (!program.ok()) {
    state.SkipWithError(program.errors.front().c_str());
    return;
  }
  std::vector<uint8_t> code = program.image;
  std::vector<uint8_t> data(16384);
  std::vector<VuTransformVertex> vertices;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    // The remainders keep x in -8 to 8, y in 0 to 5 and z in 1 to 5, so z is never zero; vertex 20
    // gives (-5, 4.5, 1).
    vertices.push_back({static_cast<float>(i % 17) - 8.0f, static_cast<float>(i % 11) * 0.5f, 1.0f + (i % 5)});
  }
  vuTransformSetup(data.data(), vertices);

  std::atomic<uint64_t> codeVersion{1};
  uint64_t packets = 0;
  VuHostLink link;
  link.memory = &code;
  link.microMemory = code.data();
  link.codeVersion = &codeVersion;
  link.submitPath1 = [&packets](const uint8_t*, uint32_t) { ++packets; };
  VuRunStatistics stats(0);
  auto unit = std::make_unique<VuUnit>();
  unit->reset(1);
  unit->setStatistics(&stats);

  // The cycle counter runs on across runs, so the rate below uses its difference from here.
  const uint64_t startCycle = unit->cycle;
  for (auto _ : state) {
    unit->startProgram(code.data(), 16384, data.data(), 16384, &link, 0, 0, 0, 1u << 20);
    benchmark::DoNotOptimize(unit->state.vf[11][0]);
  }
  // Rates are derived from the iteration count, so a run that kicked no packet or two would
  // falsify them.
  if (packets != static_cast<uint64_t>(state.iterations()) || unit->halted) {
    state.SkipWithError("the program did not kick once per run");
    return;
  }
  const double pairs = static_cast<double>(vuTransformPairs(vertexCount)) * static_cast<double>(state.iterations());
  state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
  // A pair is one upper and one lower instruction, hence twice the pairs.
  state.counters["instructions/s"] = benchmark::Counter(2 * pairs, benchmark::Counter::kIsRate);
  state.counters["vu_cycles/s"] =
      benchmark::Counter(static_cast<double>(unit->cycle - startCycle), benchmark::Counter::kIsRate);
  state.counters["vertices/s"] =
      benchmark::Counter(static_cast<double>(vertexCount) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretTransformAndKick)->Arg(8)->Arg(80);

}  // namespace
