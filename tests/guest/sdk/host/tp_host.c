/* The test-output functions of a guest program built for the host: the
 * standard output and the process exit. */
#include <stdlib.h>
#include <unistd.h>

int tp_write(const char *s, int n) {
  int done = 0;
  while (done < n) {
    const ssize_t w = write(1, s + done, (size_t)(n - done));
    if (w <= 0) break;
    done += (int)w;
  }
  return n;
}

void tp_exit(int code) { exit(code); }

void tp_yield(void) {}
