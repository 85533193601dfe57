// The per-frame report of BMQAC_FRAMESTATS, printed on the standard error
// stream once per displayed frame.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "dispatch_diagnostics.h"
#include "ee_scheduler.h"

namespace {

// Counted in calls to reportFrameStats, not in vblanks. The histogram line prints the number 150
// as fixed text, so the two have to change together.
constexpr uint64_t kHistogramReportInterval = 150;
constexpr size_t kTopSites = 6;
// Both the bin that collects every longer frame and the last valid index of the 8-entry histogram.
constexpr uint64_t kTopBin = 7;

double mega(uint64_t v) { return static_cast<double>(v) / 1e6; }
double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Each map key packs a call site and its target, the origin in the high 32 bits and the
// destination in the low 32. The map is copied into a vector because the entries have to be
// ordered by count before the first kTopSites are printed.
void printDispatchLine(uint64_t dispatches, uint64_t abandoned) {
  auto& pairs = dispatchDiagnostics().pairCounts();
  uint64_t calls = 0;
  std::vector<std::pair<uint64_t, uint32_t>> sites(pairs.begin(), pairs.end());
  for (const auto& [key, count] : sites) calls += count;
  // Equal counts fall back to the key, so the order does not depend on how the map iterates.
  std::sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::fprintf(stderr, "[frame]   scheduler dispatches %llu (went back round %llu); %llu calls at %zu sites; top (from -> to):",
               static_cast<unsigned long long>(dispatches), static_cast<unsigned long long>(abandoned),
               static_cast<unsigned long long>(calls), sites.size());
  for (size_t i = 0; i < sites.size() && i < kTopSites; ++i) {
    std::fprintf(stderr, " %08x->%08x:%u", static_cast<uint32_t>(sites[i].first >> 32),
                 static_cast<uint32_t>(sites[i].first), sites[i].second);
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

// The counters run on without being reset, so each figure is the difference from the copy saved by
// the previous call. The first call has no such copy and only stores one.
void EeScheduler::reportFrameStats() {
  EeFrameReportState& r = frameReport_;
  const uint64_t count = vblankCount();
  const int64_t now = hostClock_->now();
  const uint64_t gsWait = links_.gsStageWaitNanoseconds ? links_.gsStageWaitNanoseconds() : 0;
  const EeFrameCounters& c = counters_;
  ++r.reports;

  if (r.havePrevious) {
    const uint64_t vblanks = count - r.vblankCount;
    // A frame of 9 vblanks lands in bin 7. A second report within the same vblank lands in bin 0,
    // which is not printed.
    ++r.histogram[std::min(vblanks, kTopBin)];
    const EeFrameCounters& p = r.totals;
    const uint64_t ee = c.cyclesCharged - p.cyclesCharged;
    const uint64_t skipped = c.idleSkipCycles - p.idleSkipCycles;
    const uint64_t calls = c.eightUnitCycles - p.eightUnitCycles;
    const int64_t pace = c.paceWaitNs - p.paceWaitNs;
    const int64_t vif1 = c.vif1WaitNs - p.vif1WaitNs;
    const int64_t gs = static_cast<int64_t>(gsWait - r.gsWaitNs);
    const int64_t idleNs = c.idleWaitNs - p.idleWaitNs;
    const int64_t elapsed = now - r.hostTime;
    // Only frames longer than two vblanks get lines of their own. Two-vblank frames are summed for
    // the periodic average, and shorter ones appear in the histogram alone.
    if (vblanks > 2) {
      printDispatchLine(c.dispatches - p.dispatches, c.abandonedDispatches - p.abandonedDispatches);
      // The ran time is what remains after the pace, vu1 and idle waits: 50 ms elapsed with waits
      // of 5, 10 and 3 gives 32. The gs wait is shown but not subtracted.
      std::fprintf(stderr,
                   "[frame] %llu vblanks: EE %.2f Mcycles (idle skips %.2f, calls %.2f) | %.1f ms: waited pace %.1f "
                   "vu1 %.1f gs %.1f idle %.1f, ran %.1f ms\n",
                   static_cast<unsigned long long>(vblanks), mega(ee), mega(skipped), mega(calls), ms(elapsed),
                   ms(pace), ms(vif1), ms(gs), ms(idleNs), ms(elapsed - pace - vif1 - idleNs));
    } else if (vblanks == 2) {
      ++r.twoVblankFrames;
      r.twoVblankEe += mega(ee);
      r.twoVblankIdleSkips += mega(skipped);
      r.twoVblankCalls += mega(calls);
      r.twoVblankIdleMs += ms(idleNs);
    }
  }

  if (r.reports % kHistogramReportInterval == 0) {
    std::fprintf(stderr, "[frame] last 150 frames by vblanks: 1:%llu 2:%llu 3:%llu 4:%llu 5:%llu 6:%llu 7+:%llu\n",
                 static_cast<unsigned long long>(r.histogram[1]), static_cast<unsigned long long>(r.histogram[2]),
                 static_cast<unsigned long long>(r.histogram[3]), static_cast<unsigned long long>(r.histogram[4]),
                 static_cast<unsigned long long>(r.histogram[5]), static_cast<unsigned long long>(r.histogram[6]),
                 static_cast<unsigned long long>(r.histogram[7]));
    r.histogram.fill(0);
    // Guards the divisions below when the interval had no two-vblank frame.
    if (r.twoVblankFrames != 0) {
      const double n = static_cast<double>(r.twoVblankFrames);
      std::fprintf(stderr, "[frame] average 2-vblank frame: EE %.2f Mcycles (idle skips %.2f, calls %.2f), idle %.1f ms\n",
                   r.twoVblankEe / n, r.twoVblankIdleSkips / n, r.twoVblankCalls / n, r.twoVblankIdleMs / n);
    }
    std::fprintf(stderr, "[frame] since last report: %llu checkpoints charged %.2f Mcycles\n",
                 static_cast<unsigned long long>(c.checkpointCharges - r.checkpointChargesSince),
                 mega(c.checkpointCycles - r.checkpointCyclesSince));
    r.checkpointChargesSince = c.checkpointCharges;
    r.checkpointCyclesSince = c.checkpointCycles;
    r.twoVblankFrames = 0;
    r.twoVblankEe = r.twoVblankIdleSkips = r.twoVblankCalls = r.twoVblankIdleMs = 0;
  }

  // Cleared on every call, even when no dispatch line was printed, so the next line covers one
  // frame only.
  dispatchDiagnostics().pairCounts().clear();
  r.havePrevious = true;
  r.vblankCount = count;
  r.totals = c;
  r.gsWaitNs = gsWait;
  r.hostTime = now;
}
