#pragma once
// Counters of the OpenGL backend, kept under its mutex; printed every 120
// presents with BMQAC_GSGL_STATS.

#include <cstdint>
#include <string>

struct GsGlStatistics {
  uint64_t prims = 0, draws = 0, verts = 0, texDecodes = 0, texels = 0, rtUploads = 0, layoutMismatch = 0, l2h = 0,
           l2l = 0, writeback = 0, presents = 0, rtTexDirect = 0, rtTexIndexed = 0, depthUploads = 0, rtCopies = 0;

  // The "[gs-gl] presents ..." line (rtCopies is not part of it).
  std::string line() const;
};
