/*
 * Writes the dispatcher's diagnostic lines to stderr, each kind under a fixed cap. The call log
 * filters by a target list parsed once and holds no lock, while bad returns are remembered as
 * (from, target) pairs under a mutex. Both work on one process-wide object.
 */
#include "dispatch_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context_words.h"

std::vector<uint32_t> parseCallLogTargets(const std::string& list) {
  std::vector<uint32_t> targets;
  const char* p = list.c_str();
  while (*p != '\0') {
    // strtoul stops at the comma, and an empty item still counts as target 0: "1a0,,2b0" gives
    // 0x1a0, 0, 0x2b0. A trailing comma adds nothing.
    targets.push_back(static_cast<uint32_t>(std::strtoul(p, nullptr, 16)));
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return targets;
}

void DispatchDiagnostics::logCall(const std::string& list, uint32_t target, uint32_t fromPc,
                                  const R5900Context& ctx) {
  // Only the first list counts; a different one passed later is ignored.
  if (!callLogParsed_) {
    callLogTargets_ = parseCallLogTargets(list);
    callLogParsed_ = true;
  }
  if (callLogLines_ >= kCallLogLineLimit) return;
  if (std::find(callLogTargets_.begin(), callLogTargets_.end(), target) == callLogTargets_.end()) return;
  const auto now = std::chrono::steady_clock::now();
  // Times run from the first line printed, not from process start, so that line shows 0.00s.
  if (callLogLines_ == 0) callLogOrigin_ = now;
  ++callLogLines_;
  const double seconds = std::chrono::duration<double>(now - callLogOrigin_).count();
  std::fprintf(stderr, "[call] %.2fs %08x from %08x a0 %08x a1 %08x a2 %08x a3 %08x\n", seconds, target, fromPc,
               gprLow32(ctx, ee_reg::kA0), gprLow32(ctx, ee_reg::kA1), gprLow32(ctx, ee_reg::kA2),
               gprLow32(ctx, ee_reg::kA3));
}

void DispatchDiagnostics::reportBadReturn(uint32_t fromPc, uint32_t target, uint32_t returnPc,
                                          const R5900Context& ctx) {
  std::lock_guard<std::mutex> lock(badReturnMutex_);
  // A full set prints nothing more, so it need not grow any further either.
  if (badReturnPairs_.size() >= kBadReturnPairLimit) return;
  // The size is tested again after the insert, so the 64th pair is stored but not printed.
  const bool inserted = badReturnPairs_.insert(pairKey(fromPc, target)).second;
  if (!inserted || badReturnPairs_.size() >= kBadReturnPairLimit) return;
  std::fprintf(stderr,
               "[bmqac] bad return: call 0x%06X -> 0x%06X came back to 0x%08X (expected 0x%06X) ra=0x%08X "
               "sp=0x%08X s0..s4=%08X %08X %08X %08X %08X\n",
               fromPc, target, ctx.pc, returnPc, gprLow32(ctx, ee_reg::kRa), gprLow32(ctx, ee_reg::kSp),
               gprLow32(ctx, 16), gprLow32(ctx, 17), gprLow32(ctx, 18), gprLow32(ctx, 19), gprLow32(ctx, 20));
}

DispatchDiagnostics& dispatchDiagnostics() {
  static DispatchDiagnostics diagnostics;
  return diagnostics;
}
