/*
 * Turns named text switches into one GsCpuSettings value and derives the raster thread count from
 * it. Values come through a lookup function that returns null for an unset name, so the parsing
 * does not depend on the environment. The process-wide copy feeds std::getenv through that path
 * once and is then shared read-only.
 */
#include "gs_cpu_settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool firstCharacterIsOne(const char* value) { return value && value[0] == '1'; }

// Parsing stops at the first non-digit, so "5,3" gives 5 and list parsers can pass the rest of the
// list unsplit.
int64_t parseInteger(const char* text, int64_t fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  return end == text ? fallback : int64_t(v);
}

// Fields left out keep their defaults: "10,200,1f" gives 10 seconds, count 200 and mask 0x1F,
// while "10" leaves the mask at 0xFF.
void parsePrimLog(const char* value, GsCpuSettings& s) {
  s.primLogSet = true;
  s.primLogSeconds = parseInteger(value, 0);
  const char* comma = std::strchr(value, ',');
  if (!comma) return;
  s.primLogCount = uint64_t(std::max<int64_t>(0, parseInteger(comma + 1, 0)));
  const char* second = std::strchr(comma + 1, ',');
  if (!second) return;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(second + 1, &end, 16);
  if (end != second + 1) s.primLogTypeMask = uint32_t(mask);
}

void parsePixTrace(const char* value, GsCpuSettings& s) {
  s.pixTraceX = int32_t(parseInteger(value, -1));
  const char* comma = std::strchr(value, ',');
  s.pixTraceY = comma ? int32_t(parseInteger(comma + 1, -1)) : -1;
}

}  // namespace

GsCpuSettings GsCpuSettings::fromLookup(Lookup lookup) {
  GsCpuSettings s;
  s.defer = lookup("KILN_GS_DEFER") != nullptr;
  if (const char* v = lookup("KILN_GS_THREADS")) {
    s.threadsSet = true;
    s.threads = parseInteger(v, 0);
  }
  s.deferOnly = lookup("KILN_GS_DEFER_ONLY") != nullptr;
  s.parallelCheck = firstCharacterIsOne(lookup("KILN_GS_PARALLEL_CHECK"));
  s.spanCheck = firstCharacterIsOne(lookup("KILN_GS_SPAN_CHECK"));
  s.fieldBob = lookup("KILN_FIELD_BOB") != nullptr;
  if (const char* v = lookup("BMQAC_PRIMLOG")) parsePrimLog(v, s);
  s.primLogFbp = parseInteger(lookup("BMQAC_PRIMLOG_FBP"), -1);
  s.primLogDark = lookup("BMQAC_PRIMLOG_DARK") != nullptr;
  s.pixStatsTbp = parseInteger(lookup("BMQAC_PIXSTATS"), -1);
  if (const char* v = lookup("BMQAC_PIXTRACE")) parsePixTrace(v, s);
  return s;
}

const GsCpuSettings& GsCpuSettings::process() {
  static const GsCpuSettings settings = fromLookup([](const char* name) -> const char* { return std::getenv(name); });
  return settings;
}

uint32_t resolveRasterThreadCount(const GsCpuSettings& settings, uint32_t hardwareThreads) {
  if (settings.threadsSet) {
    if (settings.threads == 0) return 1;
    if (settings.threads < 0 || settings.threads > 32) return 32;
    return uint32_t(settings.threads);
  }
  // Integer halving gives 0 for 0 or 1 hardware threads, hence the floor of 1; 12 gives 6 and 32
  // gives 8.
  const uint32_t half = hardwareThreads / 2;
  return half < 1 ? 1 : (half > 8 ? 8 : half);
}
