// The table that maps a guest word address to the host function that starts
// or resumes there. Its bounds and slots come from the generated program,
// which registers them once before the program entry runs; nothing here
// knows any program's addresses.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class GuestPcTable {
 public:
  constexpr GuestPcTable() = default;
  GuestPcTable(const GuestPcTable&) = delete;
  GuestPcTable& operator=(const GuestPcTable&) = delete;

  // Takes the generated table: base and end (exclusive) word aligned with
  // base < end, slotCount == (end - base) / 4 and slots present. False, with
  // a message on the standard error stream, for anything else or when a
  // table is already attached; the holder then stays as it was.
  bool attach(uint32_t base, uint32_t end, uint32_t slotCount, const RecompiledFunction* slots);

  // The host function registered at pc, or null. A pc has a function when it
  // is word aligned, the table is not empty, base <= pc < end, its slot index
  // is below the slot count and the slot is set.
  RecompiledFunction find(uint32_t pc) const {
    if ((pc & 3u) != 0 || slotCount_ == 0) return nullptr;
    if (pc < base_ || pc >= end_) return nullptr;
    const uint32_t index = (pc - base_) >> 2;
    if (index >= slotCount_) return nullptr;
    return slots_[index];
  }

  uint32_t base() const { return base_; }
  uint32_t end() const { return end_; }
  uint32_t slotCount() const { return slotCount_; }
  bool attached() const { return slots_ != nullptr; }
  const RecompiledFunction* slots() const { return slots_; }

 private:
  uint32_t base_ = 0;
  uint32_t end_ = 0;
  uint32_t slotCount_ = 0;
  const RecompiledFunction* slots_ = nullptr;
};

// The process's table, the one generated code registers into. It is
// constant-initialised, so registration objects of any unit may run before
// or after this unit's own initialisation.
GuestPcTable& processGuestPcTable();
