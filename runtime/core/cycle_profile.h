// Guest instructions charged per guest pc: the dispatcher charges at the
// call or jump instruction, the loop poll at the loop head, so a pc's share
// is the straight-line work that ended there. Once 1.5 billion instructions
// have been charged it prints its top 20 pcs and starts again from zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class CycleProfile {
 public:
  static constexpr uint64_t kReportThreshold = 1'500'000'000ull;
  static constexpr size_t kReportEntries = 20;

  explicit CycleProfile(bool enabled) : enabled_(enabled) {}
  CycleProfile(const CycleProfile&) = delete;
  CycleProfile& operator=(const CycleProfile&) = delete;

  void charge(uint32_t pc, uint32_t instructions) {
    if (enabled_) add(pc, instructions);
  }

  bool enabled() const { return enabled_; }
  uint64_t total() const { return total_; }
  uint64_t countAt(uint32_t pc) const;

 private:
  void add(uint32_t pc, uint32_t instructions);
  void report();

  bool enabled_;
  std::unordered_map<uint32_t, uint64_t> countsByPc_;
  uint64_t total_ = 0;
};

// The process's profile, on when BMQAC_CYCPROF is present.
CycleProfile& cycleProfile();

void cycleProfileCharge(uint32_t pc, uint32_t instructions);
