/*
 * Keeps a running instruction count for each guest pc and, when their sum reaches the threshold,
 * prints the largest shares as one stderr line and empties the map and the sum. A disabled profile
 * never gets past charge, so it stays empty. No lock guards the counts, so charges must not come
 * from two threads at once.
 */
#include "cycle_profile.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dispatch_switches.h"

uint64_t CycleProfile::countAt(uint32_t pc) const {
  auto it = countsByPc_.find(pc);
  return it == countsByPc_.end() ? 0 : it->second;
}

void CycleProfile::add(uint32_t pc, uint32_t instructions) {
  countsByPc_[pc] += instructions;
  total_ += instructions;
  // The count just added is in the map by now, so report divides by a total of at least 1.5
  // billion.
  if (total_ >= kReportThreshold) report();
}

void CycleProfile::report() {
  std::vector<std::pair<uint64_t, uint32_t>> entries;
  entries.reserve(countsByPc_.size());
  for (const auto& [pc, count] : countsByPc_) entries.emplace_back(count, pc);
  const size_t kept = std::min(entries.size(), kReportEntries);
  // Larger count first; equal counts put the higher pc first.
  std::partial_sort(entries.begin(), entries.begin() + kept, entries.end(),
                    [](const auto& a, const auto& b) { return a > b; });

  const double total = static_cast<double>(total_);
  char piece[64];
  std::snprintf(piece, sizeof piece, "[cycprof] instructions charged per pc (%% of %.0f M):", total * 1e-6);
  std::string line = piece;
  for (size_t i = 0; i < kept; ++i) {
    // A pc with 300 million of 1.5 billion prints as 20.0.
    std::snprintf(piece, sizeof piece, " %08x:%.1f", entries[i].second,
                  static_cast<double>(entries[i].first) * 100.0 / total);
    line += piece;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  countsByPc_.clear();
  total_ = 0;
}

CycleProfile& cycleProfile() {
  static CycleProfile profile(dispatchSwitches().cycleProfile);
  return profile;
}

void cycleProfileCharge(uint32_t pc, uint32_t instructions) { cycleProfile().charge(pc, instructions); }
