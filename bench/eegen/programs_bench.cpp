// Generated code against the host build of the same C and against qemu
// running the MIPS III build, measured in one run; the summary at the end
// gives both ratios per program.
//
//   bench_eegen_programs_run [--benchmark_filter=...]
//
// Generated code runs in this process on the runtime through the guest
// runner, with a scheduler stand-in that does what the EE scheduler does per
// charge for a single thread (count cycles, end a slice, read the clock at
// the slice end) and never asks for control. The host and qemu builds run
// as child processes; their start-up is part of their time.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "eegen/elf_reader.h"
#include "guest_runner.h"
#include "ps2_runtime.h"

namespace {

const char* const kPrograms[] = {"sort", "hash", "interp", "matrix"};

class SliceScheduler final : public EeSchedulerInterface {
 public:
  bool chargeGuestCycles(uint32_t instructions) override {
    ++charges;
    cycles_ += (uint64_t{instructions} * 6 + 7) >> 3;
    if (cycles_ >= sliceEnd_) {
      sliceEnd_ = cycles_ + 0x10000;
      lastCheck_ = std::chrono::steady_clock::now();
    }
    return false;
  }
  void requestStop() override {}

  // As the EE scheduler does for a lone thread: charges before the slice end
  // only count, so generated code may add them up inline and hand over the
  // sum.
  uint64_t quietCycles() override { return sliceEnd_ > cycles_ ? sliceEnd_ - cycles_ : 0; }
  void chargeQuietCycles(uint64_t cycles) override {
    ++settlements;
    cycles_ += cycles;
  }
  uint32_t cyclesPerEightInstructions() const override { return 6; }
  const std::atomic<bool>* leaveFlag() const override { return &never_; }

  uint64_t charges = 0;
  uint64_t settlements = 0;

 private:
  uint64_t cycles_ = 0;
  uint64_t sliceEnd_ = 0x10000;
  std::chrono::steady_clock::time_point lastCheck_;
  std::atomic<bool> never_{false};
};

std::map<std::string, double> best;        // "mode/program" -> seconds
std::map<std::string, std::string> outputs;

void record(const std::string& key, double seconds) {
  auto [it, inserted] = best.emplace(key, seconds);
  if (!inserted && seconds < it->second) it->second = seconds;
}

std::string capture(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  status = pclose(p);
  return out;
}

uint32_t selectorAddress() {
  static const uint32_t address = [] {
    const eegen::ElfImage elf = eegen::ElfImage::load(KILN_BENCH_ELF);
    for (const eegen::ElfSymbol& s : elf.symbols()) {
      if (s.name == "bench_selector") return s.value;
    }
    return 0u;
  }();
  return address;
}

void checkOutput(benchmark::State& state, const std::string& program, const std::string& out) {
  auto [it, inserted] = outputs.emplace(program, out);
  if (!inserted && it->second != out) state.SkipWithError(("the output of " + program + " differs between builds").c_str());
}

void generated(benchmark::State& state, int which) {
  const std::string program = kPrograms[which];
  for (auto _ : state) {
    PS2Runtime runtime;
    if (!kiln_test::loadGuestProgram(runtime, KILN_BENCH_ELF) || selectorAddress() == 0) {
      state.SkipWithError("cannot load the benchmark guest");
      return;
    }
    const uint32_t selector = static_cast<uint32_t>(which);
    std::memcpy(runtime.memory().rdram() + (selectorAddress() & 0x1FFFFFFu), &selector, 4);
    SliceScheduler scheduler;
    kiln_test::GuestRunner runner(runtime, scheduler);
    const auto t0 = std::chrono::steady_clock::now();
    const kiln_test::GuestRunResult r = runner.run(runtime.mainContext, UINT64_MAX);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    record("generated/" + program, s);
    if (!r.exited || r.exitCode != 0) {
      state.SkipWithError(("the generated run did not exit: " + r.describe()).c_str());
      return;
    }
    checkOutput(state, program, r.output);
    // Charges that reached the scheduler one by one, and the sums of those
    // made inline.
    state.counters["scheduler_charges"] = static_cast<double>(scheduler.charges);
    state.counters["inline_settlements"] = static_cast<double>(scheduler.settlements);
  }
}

void child(benchmark::State& state, int which, bool qemu) {
  const std::string program = kPrograms[which];
  std::string command = std::string(KILN_BENCH_HOST_DIR) + "/bench_eegen_host_" + program;
  if (qemu) {
    if (std::string(KILN_QEMU).empty()) {
      state.SkipWithError("qemu-mipsn32el is not installed");
      return;
    }
    command = std::string(KILN_QEMU) + " -cpu R4000 " + KILN_BENCH_MIPS3_DIR + "/bench_eegen_mips3_" + program + ".elf";
  }
  for (auto _ : state) {
    int status = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = capture(command, status);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    record(std::string(qemu ? "qemu/" : "host/") + program, s);
    if (status != 0) {
      state.SkipWithError(("the child failed: " + command).c_str());
      return;
    }
    checkOutput(state, program, out);
  }
}

void registerAll() {
  for (int i = 0; i < 4; ++i) {
    const std::string p = kPrograms[i];
    benchmark::RegisterBenchmark(("generated/" + p).c_str(), generated, i)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("host/" + p).c_str(), child, i, false)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("qemu/" + p).c_str(), child, i, true)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  }
}

void printSummary() {
  std::printf("\n%-8s %12s %12s %12s %16s %12s %16s\n", "program", "generated", "host", "qemu", "generated/host",
              "qemu/host", "qemu/generated");
  for (const char* p : kPrograms) {
    const auto g = best.find(std::string("generated/") + p), h = best.find(std::string("host/") + p),
               q = best.find(std::string("qemu/") + p);
    if (g == best.end() || h == best.end()) continue;
    const double qs = q == best.end() ? 0.0 : q->second;
    std::printf("%-8s %10.1fms %10.1fms %10.1fms %16.2f %12.2f %16.2f\n", p, g->second * 1e3, h->second * 1e3,
                qs * 1e3, g->second / h->second, qs / h->second, qs / g->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
