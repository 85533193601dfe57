/* Weak bodies of the kernel calls: unbound, each answers -1. */
#include "kiln_kernel.h"

/* Builds a linkable guest function for each kernel call from two macros: STUB writes a weak,
   out-of-line signature and KEEP marks an argument as used. A strong definition of the same name
   wins at link time. */
#define STUB(ret, name, params) __attribute__((weak, noinline)) ret name params
/* The empty asm takes x in a register but adds no instruction of its own, and its memory clobber
   stops the compiler from carrying cached memory values across it. */
#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")

STUB(int, CreateThread, (struct ThreadParam *param)) { KEEP(param); return -1; }
STUB(int, StartThread, (int id, void *arg)) { KEEP(id); KEEP(arg); return -1; }
/* Returns to its caller, so with this body the code after an ExitThread call does run. */
STUB(void, ExitThread, (void)) { KEEP(0); }
STUB(int, ChangeThreadPriority, (int id, int priority)) { KEEP(id); KEEP(priority); return -1; }
STUB(int, ReferThreadStatus, (int id, struct ThreadParam *status)) { KEEP(id); KEEP(status); return -1; }
STUB(int, CreateSema, (struct SemaParam *param)) { KEEP(param); return -1; }
STUB(int, DeleteSema, (int id)) { KEEP(id); return -1; }
STUB(int, SignalSema, (int id)) { KEEP(id); return -1; }
STUB(int, iSignalSema, (int id)) { KEEP(id); return -1; }
STUB(int, WaitSema, (int id)) { KEEP(id); return -1; }
STUB(int, CreateEventFlag, (struct EventFlagParam *param)) { KEEP(param); return -1; }
STUB(int, SetEventFlag, (int id, u32 bits)) { KEEP(id); KEEP(bits); return -1; }
STUB(int, iSetEventFlag, (int id, u32 bits)) { KEEP(id); KEEP(bits); return -1; }
/* Leaves *result unwritten, so the caller's variable keeps its earlier value. */
STUB(int, WaitEventFlag, (int id, u32 bits, int mode, u32 *result)) {
  KEEP(id); KEEP(bits); KEEP(mode); KEEP(result); return -1;
}
STUB(int, PollEventFlag, (int id, u32 bits, int mode, u32 *result)) {
  KEEP(id); KEEP(bits); KEEP(mode); KEEP(result); return -1;
}
STUB(int, SetAlarm, (u16 ticks, void (*handler)(int, u16, void *), void *arg)) {
  KEEP(ticks); KEEP(handler); KEEP(arg); return -1;
}
STUB(int, AddIntcHandler, (int cause, int (*handler)(int, void *), int next, void *arg)) {
  KEEP(cause); KEEP(handler); KEEP(next); KEEP(arg); return -1;
}
STUB(int, RemoveIntcHandler, (int cause, int id)) { KEEP(cause); KEEP(id); return -1; }
STUB(int, _DisableIntc, (int cause)) { KEEP(cause); return -1; }
STUB(int, SetSyscall, (int number, void *handler)) { KEEP(number); KEEP(handler); return -1; }
/* The result is unsigned: -1 would read as 0xFFFFFFFF, so this one answers 0. */
STUB(u32, GetMemorySize, (void)) { return 0; }
