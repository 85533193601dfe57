#include "ee_timers.h"

#include <algorithm>

namespace ee_timer {

namespace {

constexpr uint32_t kTimerBase = 0x10000000u;
constexpr uint32_t kTimerStride = 0x800u;
constexpr uint32_t kTimerBlock = 4 * kTimerStride;

// Ticks until COUNT equals COMP; a timer that already sits on COMP has to go
// all the way round.
uint64_t ticksToCompare(const EeTimer& t) {
  const uint32_t d = ((t.comp & 0xFFFFu) - (t.count & 0xFFFFu)) & 0xFFFFu;
  return d == 0 ? 0x10000u : d;
}

uint64_t ticksToOverflow(const EeTimer& t) { return 0x10000u - (t.count & 0xFFFFu); }

}  // namespace

uint64_t clockHz(uint32_t mode) {
  static constexpr uint64_t kClocks[4] = {147456000, 9216000, 576000, 15734};
  return kClocks[mode & kClockSelect];
}

bool decodeRegister(uint32_t physical, int& timer, Register& reg) {
  const uint32_t offset = physical - kTimerBase;
  if (offset >= kTimerBlock) return false;
  const uint32_t inBlock = offset % kTimerStride;
  if (inBlock & ~0x30u) return false;
  const int n = int(offset / kTimerStride);
  const auto r = Register(inBlock >> 4);
  if (r == Register::Hold && n >= 2) return false;
  timer = n;
  reg = r;
  return true;
}

bool advance(EeTimer& t, uint64_t cycles) {
  if (!(t.mode & kCue)) return false;

  // Split the cycles so that no product leaves 64 bits: q x clk stays below
  // 2^63 and r x clk below 2^56 for any cycle count.
  const uint64_t clk = clockHz(t.mode);
  const uint64_t q = cycles / kEeClockHz;
  const uint64_t r = cycles % kEeClockHz;
  const uint64_t total = r * clk + t.fraction;
  const uint64_t ticks = q * clk + total / kEeClockHz;
  t.fraction = total % kEeClockHz;
  if (ticks == 0) return false;

  const uint64_t toCompare = ticksToCompare(t);
  const uint64_t toOverflow = ticksToOverflow(t);
  const uint32_t count = t.count & 0xFFFFu;
  const uint32_t comp = t.comp & 0xFFFFu;
  bool overflow = false;
  if (t.mode & kZret) {
    // Returning to 0 at COMP keeps the count below 0x10000 once it got there.
    overflow = ticks >= toOverflow && toOverflow <= toCompare;
    if (ticks >= toCompare) {
      const uint64_t after = ticks - toCompare;
      t.count = comp ? uint32_t(after % comp) : uint32_t(after & 0xFFFFu);
    } else {
      t.count = uint32_t((count + ticks) & 0xFFFFu);
    }
  } else {
    overflow = ticks >= toOverflow;
    t.count = uint32_t((count + ticks) & 0xFFFFu);
  }

  bool raised = false;
  if (ticks >= toCompare && (t.mode & kCmpe) && !(t.mode & kEquf)) {
    t.mode |= kEquf;
    raised = true;
  }
  if (overflow && (t.mode & kOvfe) && !(t.mode & kOvff)) {
    t.mode |= kOvff;
    raised = true;
  }
  return raised;
}

uint64_t cyclesToEvent(const EeTimer& t) {
  if (!(t.mode & kCue)) return kNoEvent;
  const uint64_t toCompare = ticksToCompare(t);
  const uint64_t toOverflow = ticksToOverflow(t);

  // A flag that is still set means its event was raised already and is not
  // looked for again until the guest clears it.
  uint64_t ticks = kNoEvent;
  if ((t.mode & kCmpe) && !(t.mode & kEquf)) ticks = toCompare;
  const bool overflowReachable = !(t.mode & kZret) || toOverflow <= toCompare;
  if (overflowReachable && (t.mode & kOvfe) && !(t.mode & kOvff)) ticks = std::min(ticks, toOverflow);
  if (ticks == kNoEvent) return kNoEvent;

  // The fewest cycles whose ticks, with the fraction already counted, reach
  // the event: ceil((ticks x EE clock - fraction) / clk).
  const uint64_t clk = clockHz(t.mode);
  const uint64_t cycles = (ticks * kEeClockHz - t.fraction - 1 + clk) / clk;
  return std::max<uint64_t>(cycles, 1);
}

uint32_t readRegister(const EeTimer& t, Register reg) {
  switch (reg) {
    case Register::Count: return t.count & 0xFFFFu;
    case Register::Mode: return t.mode & 0xFFFu;
    case Register::Comp: return t.comp & 0xFFFFu;
    case Register::Hold: return t.hold & 0xFFFFu;
  }
  return 0;
}

void writeRegister(EeTimer& t, Register reg, uint32_t value) {
  switch (reg) {
    case Register::Count:
      t.count = value & 0xFFFFu;
      t.fraction = 0;
      break;
    case Register::Mode: {
      const uint32_t old = t.mode;
      // Bits 0-9 are taken as written; the two flags are cleared by writing 1.
      uint32_t mode = (old & 0xC00u) | (value & 0x3FFu);
      mode &= ~(value & 0xC00u);
      t.mode = mode;
      // A new clock or a stop/start begins counting from a whole tick.
      if ((old ^ mode) & (kClockSelect | kCue)) t.fraction = 0;
      break;
    }
    case Register::Comp: t.comp = value & 0xFFFFu; break;
    case Register::Hold: t.hold = value & 0xFFFFu; break;
  }
}

}  // namespace ee_timer
