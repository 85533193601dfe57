// The span kernels for CPUs with AVX2 and FMA; this unit alone is compiled
// for them, and spanKernelsFor only hands it out after a CPU check.
#define SPAN_KERNELS_NAME avx2SpanKernels
#define SPAN_KERNELS_LABEL "avx2"
#include "gs_span_kernel_body.h"
