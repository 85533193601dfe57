#include "ee_timer_port.h"

#include "ps2_memory.h"

namespace {

// The timer arithmetic of PS2Memory is arriving from the I/O-register work;
// until it is there the memory has no counting timers and never raises one.
template <typename Memory>
uint32_t advanceMemoryTimers(Memory& memory, uint64_t cycles) {
  if constexpr (requires { memory.advanceTimers(cycles); }) {
    return memory.advanceTimers(cycles);
  } else {
    return 0;
  }
}

template <typename Memory>
uint64_t memoryCyclesToNextTimerEvent(Memory& memory) {
  if constexpr (requires { memory.cyclesToNextTimerEvent(); }) {
    return memory.cyclesToNextTimerEvent();
  } else {
    return EeTimerPort::kNoEvent;
  }
}

}  // namespace

uint32_t MemoryTimerPort::advance(uint64_t cycles) { return advanceMemoryTimers(memory_, cycles); }

uint64_t MemoryTimerPort::cyclesToNextEvent() { return memoryCyclesToNextTimerEvent(memory_); }

void MemoryTimerPort::reset() { memory_.resetTimers(); }
