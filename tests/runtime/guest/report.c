/* A guest that calls a library function the runtime only reports. */
#include "kiln_guest.h"

__attribute__((weak, noinline)) int sceFsSemInit(void) { return 0; }

int main(void) {
  tp_write("[guest] calling sceFsSemInit\n", 29);
  sceFsSemInit();
  tp_write("[guest] came back\n", 18);
  return 0;
}
