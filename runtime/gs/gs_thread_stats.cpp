/*
 * Keeps relaxed atomic counters that several threads may raise without a lock, and now and then
 * prints all of them as one line on stderr.
 */
#include "gs_thread_stats.h"

#include <cstdio>
#include <cstdlib>

void GsThreadStats::count(Counter counter) {
  if (!enabled_) return;
  // fetch_add returns the old value, so adding 1 gives this call its own number, and each
  // milestone of a counter is printed by exactly one thread.
  const uint64_t now = counters_[counter].fetch_add(1, std::memory_order_relaxed) + 1;
  if (now % 600 == 0 || (counter != kPresent && now <= 3)) std::fputs(formatLine().c_str(), stderr);
}

std::string GsThreadStats::formatLine() const {
  char line[256];
  const auto v = [this](Counter c) { return (unsigned long long)value(c); };
  std::snprintf(line, sizeof line,
                "[gs-thread] present=%llu clear=%llu l2h=%llu readvram=%llu xfer h2l=%llu l2h=%llu l2l=%llu dir3=%llu\n",
                v(kPresent), v(kClear), v(kLocalToHostRead), v(kPixelRead), v(kTransferHostToLocal),
                v(kTransferLocalToHost), v(kTransferLocalToLocal), v(kTransferIdle));
  return line;
}

GsThreadStats& GsThreadStats::process() {
  static GsThreadStats stats(std::getenv("BMQAC_GS_THREAD_STATS") != nullptr);
  return stats;
}
