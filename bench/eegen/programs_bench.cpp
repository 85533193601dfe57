// Generated code against the host build of the same C and against qemu
// running the MIPS III build, measured in one run with the runs of every
// kind interleaved: each round runs every program once in every mode, the
// order of the modes turning from round to round, so that a change of the
// machine's load falls on all of them alike.
//
//   bench_eegen_programs_run [--rounds N] [--programs sort,hash,...] [--modes generated,host,...]
//
// Modes:
//   generated  generated code in this process through the guest runner, with
//              a scheduler stand-in that does what the EE scheduler does per
//              charge for a lone thread (count cycles, end a slice, read the
//              clock at the slice end) and offers the inline window up to the
//              slice end;
//   scheduler  the same generated code as thread 1 of the real EE scheduler
//              (the kernel's loop, its timers, vertical blanks and pacing as
//              the process's switches set them);
//   host       the host build of the same C (a child process);
//   qemu       the MIPS III build under qemu-mipsn32el (a child process).
// The child processes' start-up is part of their time. Each mode's output
// must be the same; a run that differs or fails ends the benchmark with
// status 1.
//
// Printed: the load before and after, the host build's compiler and flags,
// per program and mode the median with the fastest and slowest run, and the
// ratios of the medians.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_handlers.h"
#include "ee_kernel.h"
#include "eegen/elf_reader.h"
#include "guest_runner.h"
#include "host_command.h"
#include "ps2_runtime.h"

namespace {

const char* const kAllPrograms[] = {"sort", "hash", "interp", "matrix"};
enum Mode { kGenerated, kScheduler, kHost, kQemu, kModeCount };
const char* const kModeNames[] = {"generated", "scheduler", "host", "qemu"};

class SliceScheduler final : public EeSchedulerInterface {
 public:
  // It never asks to leave, but the window needs the runtime's flag.
  explicit SliceScheduler(PS2Runtime& runtime) : never_(runtime.leaveRequest()) {}

  bool chargeGuestCycles(uint32_t instructions) override {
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
  void chargeQuietCycles(uint64_t cycles) override { cycles_ += cycles; }
  uint32_t cyclesPerEightInstructions() const override { return 6; }
  const EeLeaveRequest* leaveFlag() const override { return &never_; }

 private:
  uint64_t cycles_ = 0;
  uint64_t sliceEnd_ = 0x10000;
  std::chrono::steady_clock::time_point lastCheck_;
  const EeLeaveRequest& never_;
};

struct RunResult {
  bool ok = false;
  double seconds = 0;
  std::string output;
  std::string failure;
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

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

bool loadWithSelector(PS2Runtime& runtime, int which, RunResult& r) {
  if (!kiln_test::loadGuestProgram(runtime, KILN_BENCH_ELF) || selectorAddress() == 0) {
    r.failure = "cannot load the benchmark guest";
    return false;
  }
  const uint32_t selector = static_cast<uint32_t>(which);
  std::memcpy(runtime.memory().rdram() + (selectorAddress() & 0x1FFFFFFu), &selector, 4);
  return true;
}

RunResult runGenerated(int which) {
  RunResult r;
  PS2Runtime runtime;
  if (!loadWithSelector(runtime, which, r)) return r;
  SliceScheduler scheduler(runtime);
  kiln_test::GuestRunner runner(runtime, scheduler);
  const auto t0 = Clock::now();
  const kiln_test::GuestRunResult g = runner.run(runtime.mainContext, UINT64_MAX);
  r.seconds = since(t0);
  r.output = g.output;
  r.ok = g.exited && g.exitCode == 0;
  if (!r.ok) r.failure = "the generated run did not exit with 0: " + g.describe();
  return r;
}

RunResult runOnScheduler(int which) {
  RunResult r;
  PS2Runtime runtime;
  if (!loadWithSelector(runtime, which, r)) return r;
  EeScheduler& s = installEeKernel(runtime);
  kiln_bench::BenchOutput output;
  const auto t0 = Clock::now();
  s.resetKernel(runtime.memory().rdram(), &runtime.mainContext);
  s.runSchedulerLoop();
  r.seconds = since(t0);
  r.output = output.text;
  r.ok = output.exited && output.exitCode == 0;
  if (!r.ok) r.failure = "the run on the scheduler did not exit with 0";
  return r;
}

RunResult runChild(const std::string& program, bool qemu) {
  RunResult r;
  std::string command = std::string(KILN_BENCH_HOST_DIR) + "/bench_eegen_host_" + program;
  if (qemu) {
    command = std::string(KILN_QEMU) + " -cpu R4000 " + KILN_BENCH_MIPS3_DIR + "/bench_eegen_mips3_" + program + ".elf";
  }
  int status = 0;
  const auto t0 = Clock::now();
  r.output = kiln_test::hostCommandOutput(command, status);
  r.seconds = since(t0);
  r.ok = status == 0;
  if (!r.ok) r.failure = "the child failed: " + command;
  return r;
}

// The runtime's loader reports on the standard output; the table is printed
// there too.
class QuietStdout {
 public:
  QuietStdout() : saved_(std::cout.rdbuf(nullptr)) {}
  ~QuietStdout() { std::cout.rdbuf(saved_); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  std::streambuf* saved_;
};

RunResult runMode(Mode mode, int which) {
  QuietStdout quiet;
  switch (mode) {
    case kGenerated: return runGenerated(which);
    case kScheduler: return runOnScheduler(which);
    case kHost: return runChild(kAllPrograms[which], false);
    case kQemu: return runChild(kAllPrograms[which], true);
    default: return {};
  }
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Stats {
  double median = 0, min = 0, max = 0;
};

Stats statsOf(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

// The indices of the names in `list` (comma-separated) among `names`.
template <size_t N>
std::vector<int> parseNames(const std::string& list, const char* const (&names)[N]) {
  std::vector<int> out;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    for (size_t i = 0; i < N; ++i) {
      if (name == names[i]) out.push_back(static_cast<int>(i));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<int> programs = {0, 1, 2, 3};
  std::vector<int> modeList = {kGenerated, kScheduler, kHost, kQemu};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--programs" && i + 1 < argc) {
      programs = parseNames(argv[++i], kAllPrograms);
    } else if (a == "--modes" && i + 1 < argc) {
      modeList = parseNames(argv[++i], kModeNames);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--programs sort,hash,interp,matrix] "
                   "[--modes generated,scheduler,host,qemu]\n", argv[0]);
      return 2;
    }
  }
  if (programs.empty() || modeList.empty()) {
    std::fprintf(stderr, "no known program or mode named\n");
    return 2;
  }
  const bool haveQemu = !std::string(KILN_QEMU).empty();
  std::vector<Mode> modes;
  for (int m : modeList) {
    if (m != kQemu || haveQemu) modes.push_back(static_cast<Mode>(m));
  }
  auto has = [&](Mode m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };

