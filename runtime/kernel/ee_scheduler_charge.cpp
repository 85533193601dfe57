// Cycle charging: the one check generated code makes at every dispatched
// call and loop back edge, and the EE clock that everything on guest time
// follows.
#include <algorithm>

#include "dispatch_signals.h"
#include "ee_scheduler.h"
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kEightUnit = 8;

bool yieldNow() {
  setYieldPending();
  return true;
}

}  // namespace

bool EeScheduler::chargeGuestCycles(uint32_t instructions) {
  const uint32_t cpi = switches_.cyclesPerEightInstructions;
  const uint32_t cycles = cpi == 8 ? instructions : (instructions * cpi + 7u) >> 3;
  if (switches_.frameStats) {
    ++counters_.checkpointCharges;
    counters_.checkpointCycles += cycles;
  }
  chargeCycles(cycles);

  if (leaveNow_.load(std::memory_order_relaxed) || stop_.load(std::memory_order_relaxed)) return yieldNow();

  const uint64_t nextEvent = nextEventCycle_.load(std::memory_order_relaxed);
  if (nextEvent != 0 && clock_ >= nextEvent) {
    leaveNow_.store(true, std::memory_order_relaxed);
    return yieldNow();
  }

  if (switches_.vblankPacing && clock_ >= nextPacingCheck_) {
    nextPacingCheck_ = clock_ + ee_timing::kPacingCheckCycles;
    const int64_t hostDeadline = vblankHostDeadline_.load(std::memory_order_relaxed);
    if (hostDeadline != 0 && hostClock_->now() >= hostDeadline) {
      const uint64_t cycleDeadline = vblankCycleDeadline_.load(std::memory_order_relaxed);
      if (clock_ >= cycleDeadline) {
        pacingHit_ = true;
        leaveNow_.store(true, std::memory_order_relaxed);
        return yieldNow();
      }
      nextPacingCheck_ = cycleDeadline;
    }
  }

  if (clock_ >= sliceEnd_) {
    if (const EeThread* current = currentThread()) {
      const int top = std::clamp<int32_t>(current->priority, 0, kPriorityCount - 1);
      for (int p = 0; p <= top; ++p) {
        if (!readyQueues_[p].empty()) {
          switchRequested_ = true;
          sliceExpired_ = true;
          return yieldNow();
        }
      }
    }
    sliceExpired_ = false;
    sliceEnd_ = clock_ + ee_timing::kSliceCycles;
  }
  return false;
}

namespace {

// Cycles from the clock to a point the clock reaches with a charge: 0 once
// it is there.
uint64_t cyclesUntil(uint64_t clock, uint64_t point) { return point > clock ? point - clock : 0; }

}  // namespace

// Everything chargeGuestCycles looks at after counting, as the distance in
// cycles to where its answer or its state would change. Frame statistics
// count every charge, so they take every charge here.
uint64_t EeScheduler::quietCycles() {
  if (switches_.frameStats || pendingTimerInterrupts_ != 0) return 0;
  if (leaveNow_.load(std::memory_order_relaxed) || stop_.load(std::memory_order_relaxed)) return 0;
  uint64_t quiet = cyclesUntil(clock_, sliceEnd_);
  const uint64_t nextEvent = nextEventCycle_.load(std::memory_order_relaxed);
  if (nextEvent != 0) quiet = std::min(quiet, cyclesUntil(clock_, nextEvent));
  if (switches_.vblankPacing) quiet = std::min(quiet, cyclesUntil(clock_, nextPacingCheck_));
  quiet = std::min(quiet, timers_->quietCycles());
  return std::min(quiet, runtime_.iopQuietCycles());
}

// The sum of charges that each stayed inside quietCycles: counted as they
// would have been one by one, which only added up.
void EeScheduler::chargeQuietCycles(uint64_t cycles) {
  while (cycles != 0) {
    const uint32_t piece = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
    chargeCycles(piece);
    cycles -= piece;
  }
}

void EeScheduler::chargeCycles(uint32_t cycles) {
  const uint32_t c = cycles == 0 ? 1 : cycles;
  clock_ += c;
  if (switches_.frameStats) {
    counters_.cyclesCharged += c;
    if (c == kEightUnit) counters_.eightUnitCycles += c;
  }
  pendingTimerInterrupts_ |= timers_->advance(c);
  runtime_.advanceIop(c);
  if (pendingTimerInterrupts_ != 0) leaveNow_.store(true, std::memory_order_relaxed);
}

// Idle skips and idle waits move the clock in charges of at most 2^32 - 1
// cycles, each one like a charge of generated code.
void EeScheduler::advanceClockTo(uint64_t target) {
  while (clock_ < target) {
    const uint64_t gap = target - clock_;
    const uint32_t piece = gap > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(gap);
    chargeCycles(piece);
    counters_.idleSkipCycles += piece;
  }
}
