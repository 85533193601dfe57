/*
 * Turns text values into the settings struct through a lookup function, which process() points at
 * the environment.
 */
#include "gs_gl_settings.h"

#include <cstdlib>

namespace {

// Unset or empty leaves a switch on; "0" and "01" turn it off, but "false" does not.
bool switchedOff(const char* value) { return value != nullptr && value[0] == '0'; }

}  // namespace

GsGlSettings GsGlSettings::fromLookup(const std::function<const char*(const char*)>& lookup) {
  GsGlSettings s;
  // Presence alone counts, so even a value of 0 turns this on.
  s.statsEnabled = lookup("BMQAC_GSGL_STATS") != nullptr;
  if (const char* dump = lookup("BMQAC_GSGL_DUMP")) s.dumpStart = std::strtoull(dump, nullptr, 10);
  s.renderTargetTextures = !switchedOff(lookup("BMQAC_RTTEX"));
  s.exactDepth = !switchedOff(lookup("BMQAC_ZEXACT"));
  s.textureRangeInset = !switchedOff(lookup("BMQAC_TEXCLAMP"));
  if (const char* spr = lookup("BMQAC_SPRLOG")) {
    s.spriteLog = true;
    s.spriteLogSeconds = std::atoi(spr);
  }
  s.clampLog = lookup("BMQAC_CLAMPLOG") != nullptr;
  if (const char* trx = lookup("BMQAC_TRXLOG")) {
    s.transferLog = true;
    s.transferLogDbp = uint32_t(std::strtoul(trx, nullptr, 16));
  }
  s.displayLog = lookup("BMQAC_DISPLOG") != nullptr;
  return s;
}

const GsGlSettings& GsGlSettings::process() {
  // Initialised at the first call; later changes to the environment go unseen.
  static const GsGlSettings settings =
      fromLookup([](const char* name) -> const char* { return std::getenv(name); });
  return settings;
}
