// eegen on a synthetic executable with 5 MiB of code (the size of the
// supported game), with the game build's number of build groups: the time
// of the generator's run, the size of its output, and with --compile the
// time to compile that output with JOBS jobs (8 unless given) and the flags
// the build gives generated code, and the peak memory of the largest
// compiler process.
//
//   bench_eegen_synthetic [--compile] [--jobs N] [--keep] [--benchmark_...]
//
// --keep leaves the executable and the output in the temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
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

fs::path workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("eegen_synthetic_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

synthetic::Layout layout;
double generateSeconds = 0;

void generate(benchmark::State& state) {
  const fs::path elf = workDir() / "synthetic.elf";
  const fs::path bindings = workDir() / "bindings.txt";
  if (!synthetic::writeSyntheticElf(elf.string(), kCodeBytes, 1234, layout)) {
    state.SkipWithError("cannot write the synthetic executable");
    return;
  }
  std::ofstream(bindings) << "# nothing is bound\n";
  for (auto _ : state) {
    std::ostringstream out, err;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = eegen::runCommandLine({"--elf", elf.string(), "--bindings", bindings.string(), "--out",
                                          (workDir() / "out").string(), "--groups",
                                          std::to_string(KILN_GAME_BUILD_GROUPS)},
                                         out, err);
    generateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(generateSeconds);
    if (rc != 0) {
      state.SkipWithError(("eegen failed: " + err.str()).c_str());
      return;
    }
  }
  state.counters["code_MiB"] = layout.codeBytes / 1048576.0;
  state.counters["functions"] = layout.functions;
}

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
  int jobs = 8;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--compile") {
      compile = true;
    } else if (std::string(argv[i]) == "--keep") {
      keep = true;
    } else if (std::string(argv[i]) == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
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
    // The flags the build gives generated code; GNU time reports the largest
    // compiler process of each xargs run.
    const std::string flags = std::string(KILN_GENERATED_FLAGS) + " -I" KILN_RECOMPILED_DIR " -I" + out.string();
    const std::string j = std::to_string(jobs);
    const std::string timeFormat = " /usr/bin/time -f '%e s wall, %M KB peak of one compiler process' ";
    const std::string command =
        "cd " + out.string() + " &&" + timeFormat + "sh -c 'ls ee_group_*.cpp ee_table.cpp ee_bindings.cpp ee_support.cpp ee_check_cases.cpp |" +
        " xargs -P " + j + " -I{} " + KILN_CXX + " " + flags + " -c {} -o {}.o' && echo '  (the optimised groups)' &&" +
        timeFormat + "sh -c 'ls ee_huge_group_*.cpp | xargs -P " + j + " -I{} " + KILN_CXX + " " + flags + " " +
        KILN_HUGE_FLAGS + " -c {} -o {}.o' && echo '  (the huge groups)'";
    std::printf("compile flags: %s\nhuge groups add: %s\n", KILN_GENERATED_FLAGS, KILN_HUGE_FLAGS);
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("compile of the output (%d jobs): %.1f s%s\n", jobs, s, rc == 0 ? "" : " (FAILED)");
  }
  if (keep) {
    std::printf("kept in %s\n", workDir().c_str());
  } else {
    std::error_code ec;
    fs::remove_all(workDir(), ec);
  }
  return 0;
}
