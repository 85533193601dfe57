// The idle-skip and spin-hint hooks, which the program entry installs before
// the run when the carried profile names them (game_profile.h):
//
//   hook idle-skip PC          data idle-skip-flag, idle-skip-counter-a,
//                              idle-skip-counter-b: the words its predicate reads
//   hook spin-hint PC          data spin-hint-busy: the word its predicate reads
//
// The idle skip is a dispatch hook of the EE scheduler: before the scheduler
// dispatches a thread at the game's idle loop, the predicate tells whether
// the loop would only wait, and the scheduler then skips ahead to the next
// kernel event. The spin hint is a loop-poll hook at the loop that spins
// while a VIF1 job is outstanding. A program whose profile names neither
// (the demo, the test guests) runs without them, whatever code it has there.
//
//   BMQAC_IDLESKIP   begins with '0': no idle skip
//   BMQAC_SPINHINT   begins with '0': no spin hint
#pragma once

#include <cstdint>
#include <optional>

class GameProfile;

// The words the idle skip's predicate reads (RDRAM offsets).
struct IdleSkipWords {
  uint32_t flag = 0;
  uint32_t counterA = 0;
  uint32_t counterB = 0;
};

struct IdleSkipSite {
  uint32_t pc = 0;
  IdleSkipWords words;
};

struct SpinHintSite {
  uint32_t pc = 0;
  uint32_t busyWord = 0;
};

// The hooks the profile names, each only with every data word it needs, and
// each word inside RDRAM. A hook named without them is left out after a
// message on the standard error stream.
struct BootHookSites {
  std::optional<IdleSkipSite> idleSkip;
  std::optional<SpinHintSite> spinHint;
};
BootHookSites bootHookSites(const GameProfile& profile);

// True when the flag word is 0 and the two counters are equal: the game's
// main loop has nothing to do until the next event.
bool idleSkipPredicate(const uint8_t* rdram, const IdleSkipWords& words);
// True while the busy word is not 0.
bool spinHintPredicate(const uint8_t* rdram, uint32_t busyWord);

// The loop-poll predicate of the spin hint: spinHintPredicate over the busy
// word set here, which the entry sets once before it registers the hook.
void setSpinHintBusyWord(uint32_t busyWord);
bool spinHintPollPredicate(const uint8_t* rdram);

// A hook switch is off only when its variable begins with '0'.
bool bootHookEnabled(const char* value);
