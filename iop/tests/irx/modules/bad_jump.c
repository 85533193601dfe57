/* A thread that jumps out of IOP RAM, and one that runs on after it and
   reports how the runaway ended. */
#include "iop_kernel.h"

static int runawayId;

static void runaway(void *argument) {
    void (*nowhere)(void) = (void (*)(void))argument;
    nowhere();
    printf("runaway came back");
}

static void survivor(void *argument) {
    IopThreadStatus status;
    char line[96];
    (void)argument;
    DelayThread(100);
    ReferThreadStatus(runawayId, &status);
    sprintf(line, "survivor: runaway status %d", status.status);
    printf(line);
}

int _start(int argc, char **argv) {
    IopThread first = {0x02000000, 0, runaway, 0x800, 20};
    IopThread second = {0x02000000, 0, survivor, 0x800, 30};
    (void)argc;
    (void)argv;
    runawayId = CreateThread(&first);
    StartThread(runawayId, (void *)0x300000);
    StartThread(CreateThread(&second), 0);
    return 2;
}
