// Scripted pad input: button presses and stick positions on a timetable, from
// environment variables, laid over what the host devices give.
//
//   BMQAC_AUTOSTART   "P[,S[,M[,E]]]": every P seconds from second S until
//                     second E (0: no end) hold mask M (hex, default 8 =
//                     Start) for the first 500 ms.
//   BMQAC_PADSCRIPT   "T:M,T:M,...": hold mask M from T seconds for 0.4 s.
//   BMQAC_STICKSCRIPT "T:V,...": for one second from T the sticks are the
//                     bytes of V (hex): RX, RY, LX, LY from the top down.
//   BMQAC_PADCLOCK    "vsync" or "frame" picks the clock the times count on;
//                     anything else is the host clock from the first sample.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

enum class PadClockMode { Host, Vsync, Frame };

struct PadAutostart {
  int64_t periodSeconds = 0;  // active when above 0
  int64_t startSeconds = 0;
  int64_t endSeconds = 0;     // 0: no end
  uint16_t mask = 0x0008;
};

struct PadScriptEntry {
  double time = 0;
  uint32_t value = 0;
};

struct PadScripts {
  PadAutostart autostart;
  std::vector<PadScriptEntry> buttons;
  std::vector<PadScriptEntry> sticks;
  PadClockMode clock = PadClockMode::Host;
};

// The variables' texts; null means unset. Malformed parts read as the header
// says: a number that does not parse is 0, and a script ends at its first
// entry without ':'.
PadScripts parsePadScripts(const char* autostart, const char* padScript, const char* stickScript,
                           const char* padClock);

// Lays the scripts over one sample at time t (seconds). sticks are RX, RY, LX,
// LY; buttons are active low.
void applyPadScripts(const PadScripts& scripts, double t, uint16_t& buttons, uint8_t sticks[4]);
