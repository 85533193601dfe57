/* The benchmark guest: runs the program the host sets in bench_selector
 * (0 sort, 1 hash, 2 interp, 3 matrix) and exits with its result. */
#include "kiln_guest.h"

int sort_main(void);
int hash_main(void);
int interp_main(void);
int matrix_main(void);

volatile u32 bench_selector = 0xFFFFFFFFu;

int main(void) {
  switch (bench_selector) {
    case 0: return sort_main();
    case 1: return hash_main();
    case 2: return interp_main();
    case 3: return matrix_main();
    default: return 100;
  }
}
