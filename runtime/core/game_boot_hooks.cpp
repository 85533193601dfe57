/*
 * Turns the hooks a profile names into sites with checked data words, and evaluates the predicates
 * that read those words from guest memory. bootHookSites does the checking up front, because the
 * predicates read at their offsets without any bounds check. The spin hint's poll predicate
 * receives only the memory pointer, so its offset reaches it through an atomic that has to be set
 * beforehand.
 */
#include "game_boot_hooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "game_profile.h"

namespace {

constexpr uint32_t kRdramBytes = 0x2000000u;

constinit std::atomic<uint32_t> spinHintBusy{0};

uint32_t rdramWord(const uint8_t* rdram, uint32_t offset) {
  uint32_t value;
  // Copying the bytes avoids reading a byte buffer through a pointer of another type.
  std::memcpy(&value, rdram + offset, 4);
  return value;
}

// The data word `name` of a hook, when the profile gives it as an aligned
// word inside RDRAM; otherwise says why the hook stays out.
std::optional<uint32_t> hookWord(const GameProfile& profile, const char* hook, const char* name) {
  const std::optional<uint32_t> word = profile.dataValue(name);
  const char* problem = nullptr;
  if (!word) {
    problem = "has no data";
  } else if ((*word & 3u) != 0 || *word > kRdramBytes - 4) {
    problem = "has no aligned RDRAM word for";
  }
  if (problem == nullptr) return word;
  std::fprintf(stderr, "[boot-hooks] the carried profile (%s) names the %s hook but %s '%s'; the hook is off\n",
               profile.sourceName(), hook, problem, name);
  return std::nullopt;
}

}  // namespace

BootHookSites bootHookSites(const GameProfile& profile) {
  BootHookSites sites;
  if (const std::optional<uint32_t> pc = profile.hook("idle-skip")) {
    // All three words are looked up before the test, so a profile that lacks several gets a
    // message for each.
    const auto flag = hookWord(profile, "idle-skip", "idle-skip-flag");
    const auto a = hookWord(profile, "idle-skip", "idle-skip-counter-a");
    const auto b = hookWord(profile, "idle-skip", "idle-skip-counter-b");
    if (flag && a && b) sites.idleSkip = IdleSkipSite{*pc, IdleSkipWords{*flag, *a, *b}};
  }
  if (const std::optional<uint32_t> pc = profile.hook("spin-hint")) {
    if (const auto busy = hookWord(profile, "spin-hint", "spin-hint-busy")) sites.spinHint = SpinHintSite{*pc, *busy};
  }
  return sites;
}

bool idleSkipPredicate(const uint8_t* rdram, const IdleSkipWords& words) {
  return rdramWord(rdram, words.flag) == 0 && rdramWord(rdram, words.counterA) == rdramWord(rdram, words.counterB);
}

bool spinHintPredicate(const uint8_t* rdram, uint32_t busyWord) { return rdramWord(rdram, busyWord) != 0; }

void setSpinHintBusyWord(uint32_t busyWord) { spinHintBusy.store(busyWord, std::memory_order_relaxed); }

bool spinHintPollPredicate(const uint8_t* rdram) {
  // Until the word is set this reads offset 0. Relaxed order is enough, as the offset is a single
  // value that publishes no other data.
  return spinHintPredicate(rdram, spinHintBusy.load(std::memory_order_relaxed));
}

// An unset or empty variable leaves the hook on; "0" and "01" both turn it off.
bool bootHookEnabled(const char* value) { return value == nullptr || value[0] != '0'; }
