/* A hardware timer whose compare handler runs ten times 1000 cycles apart and
   then wakes a waiting thread through an event flag; the thread measures the
   time that took, waits for three vertical blanks, and reports. */
#include "iop_kernel.h"

static int flag;
static int timer;
static volatile int handlerCalls;

static u32 onCompare(void *argument) {
    (void)argument;
    if (++handlerCalls < 10) return 1000; /* the next compare, 1000 ticks on */
    iSetEventFlag(flag, 1);
    return 0; /* stops the counter */
}

static u32 cycles(const IopSysClock *clock) {
    return clock->low;
}

static void measure(void *argument) {
    IopSysClock before, after, frames;
    u32 seconds, microseconds, bits;
    char line[160];
    (void)argument;
    GetSystemTime(&before);
    StartHardTimer(timer);
    WaitEventFlag(flag, 1, WEF_AND | WEF_CLEAR, &bits);
    GetSystemTime(&after);
    IopSysClock elapsed = {after.low - before.low, 0};
    SysClock2USec(&elapsed, &seconds, &microseconds);
    for (int i = 0; i < 3; ++i) WaitVblankStart();
    GetSystemTime(&frames);
    int stopped = StopHardTimer(timer);
    FreeHardTimer(timer);
    sprintf(line, "timer: %d handler calls in %u cycles (%u us), 3 vblanks by cycle %u, stop %d", handlerCalls,
            cycles(&elapsed), microseconds, cycles(&frames), stopped);
    printf(line);
}

int _start(int argc, char **argv) {
    IopEventFlag flags = {0, 0, 0};
    IopThread thread = {0x02000000, 0, measure, 0x800, 30};
    (void)argc;
    (void)argv;
    flag = CreateEventFlag(&flags);
    timer = AllocHardTimer(1, 32, 1);
    if (timer <= 0) return 1;
    SetTimerHandler(timer, 1000, onCompare, 0);
    SetupHardTimer(timer, 1, 0, 1);
    int id = CreateThread(&thread);
    StartThread(id, 0);
    return 2;
}
