/* The kernel's syscalls from a guest program: a SetSyscall override reached
 * through SYSCALL, threads handing a semaphore and an event flag between
 * them, an alarm, a VSYNC handler, and a delete that wakes a waiter. Main
 * (thread 1) has priority 0, the highest; the others 10. What it prints is
 * in syscalls.expected. */
#include "kiln_kernel.h"
#include "kiln_print.h"

/* Runs five scenarios in a fixed order from main and prints a line at each step, so the output
   records which thread or handler ran when. Main blocks on semaphores and an event flag to let the
   lower-priority threads and the handlers proceed. The order matters: the alarm scenario reads the
   status of a thread started in the semaphore scenario, and the vsync scenario waits on the event
   flag created there. */
#define STACK_SIZE 0x4000
static u8 stacks[3][STACK_SIZE] __attribute__((aligned(16)));

/* Shared by main, the threads and the handlers, so each id has to be stored before the thread or
   handler that uses it can run. */
static int sem, done, alarm_sem, ef, sem_c, a_thread;
static volatile int vsyncs;

static int length(const char *s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}
static void put(const char *s) { tp_write(s, length(s)); }
static void put_hex(u32 v) { tp_put_hex(v); }
static void put_dec(int v) {
  char buf[12];
  int n = 0;
  u32 u = v < 0 ? (u32)-v : (u32)v;
  do {
    /* Digits fill the buffer from its end. For -42, '2' goes to buf[11], '4' to buf[10] and '-' to
       buf[9], and the write starts at buf + 9 with length 3. */
    buf[11 - n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) buf[11 - n++] = '-';
  tp_write(buf + 12 - n, n);
}

/* GetMemorySize through SYSCALL with the number in v1, so that an installed
 * override sees it. */
KILN_NOINLINE u32 syscall_memory_size(void) {
  register u32 result __asm__("$2");
  __asm__ volatile("li $3, 0x7f\n\tsyscall" : "=r"(result) : : "$3", "memory");
  return result;
}

/* The override: issuing its own number again reaches the kernel's handler. */
KILN_NOINLINE u32 memory_size_override(void) {
  u32 inner = syscall_memory_size();
  put("override: inner ");
  put_hex(inner);
  put("\n");
  /* Adding 1 lets the printed value show whether the override or the kernel's handler answered. */
  return inner + 1;
}

static int make_thread(void (*entry)(void *), int index) {
  struct ThreadParam p = {0};
  p.entry = entry;
  /* The stack belongs to the thread for good: A, B and C take indexes 0, 1 and 2, and no index is
     used twice. */
  p.stack = stacks[index];
  p.stackSize = STACK_SIZE;
  p.initPriority = 10;
  return CreateThread(&p);
}

static int make_sema(int init, int max) {
  struct SemaParam p = {0};
  p.initCount = init;
  p.maxCount = max;
  return CreateSema(&p);
}

static void thread_a(void *arg) {
  put("A: arg ");
  put_dec((int)arg);
  put("\n");
  if (WaitSema(sem) == sem) put("A: got sem\n");
  /* This completes the 0x3 main waits for. Main outranks A, so it runs on before A reaches
     SignalSema(done). */
  SetEventFlag(ef, 0x2);
  SignalSema(done);
  ExitThread();
}

static void thread_b(void *arg) {
  put("B: arg ");
  put_dec((int)arg);
  put("\n");
  SignalSema(sem);
  put("B: signalled\n");
  SetEventFlag(ef, 0x1);
  put("B: set 1\n");
}

static void thread_c(void *arg) {
  put("C: arg ");
  put_dec((int)arg);
  put("\n");
  int r = WaitSema(sem_c);
  put("C: wait ");
  put_dec(r);
  put("\n");
}

void alarm_handler(int id, u16 ticks, void *arg) {
  put("alarm: ticks ");
  put_dec(ticks);
  put(" arg ");
  put_hex((u32)arg);
  put("\n");
  iSignalSema(alarm_sem);
}

int vsync_handler(int cause, void *arg) {
  int n = ++vsyncs;
  /* Only the first three interrupts print, so the output does not depend on how many arrive before
     main removes the handler. */
  if (n > 3) return 0;
  put("vsync ");
  put_dec(n);
  put(" cause ");
  put_dec(cause);
  put(" arg ");
  put_hex((u32)arg);
  put("\n");
  if (n == 3) iSetEventFlag(ef, 0x4);
  return 0;
}

static void overrides(void) {
  put("setsyscall ");
  put_dec(SetSyscall(0x7f, (void *)memory_size_override));
  put("\n");
  u32 r = syscall_memory_size();
  put("syscall 7f -> ");
  put_hex(r);
  put("\nstub -> ");
  /* Goes through the library function instead of the inline SYSCALL, to show what that path
     answers while the override is installed. */
  put_hex(GetMemorySize());
  put("\n");
  SetSyscall(0x7f, 0);
  put("removed -> ");
  put_hex(syscall_memory_size());
  put("\n");
}

static void semaphores_and_flags(void) {
  struct EventFlagParam f = {EA_MULTI, 0, 0};
  sem = make_sema(0, 1);
  done = make_sema(0, 1);
  ef = CreateEventFlag(&f);
  a_thread = make_thread(thread_a, 0);
  StartThread(a_thread, (void *)7);
  StartThread(make_thread(thread_b, 1), (void *)8);
  put("main: started\n");
  u32 bits = 0;
  /* Needs both bits, 0x1 from B and 0x2 from A. Blocking here is what first lets the priority 10
     threads run. */
  int r = WaitEventFlag(ef, 0x3, WEF_CLEAR_ALL, &bits);
  put("main: flags ");
  put_hex(bits);
  put(" wait ");
  put_dec(r);
  put("\npoll ");
  put_dec(PollEventFlag(ef, 0x1, WEF_OR, &bits));
  put("\n");
  struct ThreadParam status;
  ReferThreadStatus(a_thread, &status);
  put("A status ");
  put_hex((u32)status.status);
  put("\n");
  WaitSema(done);
  put("main: A done\n");
}

static void alarm(void) {
  alarm_sem = make_sema(0, 1);
  if (SetAlarm(1, alarm_handler, (void *)0x55) <= 0) put("SetAlarm failed\n");
  WaitSema(alarm_sem);
  put("main: alarm woke\n");
  struct ThreadParam status;
  ReferThreadStatus(a_thread, &status);
  put("A status ");
  put_hex((u32)status.status);
  put("\n");
}

static void vsync(void) {
  int id = AddIntcHandler(INTC_VBLANK_S, vsync_handler, 0, (void *)0x66);
  u32 bits = 0;
  WaitEventFlag(ef, 0x4, WEF_OR | WEF_CLEAR, &bits);
  put("main: vsync flags ");
  put_hex(bits);
  put("\ndisable ");
  put_dec(_DisableIntc(INTC_VBLANK_S));
  put(" remove ");
  put_dec(RemoveIntcHandler(INTC_VBLANK_S, id));
  put("\n");
}

static void delete_with_waiter(void) {
  sem_c = make_sema(0, 1);
  StartThread(make_thread(thread_c, 2), (void *)9);
  /* Main drops from 0 to 20, below C's 10, so C runs and blocks on sem_c before the delete.
     Without this the semaphore would have no waiter. */
  int previous = ChangeThreadPriority(0, 20);
  put("main: priority was ");
  put_dec(previous);
  put("\n");
  int r = DeleteSema(sem_c);
  put(r == sem_c ? "main: delete returned the id\n" : "main: delete returned something else\n");
}

int main(void) {
  put("main: start\n");
  overrides();
  semaphores_and_flags();
  alarm();
  vsync();
  delete_with_waiter();
  put("main: end\n");
  tp_exit(0);
  return 0;
}
