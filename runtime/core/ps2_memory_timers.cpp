// The EE timers as the memory holds them: charges from the kernel, the
// next-event distance and the timer registers.
//
// A charge only adds to the pending cycles until they reach the next event;
// then, or when the guest touches a timer register, every timer is brought up
// to date in one step and the next event is worked out again.
#include "ps2_memory.h"

#include <algorithm>

using namespace ps2_map;

void PS2Memory::resetTimers() {
  for (EeTimer& t : timers) t = EeTimer{};
  timerState = EeTimerBookkeeping{};
}

void PS2Memory::clearGifFifoCount() {
  // Looked up until GIF_STAT exists, then reached through its map node, which
  // stays put until the map is emptied.
  if (!timerState.gifStatWord) {
    const auto it = ioRegisters.find(kGifStat);
    if (it == ioRegisters.end()) return;
    timerState.gifStatWord = &it->second;
  }
  *timerState.gifStatWord &= ~0x1F000000u;
}

uint32_t PS2Memory::advanceTimers(uint64_t cycles) {
  EeTimerBookkeeping& s = timerState;
  if (cycles > 0) {
    clearGifFifoCount();
    s.pendingCycles += cycles;
    if (s.pendingCycles < s.nextEventCycles) return 0;
  } else if (s.pendingCycles == 0) {
    return 0;
  }

  const uint64_t elapsed = s.pendingCycles;
  s.pendingCycles = 0;
  uint32_t bits = 0;
  for (int n = 0; n < 4; ++n) {
    if (ee_timer::advance(timers[n], elapsed)) bits |= 1u << n;
  }

  // A register access never reports interrupts itself; what it found is kept
  // for the next charge.
  uint32_t reported = 0;
  if (cycles == 0) {
    s.pendingTimerBits |= bits;
  } else {
    reported = bits | s.pendingTimerBits;
    s.pendingTimerBits = 0;
  }
  s.nextEventCycles = cyclesToNextTimerEvent();
  return reported;
}

uint64_t PS2Memory::quietTimerCycles() const {
  const EeTimerBookkeeping& s = timerState;
  if (s.pendingTimerBits != 0 || s.nextEventCycles <= s.pendingCycles) return 0;
  return s.nextEventCycles - s.pendingCycles;
}

uint64_t PS2Memory::cyclesToNextTimerEvent() const {
  uint64_t nearest = ee_timer::kNoEvent;
  for (const EeTimer& t : timers) nearest = std::min(nearest, ee_timer::cyclesToEvent(t));
  if (nearest == ee_timer::kNoEvent) return nearest;
  return nearest > timerState.pendingCycles ? nearest - timerState.pendingCycles : 1;
}

uint32_t PS2Memory::readTimerRegister(int timer, ee_timer::Register reg) {
  advanceTimers(0);
  return ee_timer::readRegister(timers[timer], reg);
}

void PS2Memory::writeTimerRegister(int timer, ee_timer::Register reg, uint32_t value) {
  advanceTimers(0);
  timerState.nextEventCycles = 0;  // the next charge works the next event out again
  ee_timer::writeRegister(timers[timer], reg, value);
}
