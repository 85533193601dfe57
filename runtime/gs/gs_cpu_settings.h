#pragma once
// Developer switches of the software rasterizer, read from the environment
// once per process at first use.

#include <cstdint>

#include "gs_span_kernels.h"

struct GsCpuSettings {
  bool defer = false;          // KILN_GS_DEFER (set or not)
  bool threadsSet = false;     // KILN_GS_THREADS
  int64_t threads = 0;
  bool deferOnly = false;      // KILN_GS_DEFER_ONLY (set or not)
  bool parallelCheck = false;  // KILN_GS_PARALLEL_CHECK (first character 1)
  bool spanCheck = false;      // KILN_GS_SPAN_CHECK (first character 1)
  bool fieldBob = false;       // KILN_FIELD_BOB (set or not)

  bool primLogSet = false;     // BMQAC_PRIMLOG seconds[,count[,typemask]]
  int64_t primLogSeconds = 0;
  uint64_t primLogCount = 0;
  uint32_t primLogTypeMask = 0xFF;
  int64_t primLogFbp = -1;     // BMQAC_PRIMLOG_FBP
  bool primLogDark = false;    // BMQAC_PRIMLOG_DARK (set or not)

  // Which span kernels draw; set by tests and benchmarks, not by the environment.
  GsSpanPath spanPath = GsSpanPath::kAutomatic;

  int64_t pixStatsTbp = -1;    // BMQAC_PIXSTATS
  int32_t pixTraceX = -1;      // BMQAC_PIXTRACE x,y
  int32_t pixTraceY = -1;

  using Lookup = const char* (*)(const char* name);
  static GsCpuSettings fromLookup(Lookup lookup);
  // The process's settings, read from the environment on the first call.
  static const GsCpuSettings& process();
};

// Raster thread count: KILN_GS_THREADS when set (0 gives 1, negative or above
// 32 gives 32), else half the hardware threads clamped to 1..8.
uint32_t resolveRasterThreadCount(const GsCpuSettings& settings, uint32_t hardwareThreads);
