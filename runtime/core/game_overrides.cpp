/*
 * Runs the registered overrides whose conditions all fit the loaded executable. The list is copied
 * under the registry's lock, then filtered and applied from the copy in order. The overload
 * without a registry argument uses the process-wide one.
 */
#include "game_overrides.h"

#include <cctype>
#include <cstring>

#include "runtime_log.h"

namespace {

bool sameNameIgnoringCase(const std::string& fileName, const char* wanted) {
  const size_t n = std::strlen(wanted);
  // Equal lengths keep the index inside both strings in the loop below.
  if (fileName.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // plain char above 0x7F can produce.
    if (std::tolower(static_cast<unsigned char>(fileName[i])) != std::tolower(static_cast<unsigned char>(wanted[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

GameOverrideRegistry& GameOverrideRegistry::instance() {
  static GameOverrideRegistry registry;
  return registry;
}

std::vector<GameOverride>& gameOverrideRegistry() { return GameOverrideRegistry::instance().entries(); }

std::string pathFileName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // "dir/GAME.ELF" gives "GAME.ELF", while "dir/" has nothing after the separator and comes back
  // whole.
  return name.empty() ? path : name;
}

void applyGameOverrides(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc,
                        bool crcValid, GameOverrideRegistry& registry) {
  std::vector<GameOverride> overrides;
  {
    // The lock ends with this block, so an override may lock the registry itself without a
    // deadlock; entries it adds are not seen until a later call.
    std::lock_guard<std::mutex> lock(registry.mutex());
    overrides = registry.entries();
  }
  if (overrides.empty()) return;

  const std::string fileName = pathFileName(elfPath);
  int applied = 0;
  for (const GameOverride& o : overrides) {
    if (!o.apply) continue;
    if (o.elfName && *o.elfName && !sameNameIgnoringCase(fileName, o.elfName)) continue;
    if (o.entry != 0 && o.entry != entry) continue;
    // An override that asks for a CRC is passed over when the file's CRC is not valid, even if the
    // numbers happen to agree.
    if (o.crc != 0 && (!crcValid || o.crc != crc)) continue;
    const char* label = (o.name && *o.name) ? o.name : "unnamed";
    RUNTIME_LOG("[game_overrides] applying '" << label << "'\n");
    o.apply(runtime);
    ++applied;
  }
  if (applied > 0) RUNTIME_LOG("[game_overrides] applied " << applied << " matching override(s).\n");
}

void applyGameOverrides(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc,
                        bool crcValid) {
  applyGameOverrides(runtime, elfPath, entry, crc, crcValid, GameOverrideRegistry::instance());
}
