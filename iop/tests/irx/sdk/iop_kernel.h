/* The IOP kernel libraries as our end-to-end modules call them: their
   records and the functions whose import stubs iop_kernel_imports.S
   declares, under the names the libraries give them. */
#ifndef KILN_IOP_KERNEL_H
#define KILN_IOP_KERNEL_H

/* Gives modules the record layouts and prototypes they need to call the IOP's kernel libraries.
   Threads, semaphores and event flags follow one pattern: fill a record, pass it to the Create
   call, and use the returned integer id from then on. Objects that a thread waits on must
   therefore exist before that thread starts. Calls with an i prefix are the forms for interrupt
   handlers. An RPC server thread initialises RPC, sets its queue, registers its function and then
   enters the loop. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

/* thbase */
typedef struct {
    u32 attr;
    u32 option;
    void (*thread)(void *argument);
    int stackSize;
    int priority;
} IopThread;
/* A 64-bit tick count in two words. Subtracting low words alone stays right across a wrap if less
   than 2^32 ticks passed: 0x10 - 0xFFFFFFF0 gives 0x20. */
typedef struct {
    u32 low;
    u32 high;
} IopSysClock;
/* ReferThreadStatus fills this by position, so the order and width of the twelve words must stay. */
typedef struct {
    u32 attr, option, status, entry, stack, stackSize, gp, initPriority, currentPriority, waitType, waitId, wakeups;
} IopThreadStatus;
#define THREAD_STATUS_DORMANT 16

int CreateThread(IopThread *thread);
int DeleteThread(int id);
int StartThread(int id, void *argument);
int ExitThread(void);
int GetThreadId(void);
int ReferThreadStatus(int id, IopThreadStatus *status);
int SleepThread(void);
/* Wakeups are counted, so one that arrives before SleepThread is not lost. */
int WakeupThread(int id);
int DelayThread(int microseconds);
int GetSystemTime(IopSysClock *clock);
/* The result is split: one and a half seconds comes back as 1 and 500000, so microseconds alone is
   not the total. */
int SysClock2USec(IopSysClock *clock, u32 *seconds, u32 *microseconds);

/* thsemap */
typedef struct {
    u32 attr;
    u32 option;
    int initial;
    int max;
} IopSemaphore;
int CreateSema(IopSemaphore *semaphore);
int DeleteSema(int id);
int SignalSema(int id);
int iSignalSema(int id);
int WaitSema(int id);
/* Returns an error at once where WaitSema would block. */
int PollSema(int id);

/* thevent */
typedef struct {
    u32 attr;
    u32 option;
    u32 bits;
} IopEventFlag;
/* Being zero, this cannot be tested with a mask; a wait is an AND wait when WEF_OR is absent. */
#define WEF_AND 0x00
#define WEF_OR 0x01
#define WEF_CLEAR 0x10
int CreateEventFlag(IopEventFlag *flag);
int SetEventFlag(int id, u32 bits);
int iSetEventFlag(int id, u32 bits);
/* bits is a mask of what to keep: pass ~1 to clear bit 0. */
int ClearEventFlag(int id, u32 bits);
int WaitEventFlag(int id, u32 bits, int mode, u32 *result);

/* intrman */
int CpuSuspendIntr(int *state);
/* Takes the state CpuSuspendIntr stored, so a nested section does not enable interrupts its caller
   had disabled. */
int CpuResumeIntr(int state);

/* timrman */
int AllocHardTimer(int source, int size, int prescale);
int FreeHardTimer(int timer);
/* The handler's return value is the next compare in ticks; zero ends the series. */
int SetTimerHandler(int timer, u32 compare, u32 (*handler)(void *argument), void *argument);
int SetupHardTimer(int timer, int source, int gateMode, int prescale);
int StartHardTimer(int timer);
int StopHardTimer(int timer);

/* vblank */
int WaitVblankStart(void);

/* sysmem */
void *AllocSysMemory(int mode, int size, void *address);
int FreeSysMemory(void *address);
int Kprintf(const char *format, ...);

/* sysclib */
typedef u32 jmp_buf[12];
int setjmp(jmp_buf env);
/* A value of 0 arrives at setjmp as 1. The function that called setjmp must not have returned yet. */
void longjmp(jmp_buf env, int value);
void *memcpy(void *destination, const void *source, unsigned n);
void *memset(void *destination, int c, unsigned n);
int sprintf(char *buffer, const char *format, ...);
int strcmp(const char *a, const char *b);
char *strcpy(char *destination, const char *source);
unsigned strlen(const char *s);
long strtol(const char *s, char **end, int base);

/* stdio: texts go to the host log as they stand */
int printf(const char *format, ...);
int putchar(int c);
int puts(const char *s);

/* sifcmd */
typedef struct {
    u32 words[32]; /* the kernel writes SID, function and buffer at +32, +40, +44 */
} SifRpcServer;
/* The library keeps pointers to the queue and server records, so they must outlive the
   registration; static storage serves. */
typedef struct {
    u32 words[16];
} SifRpcQueue;
typedef void *(*SifRpcFunction)(int number, void *buffer, int size);
void sceSifInitRpc(int mode);
int sceSifSendCmd(u32 command, void *packet, int size, void *extraSource, void *extraDestination, int extraSize);
void sceSifSetRpcQueue(SifRpcQueue *queue, int thread);
SifRpcServer *sceSifRegisterRpc(SifRpcServer *server, u32 sid, SifRpcFunction function, void *buffer,
                                SifRpcFunction cancel, void *cancelBuffer, SifRpcQueue *queue);
/* Does not return in normal use, so registration has to come first. */
void sceSifRpcLoop(SifRpcQueue *queue);

/* sifman */
typedef struct {
    void *source;
    void *destination;
    int size;
    int attributes;
} SifDmaTransfer;
int sceSifInit(void);
/* Queues the transfers and returns an id for sceSifDmaStat; the sources must stay unchanged until
   the transfer is over. */
int sceSifSetDma(SifDmaTransfer *transfers, int count);
int sceSifDmaStat(int id);
int sceSifCheckInit(void);

/* cdvdman */
typedef struct {
    u32 lsn;
    u32 size;
    /* A name may fill all 16 bytes without a terminator, so copy it into 17 bytes before printing. */
    char name[16];
    u8 date[8];
} CdFile;
typedef struct {
    u8 trycount, spindlctrl, datapattern, pad;
} CdReadMode;
int sceCdInit(int mode);
/* Starts the read and returns before the data is there. The buffer must hold whole sectors: a
   2049-byte file needs two, 4096 bytes. */
int sceCdRead(u32 lsn, u32 sectors, void *buffer, CdReadMode *mode);
int sceCdSearchFile(CdFile *file, const char *name);
int sceCdGetError(void);
void *sceCdCallback(void (*function)(int reason));

#endif