  std::printf("load before: %s\n", loadAverage().c_str());
  std::printf("host build: %s %s\n", KILN_BENCH_HOST_COMPILER, KILN_BENCH_HOST_FLAGS);
  if (!haveQemu) std::printf("qemu-mipsn32el is not installed: no qemu runs\n");
  std::fflush(stdout);

  // seconds[program][mode]
  std::map<int, std::array<std::vector<double>, kModeCount>> seconds;
  std::map<int, std::string> outputs;
  for (int round = 0; round < rounds; ++round) {
    for (int p : programs) {
      for (size_t k = 0; k < modes.size(); ++k) {
        const Mode mode = modes[(k + static_cast<size_t>(round)) % modes.size()];
        const RunResult r = runMode(mode, p);
        if (!r.ok) {
          std::fprintf(stderr, "%s/%s: %s\n", kModeNames[mode], kAllPrograms[p], r.failure.c_str());
          return 1;
        }
        auto [it, first] = outputs.emplace(p, r.output);
        if (!first && it->second != r.output) {
          std::fprintf(stderr, "%s/%s: the output differs from the other runs\n", kModeNames[mode], kAllPrograms[p]);
          return 1;
        }
        seconds[p][mode].push_back(r.seconds);
      }
    }
    std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
  }

  std::printf("load after: %s\n", loadAverage().c_str());
  std::printf("\nms per run, median [fastest-slowest] of %d interleaved rounds\n", rounds);
  std::printf("%-8s", "program");
  for (Mode m : modes) std::printf(" %24s", kModeNames[m]);
  std::printf(" %10s %10s %10s\n", "gen/host", "qemu/gen", "sched/gen");
  for (int p : programs) {
    std::array<Stats, kModeCount> s;
    std::printf("%-8s", kAllPrograms[p]);
    for (Mode m : modes) {
      s[m] = statsOf(seconds[p][m]);
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.0f [%.0f-%.0f]", s[m].median * 1e3, s[m].min * 1e3, s[m].max * 1e3);
      std::printf(" %24s", cell);
    }
    // A ratio needs both of its modes.
    auto ratio = [&](Mode a, Mode b) {
      if (has(a) && has(b)) {
        std::printf(" %10.2f", s[a].median / s[b].median);
      } else {
        std::printf(" %10s", "-");
      }
    };
    ratio(kGenerated, kHost);
    ratio(kQemu, kGenerated);
    ratio(kScheduler, kGenerated);
    std::printf("\n");
  }
  return 0;
}
