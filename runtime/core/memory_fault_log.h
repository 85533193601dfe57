// Diagnostic lines for guest accesses that fail in the memory slow paths.
//
// A failed access is an address error recorded in the guest's COP0
// registers and nothing else (a read gives 0), which hides the faults of a
// game that goes on as if nothing happened. With the switch on, each failure
// also prints one line on the standard error stream:
//
//   [mem] AdES 32-bit write at 0x70000001, pc 0x00100040: Unaligned 32-bit write at address: 0x70000001
//
// (with "in the delay slot of 0x..." after the pc when it applies), at most
// kMaxLines of them, then one line saying that further faults are not shown.
//
//   BMQAC_MEMFAULTLOG  present: the lines are printed (read once, on first use)
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "ps2_recompiled.h"

class MemoryFaultLog {
 public:
  static constexpr unsigned kMaxLines = 64;

  explicit MemoryFaultLog(bool enabled, std::FILE* out = stderr) : enabled_(enabled), out_(out) {}

  // The process's log, on when BMQAC_MEMFAULTLOG is present.
  static MemoryFaultLog& processLog();

  bool enabled() const { return enabled_; }

  // One failed access of `bits` bits at `address` by the instruction whose
  // pc the context holds; `why` is the fault's text. Call it before the
  // exception is recorded, which replaces the pc.
  void record(const R5900Context& ctx, bool write, unsigned bits, uint32_t address, const char* why);

 private:
  bool enabled_;
  std::FILE* out_;
  std::atomic<unsigned> lines_{0};
};
