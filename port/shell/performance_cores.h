// Hidden runs (tests, benchmarks) on hybrid processors stay on the
// performance cores. Linux names the two core kinds in sysfs:
// /sys/devices/cpu_core/cpus and /sys/devices/cpu_atom/cpus, CPU lists such
// as "0-15". Run before main, so every thread started later inherits it.
//
//   BMQAC_PCORES  '1...': keep on the performance cores; '0...': never
//   KILN_HIDDEN   '1...': keep on them unless BMQAC_PCORES says '0'
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The CPUs of a sysfs CPU list ("0-3,8,10-11"); none for a malformed list.
std::optional<std::vector<int>> parseCpuList(const std::string& text);

struct PerformanceCoreLinks {
  std::function<std::optional<std::string>(const char* name)> environment;
  std::filesystem::path sysfsDevices = "/sys/devices";
  // Restricts the process to these CPUs; false when the system refuses.
  std::function<bool(const std::vector<int>& cpus)> setAffinity;
};

// True when it moved the process (and printed its line).
bool keepOnPerformanceCores(const PerformanceCoreLinks& links);
bool keepOnPerformanceCores();
