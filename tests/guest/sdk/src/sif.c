/* Weak guest bodies of the SIF library entry points: the runtime binds them
 * to native handlers. Unbound, they fail. */
#include "kiln_sif.h"

/* Provides link targets for SIF calls, each a stateless body that marks its arguments as used and
   returns a fixed value. Pointer and unsigned results are 0; int results are -1, except for the
   DMA status and IOP reboot calls, which give 0. Registering a server and sending a command arrive
   here through the kiln_ entries, which the assembly wrappers call. */
#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")
/* params brings its own parentheses, so the commas inside stay within one macro argument:
   STUB(int, f, (int a, int b)) ends as int f (int a, int b). */
#define STUB(ret, name, params) __attribute__((weak, noinline)) ret name params

STUB(void, sceSifInitRpc, (unsigned int mode)) { KEEP(mode); }
STUB(int, sceSifBindRpc, (sceSifClientData *client, unsigned int sid, unsigned int mode)) {
  KEEP(client); KEEP(sid); KEEP(mode); return -1;
}
/* The end function is not run and recv is not filled, so a caller must not wait for either after
   -1. */
STUB(int, sceSifCallRpc, (sceSifClientData *client, unsigned int rpcNumber, unsigned int mode, void *send, int ssize,
                          void *recv, int rsize, sceSifEndFunc end, void *endParam)) {
  KEEP(client); KEEP(rpcNumber); KEEP(mode); KEEP(send); KEEP(ssize); KEEP(recv); KEEP(rsize); KEEP(end);
  KEEP(endParam); return -1;
}
/* -1 is nonzero: a loop that runs while the result is nonzero would spin, while one that tests for
   1 stops. */
STUB(int, sceSifCheckStatRpc, (sceSifClientData *client)) { KEEP(client); return -1; }
STUB(void, sceSifSetRpcQueue, (sceSifQueueData *queue, int threadId)) { KEEP(queue); KEEP(threadId); }
/* Only four parameters are named; cfunc, cbuff and queue lie on the stack from sp + 16, where the
   wrapper puts them. */
STUB(void, kiln_sifRegisterRpc, (sceSifServeData *serve, unsigned int sid, sceSifRpcFunc func, void *buff)) {
  KEEP(serve); KEEP(sid); KEEP(func); KEEP(buff);
}
STUB(sceSifServeData *, sceSifRemoveRpc, (sceSifServeData *serve, sceSifQueueData *queue)) {
  KEEP(serve); KEEP(queue); return 0;
}
STUB(sceSifQueueData *, sceSifRemoveRpcQueue, (sceSifQueueData *queue)) { KEEP(queue); return 0; }

/* The constant 0 stands in for an argument, giving this body the same memory barrier as the
   others. */
STUB(void, sceSifInitCmd, (void)) { KEEP(0); }
STUB(void, sceSifAddCmdHandler, (unsigned int cid, void (*handler)(void *packet, void *data), void *data)) {
  KEEP(cid); KEEP(handler); KEEP(data);
}
STUB(void, sceSifRemoveCmdHandler, (unsigned int cid)) { KEEP(cid); }
/* destExtra and sizeExtra are likewise passed on the stack and so are absent from this signature. */
STUB(unsigned int, kiln_sifSendCmd, (unsigned int cid, void *packet, int packetSize, void *srcExtra)) {
  KEEP(cid); KEEP(packet); KEEP(packetSize); KEEP(srcExtra); return 0;
}
STUB(int, sceSifGetOtherData, (sceSifReceiveData *rd, void *src, void *dest, int size, unsigned int mode)) {
  KEEP(rd); KEEP(src); KEEP(dest); KEEP(size); KEEP(mode); return -1;
}

STUB(unsigned int, sceSifSetDma, (sceSifDmaData *sdd, int count)) { KEEP(sdd); KEEP(count); return 0; }
STUB(int, sceSifDmaStat, (unsigned int id)) { KEEP(id); return 0; }
STUB(unsigned int, sceSifSetReg, (unsigned int reg, unsigned int value)) { KEEP(reg); KEEP(value); return 0; }
STUB(unsigned int, sceSifGetReg, (unsigned int reg)) { KEEP(reg); return 0; }

STUB(void *, sceSifAllocIopHeap, (int size)) { KEEP(size); return 0; }
STUB(void *, sceSifAllocSysMemory, (int mode, int size, void *addr)) { KEEP(mode); KEEP(size); KEEP(addr); return 0; }
STUB(int, sceSifRebootIop, (const char *image)) { KEEP(image); return 0; }
STUB(int, sceSifLoadModule, (const char *path, int argLength, const char *args)) {
  KEEP(path); KEEP(argLength); KEEP(args); return -1;
}
STUB(int, sceSifLoadModuleBuffer, (const void *image, int argLength, const char *args)) {
  KEEP(image); KEEP(argLength); KEEP(args); return -1;
}
STUB(int, sceSifLoadElfPart, (const char *path, const char *section, sceExecData *data)) {
  KEEP(path); KEEP(section); KEEP(data); return -1;
}
