// The span kernels for the build's baseline (SSE4.1).
#define SPAN_KERNELS_NAME baselineSpanKernels
#define SPAN_KERNELS_LABEL "baseline"
#include "gs_span_kernel_body.h"
