/* The console's SIF library as test guests see it: the command, remote
 * procedure call, DMA, register and module-loading entry points, with weak
 * bodies (src/sif.c) that the runtime binds by symbol to its native SIF
 * handlers. The records keep the game's layouts; the runtime reads and
 * writes them in place.
 *
 * Two calls take arguments beyond the fourth on the stack, as the game's
 * compiler passes them (sp + 16 onward): sceSifRegisterRpc and
 * sceSifSendCmd are guest functions (src/sif_stack_calls.S) that lay their
 * later arguments out that way and call the bound entries kiln_sifRegisterRpc
 * and kiln_sifSendCmd. */
#ifndef KILN_SIF_H
#define KILN_SIF_H

#include "kiln_guest.h"

struct sceSifServeData;
struct sceSifQueueData;

/* A client: 40 bytes. */
typedef struct sceSifClientData {
  u32 command;                  /* 0x00 first word, copied into the server */
  u32 id;                       /* 0x04 client id, given at bind */
  int sema;                     /* 0x08 -1 at bind; a semaphore the call may signal */
  u32 mode;                     /* 0x0C */
  u32 rpcNumber;                /* 0x10 of the last call */
  void *buff;                   /* 0x14 the server's buffer */
  void *cbuff;                  /* 0x18 the server's second buffer */
  void *endFunction;            /* 0x1C of the last call */
  void *endParam;               /* 0x20 */
  struct sceSifServeData *serve; /* 0x24 the bound server, 0 when unbound */
} sceSifClientData;

/* An EE-side server function: answers the address of its reply (0: the
 * buffer it was given). */
typedef void *(*sceSifRpcFunc)(int rpcNumber, void *data, int size);
typedef void (*sceSifEndFunc)(void *param);

/* A server: 68 bytes. */
typedef struct sceSifServeData {
  u32 sid;                      /* 0x00 */
  sceSifRpcFunc func;           /* 0x04 */
  void *buff;                   /* 0x08 each call's send data lands here */
  int size;                     /* 0x0C send size of the last call */
  sceSifRpcFunc cfunc;          /* 0x10 */
  void *cbuff;                  /* 0x14 */
  u32 unused18;                 /* 0x18 */
  sceSifClientData *client;     /* 0x1C the calling client */
  u32 clientCommand;            /* 0x20 */
  u32 rpcNumber;                /* 0x24 */
  void *receive;                /* 0x28 */
  int rsize;                    /* 0x2C */
  int rmode;                    /* 0x30 */
  u32 unused34;                 /* 0x34 */
  struct sceSifServeData *next; /* 0x38 next server of the same queue */
  u32 unused3c;                 /* 0x3C */
  struct sceSifQueueData *base; /* 0x40 */
} sceSifServeData;

/* A queue: 24 bytes. */
typedef struct sceSifQueueData {
  int threadId;                 /* 0x00 */
  u32 unused04;                 /* 0x04 */
  sceSifServeData *link;        /* 0x08 first server */
  u32 unused0c;                 /* 0x0C */
  u32 unused10;                 /* 0x10 */
  struct sceSifQueueData *next; /* 0x14 */
} sceSifQueueData;

/* What sceSifGetOtherData fills in after a copy (offsets 0x10 to 0x18). */
typedef struct sceSifReceiveData {
  u32 unused[4];
  void *src;
  void *dest;
  int size;
} sceSifReceiveData;

/* One EE-to-IOP transfer of sceSifSetDma. */
typedef struct sceSifDmaData {
  u32 data; /* EE source */
  u32 addr; /* IOP destination */
  int size;
  int mode;
} sceSifDmaData;

/* What sceSifLoadElfPart reports. */
typedef struct sceExecData {
  u32 epc;
  u32 gp;
  u32 sp;
  u32 unused;
} sceExecData;

#define KILN_SIF_RPC_NOWAIT 0x01

void sceSifInitRpc(unsigned int mode);
/* 0, or -1 when the client cannot be used. */
int sceSifBindRpc(sceSifClientData *client, unsigned int sid, unsigned int mode);
/* 0, or -1 when the client cannot be used. The reply is in recv when the call
 * returns; end runs with endParam once the server has answered, before the
 * call returns. */
int sceSifCallRpc(sceSifClientData *client, unsigned int rpcNumber, unsigned int mode, void *send, int ssize,
                  void *recv, int rsize, sceSifEndFunc end, void *endParam);
/* 1 while a call on the client has not finished. */
int sceSifCheckStatRpc(sceSifClientData *client);
void sceSifSetRpcQueue(sceSifQueueData *queue, int threadId);
void sceSifRegisterRpc(sceSifServeData *serve, unsigned int sid, sceSifRpcFunc func, void *buff,
                       sceSifRpcFunc cfunc, void *cbuff, sceSifQueueData *queue);
sceSifServeData *sceSifRemoveRpc(sceSifServeData *serve, sceSifQueueData *queue);
sceSifQueueData *sceSifRemoveRpcQueue(sceSifQueueData *queue);

void sceSifInitCmd(void);
void sceSifAddCmdHandler(unsigned int cid, void (*handler)(void *packet, void *data), void *data);
void sceSifRemoveCmdHandler(unsigned int cid);
unsigned int sceSifSendCmd(unsigned int cid, void *packet, int packetSize, void *srcExtra, void *destExtra,
                           int sizeExtra);
int sceSifGetOtherData(sceSifReceiveData *rd, void *src, void *dest, int size, unsigned int mode);

unsigned int sceSifSetDma(sceSifDmaData *sdd, int count);
int sceSifDmaStat(unsigned int id);
unsigned int sceSifSetReg(unsigned int reg, unsigned int value);
unsigned int sceSifGetReg(unsigned int reg);

void *sceSifAllocIopHeap(int size);
void *sceSifAllocSysMemory(int mode, int size, void *addr);
int sceSifRebootIop(const char *image);
/* A module id, or -1. */
int sceSifLoadModule(const char *path, int argLength, const char *args);
int sceSifLoadModuleBuffer(const void *image, int argLength, const char *args);
/* 0, or -1. */
int sceSifLoadElfPart(const char *path, const char *section, sceExecData *data);

/* The bound entries behind sceSifRegisterRpc and sceSifSendCmd. */
void kiln_sifRegisterRpc(sceSifServeData *serve, unsigned int sid, sceSifRpcFunc func, void *buff);
unsigned int kiln_sifSendCmd(unsigned int cid, void *packet, int packetSize, void *srcExtra);

#endif
