// Native against interpreted VU1 on each test microprogram: the same image,
// seeded inputs and entry through VuUnit::startProgram, once with native
// programs consulted and once without, repeated and interleaved in one run;
// after the runs the median times give each program's speed-up.
//
//   build/default/bench/vu1/bench_vu1_native [--benchmark_repetitions=N]
//
// A program's runs keep its registers from run to run; its work does not
// change, as the inputs that steer it (counts, addresses) are data it does
// not overwrite.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "native_vu1_rig.h"

namespace {

using namespace native_vu1_test;

void runProgram(benchmark::State& state, const std::string& name, bool native) {
  NativeVu1Rig rig;
  if (!rig.loadProgram(name)) {
    state.SkipWithError("no image");
    return;
  }
  rig.seed(7);
  ScopedNativeSwitches switches(native, false);
  for (auto _ : state) {
    rig.start(0);
    rig.packets.clear();
    rig.packetCycles.clear();
    benchmark::DoNotOptimize(rig.state().vf[1][0]);
  }
  const NativeRunCounts counts = rig.stats().nativeCounts();
  if (native && counts.ended + counts.bailed != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("a run was not native");
    return;
  }
  if (!native && counts.ended + counts.bailed != 0) state.SkipWithError("a run was native");
  state.counters["vu_cycles/run"] = benchmark::Counter(
      static_cast<double>(rig.unit().cycle) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}

// Keeps the median of each benchmark's repetitions (or its only run).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) medians_[name] = run.GetAdjustedRealTime();
    }
  }
  // Programs that end natively, then those that stop early by design (the
  // interpreter finishes them, so their native share is small).
  void printRatios() const {
    double lowest = 0;
    for (const bool stopsEarly : {false, true}) {
      std::printf(stopsEarly ? "\nprograms that stop early (bail_): the interpreter runs most of them\n"
                             : "\nnative speed-up (interpreted / native, median real time):\n");
      for (const auto& [name, nativeTime] : medians_) {
        if (name.rfind("native/", 0) != 0) continue;
        const std::string program = name.substr(7);
        if ((program.rfind("bail_", 0) == 0) != stopsEarly) continue;
        const auto interp = medians_.find("interpreted/" + program);
        if (interp == medians_.end() || nativeTime <= 0) continue;
        const double ratio = interp->second / nativeTime;
        if (!stopsEarly) lowest = lowest == 0 ? ratio : std::min(lowest, ratio);
        std::printf("  %-18s %8.1fx  (%.0f ns native, %.0f ns interpreted)\n", program.c_str(), ratio, nativeTime,
                    interp->second);
      }
      if (!stopsEarly) std::printf("  lowest             %8.1fx\n", lowest);
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions unless the command line says otherwise.
  std::vector<std::string> defaults = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};
  std::vector<char*> args(argv, argv + argc);
  for (std::string& d : defaults) {
    const std::string key = d.substr(0, d.find('='));
    const bool given = std::any_of(args.begin() + 1, args.end(), [&](const char* a) { return std::string(a).rfind(key, 0) == 0; });
    if (!given) args.push_back(d.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  for (const std::string& name : tableProgramNames()) {
    if (name.rfind("limit_", 0) == 0) continue;
    benchmark::RegisterBenchmark(("native/" + name).c_str(), [name](benchmark::State& s) { runProgram(s, name, true); });
    benchmark::RegisterBenchmark(("interpreted/" + name).c_str(),
                                 [name](benchmark::State& s) { runProgram(s, name, false); });
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
