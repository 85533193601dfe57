/* The matrix program under a name of its own, so that one guest executable
 * holds all the benchmark programs. */
#define KILN_SCALE KILN_BENCH_SCALE_MATRIX
#define main matrix_main
#include "matrix.c"
