#include "gs_span_kernels.h"

bool avx2SpanKernelsRun() {
  // A plain CPU check, made once, rather than a loader-resolved clone: the
  // sanitizers cannot run code that the loader calls before they start.
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return runs;
}

const GsSpanKernels* spanKernelsFor(GsSpanPath path) {
  switch (path) {
    case GsSpanPath::kReference: return nullptr;
    case GsSpanPath::kBaseline: return &baselineSpanKernels();
    case GsSpanPath::kAutomatic:
    case GsSpanPath::kAvx2: break;
  }
  return avx2SpanKernelsRun() ? &avx2SpanKernels() : &baselineSpanKernels();
}
