/* The kernel calls of the demo and the runtime's run guests, named and shaped
 * as the console's kernel library declares them. Each is a SYSCALL stub
 * (demo_syscalls.S): list it with the program's sources. */
#ifndef DEMO_SYSCALLS_H
#define DEMO_SYSCALLS_H

#include "kiln_guest.h"

struct ThreadParam {
  int status;
  void (*entry)(void *);
  void *stack;
  int stackSize;
  void *gpReg;
  int initPriority;
  int currentPriority;
  u32 attr;
  u32 option;
  int waitType;
  int waitId;
  int wakeupCount;
};

struct SemaParam {
  int count;
  int maxCount;
  int initCount;
  int numWaitThreads;
  u32 attr;
  u32 option;
};

/* ReferThreadStatus's status of a thread that has ended. */
#define THS_DORMANT 0x10
/* The interrupt cause of the start of a vertical blank. */
#define INTC_VBLANK_S 2

int AddIntcHandler(int cause, int (*handler)(int cause, void *arg), int next, void *arg);
int EnableIntc(int cause);
int CreateThread(struct ThreadParam *param);
int StartThread(int id, void *arg);
void ExitThread(void);
int GetThreadId(void);
int ReferThreadStatus(int id, struct ThreadParam *status);
int SleepThread(void);
int WakeupThread(int id);
int CreateSema(struct SemaParam *param);
int SignalSema(int id);
int iSignalSema(int id);
int WaitSema(int id);

#endif
