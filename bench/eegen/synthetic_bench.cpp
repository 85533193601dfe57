// eegen on a synthetic executable with 5 MiB of code (the size of the
// supported game): the time of the generator's run, the size of its output,
// and with --compile the time to compile that output with 8 jobs.
//
//   bench_eegen_synthetic [--compile] [--keep] [--benchmark_...]
//
// --keep leaves the executable and the output in the temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "eegen/command_line.h"
#include "synthetic_elf.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCodeBytes = 5u * 1024 * 1024;

// The process id in the name keeps simultaneous runs apart. The path is worked out and the folder
// created once; later calls return the same path, which main relies on to find what generate
// wrote.
fs::path workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("eegen_synthetic_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Filled in by generate and read by main for its summary once the benchmarks have run, as is
// generateSeconds.
synthetic::Layout layout;
double generateSeconds = 0;

// Writes the executable and an empty binding list outside the timed loop, then runs the generator
// in this process. The fixed seed 1234 gives each run the same input parameters.
void generate(benchmark::State& state) {
  const fs::path elf = workDir() / "synthetic.elf";
  const fs::path bindings = workDir() / "bindings.txt";
  if (!synthetic::writeSyntheticElf(elf.string(), kCodeBytes, 1234, layout)) {
    state.SkipWithError("cannot write the synthetic executable");
    return;
  }
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // generator opens it.
  std::ofstream(bindings) << "# nothing is bound\n";
  for (auto _ : state) {
    std::ostringstream out, err;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = eegen::runCommandLine({"--elf", elf.string(), "--bindings", bindings.string(), "--out",
                                          (workDir() / "out").string()},
                                         out, err);
    generateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The benchmark is registered with manual time, so this value is what gets reported; building
    // the two string streams is not counted.
    state.SetIterationTime(generateSeconds);
    if (rc != 0) {
      state.SkipWithError(("eegen failed: " + err.str()).c_str());
      return;
    }
  }
  state.counters["code_MiB"] = layout.codeBytes / 1048576.0;
  state.counters["functions"] = layout.functions;
}

// Counts regular files in all subfolders too. The folder must exist, since this form of the
// iterator throws when it cannot open it.
uint64_t outputBytes(const fs::path& dir, size_t& files) {
  uint64_t total = 0;
  files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      total += e.file_size();
      ++files;
    }
  }
  return total;
}

// Returns the first line that starts with the key, or an empty string if none does or the file
// cannot be opened. The match is tied to the start of the line, so "functions " does not pick up
// the "host-functions " line.
std::string manifestLine(const fs::path& manifest, const std::string& key) {
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  bool compile = false, keep = false;
  std::vector<char*> args;
  // Takes out the two options of this program before the benchmark library parses the rest;
  // argv[0] stays first in the list, where the library expects the program name.
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--compile") {
      compile = true;
    } else if (std::string(argv[i]) == "--keep") {
      keep = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  // A single iteration: the generator's run is long enough to time once, and its output folder is
  // then measured by main.
  benchmark::RegisterBenchmark("eegen/synthetic_5MiB", generate)->UseManualTime()->Iterations(1)->Unit(
      benchmark::kSecond);
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const fs::path out = workDir() / "out";
  size_t files = 0;
  const uint64_t bytes = outputBytes(out, files);
  std::printf("\nsynthetic executable: %.2f MiB of code, %u functions (%u huge), %u jump tables\n",
              layout.codeBytes / 1048576.0, layout.functions, layout.hugeFunctions, layout.jumpTables);
  std::printf("eegen: %.1f s, %zu files, %.1f MiB of output\n", generateSeconds, files, bytes / 1048576.0);
  std::printf("%s\n%s\n%s\n", manifestLine(out / "ee_manifest.txt", "table ").c_str(),
              manifestLine(out / "ee_manifest.txt", "functions ").c_str(),
              manifestLine(out / "ee_manifest.txt", "host-functions ").c_str());
  if (compile) {
    // The same flags the build gives generated code.
    const std::string flags = std::string("-std=c++20 -O2 -g0 -march=x86-64-v2 -ffp-contract=off -frounding-math ") +
                              "-fno-strict-aliasing -w -I" KILN_RECOMPILED_DIR " -I" + out.string();
    // Runs in the output folder, so the file names stay relative. Huge groups are compiled after
    // the others, with -O0 placed after the -O2 in flags, because the last level given wins. Each
    // pipeline's status is that of xargs: a failed compile in the first stops the second, while a
    // lack of huge group files leaves xargs nothing to run and counts as success.
    const std::string command = "cd " + out.string() +
                                " && ls ee_group_*.cpp ee_table.cpp ee_bindings.cpp ee_support.cpp ee_check_cases.cpp | xargs -P 8 -I{} " +
                                KILN_CXX + " " + flags + " -c {} -o {}.o && ls ee_huge_group_*.cpp | xargs -P 8 -I{} " +
                                KILN_CXX + " " + flags + " -O0 -c {} -o {}.o";
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A failed compile is only marked in this line; the program still returns 0.
    std::printf("compile of the output (8 jobs): %.1f s%s\n", s, rc == 0 ? "" : " (FAILED)");
  }
  if (keep) {
    std::printf("kept in %s\n", workDir().c_str());
  } else {
    // With an error code passed in, a folder that cannot be removed does not throw and end the
    // program after its results are printed.
    std::error_code ec;
    fs::remove_all(workDir(), ec);
  }
  return 0;
}
