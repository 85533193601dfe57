/* IRX side of a test kernel: the start function publishes the "kernel"
   library, whose function 4 is kernel_run, and stays resident. */
#include "irx.h"
#include "kernel.h"

extern char kernel_exports[];

int _start(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return irx_register_library(kernel_exports) == 0 ? 2 : 1;
}

int kernel_nothing(void) { return 0; }
