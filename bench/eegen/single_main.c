/* The entry of a one-program benchmark build (host and MIPS III): main runs
 * the program named by KILN_BENCH_PROGRAM. */
int KILN_BENCH_PROGRAM(void);

int main(void) { return KILN_BENCH_PROGRAM(); }
