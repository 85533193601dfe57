/*
 * Restricts a run to the performance cores of a hybrid processor when the environment asks for it.
 * The environment decides first, then the two sysfs CPU lists are parsed and compared, and only
 * then is the affinity set. The links let a caller replace the environment, the sysfs directory
 * and the affinity call; the overload without arguments fills in the real ones.
 */
#include "performance_cores.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "port_settings.h"

namespace {

// A missing file and an empty one both give no list, since getline fails on either.
std::optional<std::vector<int>> readCpuList(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  return parseCpuList(text);
}

bool startsWith(const std::optional<std::string>& value, char c) {
  return value && !value->empty() && value->front() == c;
}

bool setProcessAffinity(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) {
    // CPU numbers that do not fit the fixed-size set are skipped, as setting them would write
    // outside it.
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  }
  // On Linux, pid 0 means the calling thread. Threads started afterwards inherit the mask, but
  // those already running keep theirs, so this has to come early.
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

std::optional<std::vector<int>> parseCpuList(const std::string& text) {
  std::vector<int> cpus;
  size_t i = 0;
  // Reads one decimal number at i and moves past it. Values of a million or more are refused,
  // which prevents overflow and limits how far a range can expand.
  const auto number = [&](int& out) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 1'000'000) v = v * 10 + (text[i++] - '0');
    out = int(v);
    return v < 1'000'000;
  };
  // "0-3,8" gives 0, 1, 2, 3, 8. Empty text gives an empty list rather than a failure, so the
  // caller tests for that separately.
  while (i < text.size() && text[i] != '\n') {
    int first = 0, last = 0;
    if (!number(first)) return std::nullopt;
    last = first;
    if (i < text.size() && text[i] == '-') {
      ++i;
      if (!number(last) || last < first) return std::nullopt;
    }
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    if (i < text.size() && text[i] == ',') ++i;
    else if (i < text.size() && text[i] != '\n') return std::nullopt;
  }
  return cpus;
}

bool keepOnPerformanceCores(const PerformanceCoreLinks& links) {
  const auto env = [&](const char* name) { return links.environment ? links.environment(name) : std::nullopt; };
  const std::optional<std::string> pcores = env("BMQAC_PCORES");
  // Tested first, so '0' wins even when KILN_HIDDEN asks for the restriction.
  if (startsWith(pcores, '0')) return false;
  if (!startsWith(pcores, '1') && !startsWith(env("KILN_HIDDEN"), '1')) return false;
  const std::optional<std::vector<int>> performance = readCpuList(links.sysfsDevices / "cpu_core" / "cpus");
  const std::optional<std::vector<int>> efficient = readCpuList(links.sysfsDevices / "cpu_atom" / "cpus");
  // One kind of core only (or no hybrid description): nothing to choose.
  if (!performance || !efficient || performance->empty() || efficient->empty()) return false;
  std::set<int> all(performance->begin(), performance->end());
  all.insert(efficient->begin(), efficient->end());
  // With 0-15 and 16-23 the union has 24 CPUs against 16, so there is something to leave out;
  // equal sizes would make the call pointless.
  if (performance->size() >= all.size()) return false;
  if (!links.setAffinity || !links.setAffinity(*performance)) return false;
  std::fprintf(stderr, "[cpu] hidden run: kept on the %zu performance logical CPUs of %lu\n", performance->size(),
               static_cast<unsigned long>(all.size()));
  return true;
}

bool keepOnPerformanceCores() {
  PerformanceCoreLinks links;
  links.environment = PortSettingsStore::processEnvironment;
  links.setAffinity = setProcessAffinity;
  return keepOnPerformanceCores(links);
}
