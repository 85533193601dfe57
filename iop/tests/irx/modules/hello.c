/* Says hello through every console road: printf, puts and putchar (texts as
   they stand), Kprintf, and a line made by sprintf. Does not stay. */
#include "iop_kernel.h"

int _start(int argc, char **argv) {
    char line[96];
    (void)argc;
    (void)argv;
    printf("hello from the IOP");
    Kprintf("kernel text %d stays unformatted");
    sprintf(line, "%d + %d = %d, %s, %05x", 2, 3, 5, "formatted", 0xbeef);
    puts(line);
    putchar('!');
    return 1;
}
