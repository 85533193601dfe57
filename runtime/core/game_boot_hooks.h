// The supported game's idle-skip and spin-hint hooks, which the program
// entry installs before the run.
//
// The idle skip is a dispatch hook of the EE scheduler: before the scheduler
// dispatches a thread at the game's idle loop, the predicate tells whether
// the loop would only wait, and the scheduler then skips ahead to the next
// kernel event. The spin hint is a loop-poll hook at the loop that spins
// while a VIF1 job is outstanding.
//
//   BMQAC_IDLESKIP   begins with '0': no idle skip
//   BMQAC_SPINHINT   begins with '0': no spin hint
#pragma once

#include <cstdint>

// The guest addresses both hooks rely on. They belong to the game's profile
// data file; until the runtime reads them from it, this is the one place
// that names them.
namespace game_boot_hooks {
inline constexpr uint32_t kIdleSkipPc = 0x107C14u;
inline constexpr uint32_t kIdleSkipFlagWord = 0x5C8A90u;
inline constexpr uint32_t kIdleSkipCounterA = 0x5C9788u;
inline constexpr uint32_t kIdleSkipCounterB = 0x5D9A48u;
inline constexpr uint32_t kSpinHintPc = 0x10E630u;
inline constexpr uint32_t kSpinHintBusyWord = 0x5C8FC8u;
}  // namespace game_boot_hooks

// True when the RDRAM word at the flag offset is 0 and the two counters are
// equal: the game's main loop has nothing to do until the next event.
bool idleSkipPredicate(const uint8_t* rdram);
// True while the game's busy word is not 0.
bool spinHintPredicate(const uint8_t* rdram);

// A hook switch is off only when its variable begins with '0'.
bool bootHookEnabled(const char* value);
