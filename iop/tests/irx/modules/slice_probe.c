/* A thread that counts without end and logs once at 1000, and an RPC server
   (SID 0x50524F42, registered by the start function) that answers the
   count: EE calls must see the count as it was when a slice ended. */
#include "iop_kernel.h"

static SifRpcServer server;
static u32 buffer[4];
static volatile u32 count;

static void *answer(int number, void *data, int size) {
    (void)number;
    (void)size;
    ((u32 *)data)[0] = count;
    return data;
}

static void counter(void *argument) {
    (void)argument;
    for (;;) {
        if (++count == 1000) printf("probe at 1000");
    }
}

int _start(int argc, char **argv) {
    IopThread thread = {0x02000000, 0, counter, 0x800, 50};
    (void)argc;
    (void)argv;
    sceSifRegisterRpc(&server, 0x50524F42, answer, buffer, 0, 0, 0);
    StartThread(CreateThread(&thread), 0);
    return 2;
}
