/*
 * Looks up a named value in the game profile and logs a missing one.
 */
#include "media_profile_data.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "game_profile.h"

uint32_t mediaProfileData(const char* tag, const char* name) {
  const std::optional<uint32_t> v = gameProfile().dataValue(name);
  if (!v) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    // insert reports true only for a new name; the lock protects the set between threads.
    if (said.insert(name).second) {
      std::fprintf(stderr, "%s the carried profile (%s) has no data '%s'\n", tag, gameProfile().sourceName(), name);
    }
  }
  return v.value_or(0);
}
