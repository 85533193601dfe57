#include "game_boot_hooks.h"

#include <cstring>

namespace {

uint32_t rdramWord(const uint8_t* rdram, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, rdram + offset, 4);
  return value;
}

}  // namespace

bool idleSkipPredicate(const uint8_t* rdram) {
  using namespace game_boot_hooks;
  return rdramWord(rdram, kIdleSkipFlagWord) == 0 &&
         rdramWord(rdram, kIdleSkipCounterA) == rdramWord(rdram, kIdleSkipCounterB);
}

bool spinHintPredicate(const uint8_t* rdram) { return rdramWord(rdram, game_boot_hooks::kSpinHintBusyWord) != 0; }

bool bootHookEnabled(const char* value) { return value == nullptr || value[0] != '0'; }
