/* The hash program under a name of its own, so that one guest executable
 * holds all the benchmark programs. */
#define KILN_SCALE KILN_BENCH_SCALE_HASH
#define main hash_main
#include "hash.c"
