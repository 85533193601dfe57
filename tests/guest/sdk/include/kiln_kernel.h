/* The kernel calls of guest programs, named and shaped as the console's
 * kernel library declares them. A guest either lists SYSCALL stubs for them
 * with its sources (demo/demo_syscalls.S) or gives them weak bodies that the
 * generator binds by symbol to the kernel's handlers
 * (tests/kernel/guest/syscall_stubs.c). */
#ifndef KILN_KERNEL_H
#define KILN_KERNEL_H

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

struct EventFlagParam {
  u32 attr;
  u32 option;
  u32 initBits;
};

#define WEF_OR 0x01
#define WEF_CLEAR 0x10
#define WEF_CLEAR_ALL 0x20
#define EA_MULTI 0x02
#define INTC_VBLANK_S 2

int CreateThread(struct ThreadParam *param);
int StartThread(int id, void *arg);
void ExitThread(void);
int ChangeThreadPriority(int id, int priority);
int ReferThreadStatus(int id, struct ThreadParam *status);
int CreateSema(struct SemaParam *param);
int DeleteSema(int id);
int SignalSema(int id);
int iSignalSema(int id);
int WaitSema(int id);
/* The id when the count was taken, -419 when it was 0. */
int PollSema(int id);
int CreateEventFlag(struct EventFlagParam *param);
int SetEventFlag(int id, u32 bits);
int iSetEventFlag(int id, u32 bits);
int WaitEventFlag(int id, u32 bits, int mode, u32 *result);
int PollEventFlag(int id, u32 bits, int mode, u32 *result);
int SetAlarm(u16 ticks, void (*handler)(int, u16, void *), void *arg);
int AddIntcHandler(int cause, int (*handler)(int, void *), int next, void *arg);
int RemoveIntcHandler(int cause, int id);
int _DisableIntc(int cause);
int SetSyscall(int number, void *handler);
u32 GetMemorySize(void);

/* ReferThreadStatus's status of a thread that has ended. */
#define THS_DORMANT 0x10
int EnableIntc(int cause);
int GetThreadId(void);
int SleepThread(void);
int WakeupThread(int id);

#endif
