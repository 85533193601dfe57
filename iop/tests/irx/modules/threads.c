/* Threads that hand the turn to each other: ping and pong through two
   semaphores (100 rounds), flagger and waiter through an event flag with
   clearing waits (50 rounds), a sleeper woken by the reporter. Every turn is
   written to a trace; the reporter, of the lowest priority, waits for all
   and prints what it saw. */
#include "iop_kernel.h"

#define ROUNDS 100
#define FLAG_ROUNDS 50

static int pingSema, pongSema, doneSema, flag;
static int trace[2 * ROUNDS + 2 * FLAG_ROUNDS + 8];
static int traceLength;
static int pongRounds, waiterRounds, sleeperWoke;

static void note(int who) {
    int state;
    CpuSuspendIntr(&state);
    if (traceLength < (int)(sizeof trace / sizeof trace[0])) trace[traceLength++] = who;
    CpuResumeIntr(state);
}

static void ping(void *argument) {
    (void)argument;
    for (int i = 0; i < ROUNDS; ++i) {
        note(1);
        SignalSema(pongSema);
        WaitSema(pingSema);
    }
    SignalSema(doneSema);
}

static void pong(void *argument) {
    (void)argument;
    for (int i = 0; i < ROUNDS; ++i) {
        WaitSema(pongSema);
        note(2);
        ++pongRounds;
        SignalSema(pingSema);
    }
    SignalSema(doneSema);
}

static void flagger(void *argument) {
    u32 bits;
    (void)argument;
    for (int i = 0; i < FLAG_ROUNDS; ++i) {
        note(3);
        SetEventFlag(flag, 1);
        WaitEventFlag(flag, 2, WEF_AND | WEF_CLEAR, &bits);
    }
    SignalSema(doneSema);
}

static void waiter(void *argument) {
    u32 bits;
    (void)argument;
    for (int i = 0; i < FLAG_ROUNDS; ++i) {
        WaitEventFlag(flag, 1, WEF_OR | WEF_CLEAR, &bits);
        note(4);
        if (bits == 1) ++waiterRounds;
        SetEventFlag(flag, 2);
    }
    SignalSema(doneSema);
}

static void sleeper(void *argument) {
    (void)argument;
    SleepThread();
    sleeperWoke = 1;
    SignalSema(doneSema);
}

/* 1 when the trace alternates as the hand-overs require. */
static int traceAlternates(int first, int second) {
    int expected = first, seen = 0;
    for (int i = 0; i < traceLength; ++i) {
        if (trace[i] != first && trace[i] != second) continue;
        if (trace[i] != expected) return 0;
        expected = expected == first ? second : first;
        ++seen;
    }
    return seen > 0;
}

static void reporter(void *argument) {
    int sleeperId = (int)argument;
    char line[160];
    for (int i = 0; i < 4; ++i) WaitSema(doneSema);
    WakeupThread(sleeperId);
    WaitSema(doneSema);
    sprintf(line, "threads: pong %d rounds, waiter %d rounds, sleeper woke %d, alternating %d %d, trace %d",
            pongRounds, waiterRounds, sleeperWoke, traceAlternates(1, 2), traceAlternates(3, 4), traceLength);
    printf(line);
}

static int start(void (*entry)(void *), int priority, void *argument) {
    IopThread thread = {0x02000000, 0, entry, 0x800, priority};
    int id = CreateThread(&thread);
    if (id > 0) StartThread(id, argument);
    return id;
}

int _start(int argc, char **argv) {
    IopSemaphore none = {0, 0, 0, 1};
    IopSemaphore many = {0, 0, 0, 10};
    IopEventFlag flags = {0, 0, 0};
    (void)argc;
    (void)argv;
    pingSema = CreateSema(&none);
    pongSema = CreateSema(&none);
    doneSema = CreateSema(&many);
    flag = CreateEventFlag(&flags);
    int sleeperId = start(sleeper, 30, 0);
    start(ping, 20, 0);
    start(pong, 21, 0);
    start(flagger, 22, 0);
    start(waiter, 23, 0);
    start(reporter, 100, (void *)sleeperId);
    return 2;
}
