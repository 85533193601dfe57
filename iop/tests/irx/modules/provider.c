/* Publishes the "kmath" library (version 1.2). Its start function registers
   the export table through a call whose argument is loaded in the call's
   delay slot. */
#include "irx.h"

int register_exports_delayed(void);

int kmath_mix(int a, int b) { return a * 31 + b; }

int kmath_sum(const int *p, int n) {
    int sum = 0;
    while (n-- > 0) sum += *p++;
    return sum;
}

int provider_nothing(void) { return 0; }

int _start(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return register_exports_delayed() == 0 ? 2 : 1;
}
