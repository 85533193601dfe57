/* An RPC server on its own thread, as IOP modules serve the EE: the thread
   registers SID 0x4B494C4E and waits in the RPC loop.
   1: the sum of the words sent and their byte count, in the first two words;
   2: the text sent, in capitals;
   other numbers: {0xC0FFEE, number} from a reply area of its own. */
#include "iop_kernel.h"

#define KILN_SID 0x4B494C4E

static SifRpcServer server;
static SifRpcQueue queue;
static u32 buffer[256];
static u32 other[4];
static int calls;

static void *serve(int number, void *data, int size) {
    ++calls;
    if (number == 1) {
        u32 *words = data;
        u32 sum = 0;
        for (int i = 0; i < size / 4; ++i) sum += words[i];
        words[0] = sum;
        words[1] = (u32)size;
        return data;
    }
    if (number == 2) {
        char *text = data;
        for (int i = 0; i < size && text[i] != 0; ++i) {
            if (text[i] >= 'a' && text[i] <= 'z') text[i] = (char)(text[i] - 'a' + 'A');
        }
        return 0; /* 0: the reply is the buffer */
    }
    other[0] = 0xC0FFEE;
    other[1] = (u32)number;
    other[2] = (u32)calls;
    return other;
}

static void serverThread(void *argument) {
    (void)argument;
    sceSifInitRpc(0);
    sceSifSetRpcQueue(&queue, GetThreadId());
    sceSifRegisterRpc(&server, KILN_SID, serve, buffer, 0, 0, &queue);
    printf("rpc server registered");
    sceSifRpcLoop(&queue);
}

int _start(int argc, char **argv) {
    IopThread thread = {0x02000000, 0, serverThread, 0x800, 40};
    (void)argc;
    (void)argv;
    int id = CreateThread(&thread);
    if (id <= 0) return 1;
    StartThread(id, 0);
    return 2;
}
