// Timed events of the EE kernel: what must happen at a guest time, with a
// cycle deadline on the EE clock and a deadline in host time, and the
// cross-thread requests that are handled like them.
#pragma once

#include <cstdint>

enum class EeEventKind : uint8_t {
  VblankStart = 1,
  VblankEnd = 2,      // data = the VBLANK count + 1 when it was scheduled
  WakeExternal = 4,   // argument = key, data = token; requests only
  AlarmExpiry = 5,    // argument = alarm id
};

struct EeEventPayload {
  EeEventKind kind = EeEventKind::VblankStart;
  uint32_t argument = 0;
  uint64_t data = 0;
};

struct EeTimedEvent {
  uint64_t cycleDeadline = 0;  // EE clock value
  int64_t hostDeadline = 0;    // steady-clock nanoseconds, 0 = none
  EeEventPayload payload;
  uint64_t sequence = 0;
};

namespace ee_timing {
inline constexpr uint64_t kEeClockHz = 294'912'000;
inline constexpr uint64_t kVblankPeriodCycles = 4'915'299;
inline constexpr int64_t kVblankPeriodNs = 16'667'000;
inline constexpr uint64_t kVblankEndCycles = 0x24000;
inline constexpr int64_t kVblankEndNs = 500'000;
inline constexpr int64_t kVblankRebaseNs = 66'668'000;
inline constexpr uint64_t kPacingCheckCycles = 20'000;
inline constexpr uint64_t kAlarmTickCycles = 18'875;
inline constexpr int64_t kAlarmTickNs = 64'000;
inline constexpr uint64_t kSliceCycles = 0x10000;
inline constexpr double kVblankSeconds = 0.016683350016683352;  // 1 / 59.94

inline constexpr int32_t kIntcVblankStart = 2;
inline constexpr int32_t kIntcVblankEnd = 3;
inline constexpr int32_t kIntcTimer0 = 9;

// Host nanoseconds that `cycles` EE cycles take, rounded up.
inline int64_t cyclesToNanoseconds(uint64_t cycles) {
  const unsigned __int128 ns = (static_cast<unsigned __int128>(cycles) * 1'000'000'000u + kEeClockHz - 1) / kEeClockHz;
  return ns > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ns);
}
}  // namespace ee_timing
