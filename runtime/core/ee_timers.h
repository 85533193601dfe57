// The four EE timers: their records and the arithmetic that moves them.
//
// Timers count only EE cycles that the kernel charges, never host time. A
// timer is brought up to date in one step over any number of cycles: the
// ticks are worked out from the cycles and the fraction of a tick already
// counted, so counting in pieces gives the same result as counting at once.
#pragma once

#include <cstdint>

struct EeTimer {
  uint32_t count = 0;     // low 16 bits used
  uint32_t mode = 0;      // bits 0-11
  uint32_t comp = 0;      // low 16 bits used
  uint32_t hold = 0;      // low 16 bits used; the timers never write it
  uint64_t fraction = 0;  // part of a tick already counted, in 1/294,912,000 tick
};

// What the memory keeps between charges so that a charge between two timer
// events costs one addition and one comparison.
struct EeTimerBookkeeping {
  uint64_t pendingCycles = 0;    // charged, not yet applied to the timers
  uint64_t nextEventCycles = 0;  // pending cycles that make the next event due; all ones: none
  uint32_t pendingTimerBits = 0; // found during a register access, not yet reported
  uint32_t* gifStatWord = nullptr;  // the stored GIF_STAT word, once it exists
};

namespace ee_timer {

inline constexpr uint64_t kEeClockHz = 294912000;
inline constexpr uint64_t kNoEvent = ~uint64_t(0);

// MODE bits.
inline constexpr uint32_t kClockSelect = 0x3;
inline constexpr uint32_t kZret = 1u << 6;  // count returns to 0 at COMP
inline constexpr uint32_t kCue = 1u << 7;   // count enable
inline constexpr uint32_t kCmpe = 1u << 8;  // compare interrupt enable
inline constexpr uint32_t kOvfe = 1u << 9;  // overflow interrupt enable
inline constexpr uint32_t kEquf = 1u << 10; // compare flag
inline constexpr uint32_t kOvff = 1u << 11; // overflow flag

// Ticks per second of the clock that MODE bits 0-1 select.
uint64_t clockHz(uint32_t mode);

enum class Register : uint8_t { Count, Mode, Comp, Hold };

// Timer n (0-3) and register of a physical I/O address. False for every
// other address, including offset 0x30 of timers 2 and 3, which have no HOLD.
bool decodeRegister(uint32_t physical, int& timer, Register& reg);

// Counts `cycles` EE cycles into the timer. True when it raised an interrupt
// (a compare or overflow whose enable bit is set and whose flag was clear;
// the flag is set).
bool advance(EeTimer& timer, uint64_t cycles);

// EE cycles from now until the timer's next enabled event (at least 1), or
// kNoEvent when it has none.
uint64_t cyclesToEvent(const EeTimer& timer);

// What a register read returns of an up-to-date timer, and a register write.
uint32_t readRegister(const EeTimer& timer, Register reg);
void writeRegister(EeTimer& timer, Register reg, uint32_t value);

}  // namespace ee_timer
