// How the kernel reaches the four EE timers: every charge of EE cycles
// advances them, and idle skips and idle waits are bounded by their next
// event. The timers themselves live in PS2Memory; tests put stand-ins here.
#pragma once

#include <cstdint>

class PS2Memory;

class EeTimerPort {
 public:
  static constexpr uint64_t kNoEvent = ~uint64_t(0);

  virtual ~EeTimerPort() = default;
  // Counts charged EE cycles; bit i set when timer i raised an interrupt.
  virtual uint32_t advance(uint64_t cycles) = 0;
  // EE cycles until the next enabled compare or overflow event, kNoEvent
  // when none can fall due.
  virtual uint64_t cyclesToNextEvent() = 0;
  // Zeroes the timers and their accumulators (kernel boot).
  virtual void reset() = 0;
  // Cycles that advance() may be given, in total over any number of calls,
  // with the same effect as one call and no interrupt; charges inside them
  // may reach the timers batched. 0, the default, keeps every charge its
  // own call.
  virtual uint64_t quietCycles() { return 0; }
};

// The timers of a runtime's memory.
class MemoryTimerPort final : public EeTimerPort {
 public:
  explicit MemoryTimerPort(PS2Memory& memory) : memory_(memory) {}
  uint32_t advance(uint64_t cycles) override;
  uint64_t cyclesToNextEvent() override;
  void reset() override;
  uint64_t quietCycles() override;

 private:
  PS2Memory& memory_;
};
