/* Thread-switching scenarios of the EE kernel, one per kt_scenario() value.
 * Thread 1 (main) has priority 0, the highest, so it starts the others and
 * then waits; the marks tell the test who ran when. */
#include "kernel_test_guest.h"

#define STACK_SIZE 0x4000
static u8 stacks[4][STACK_SIZE] __attribute__((aligned(16)));
static volatile int finished;

static void marker(int arg) { kt_mark(arg); }

/* Marks, then hands the processor back to main. */
static void last_of_all(int arg) {
  kt_mark(arg);
  kt_wake(1, 7);
  kt_mark(-1); /* main exits first: never reached */
}

/* 1: the lowest priority number runs first, equals in the order they
 * became ready, and main only when woken. */
static int priorities(void) {
  kt_start_thread(last_of_all, 20, 3, stacks[0], STACK_SIZE);
  kt_start_thread(marker, 5, 1, stacks[1], STACK_SIZE);
  kt_start_thread(marker, 5, 2, stacks[2], STACK_SIZE);
  kt_mark(100);
  kt_mark(kt_wait(1));
  return 0;
}

static KILN_NOINLINE u32 mix(u32 acc, u32 i) { return acc * 31u + (i ^ (acc >> 7)); }

/* Marks every pass of a long loop; the second to finish wakes main. */
static void rotating_worker(int arg) {
  u32 acc = (u32)arg;
  for (int i = 0; i < 1500; ++i) {
    acc = mix(acc, (u32)i);
    kt_mark(arg);
  }
  if (++finished == 2) kt_wake(1, (int)(acc & 0xFF));
}

/* 2: two threads of one priority share the processor slice by slice. */
static int rotation(void) {
  kt_start_thread(rotating_worker, 10, 1, stacks[0], STACK_SIZE);
  kt_start_thread(rotating_worker, 10, 2, stacks[1], STACK_SIZE);
  kt_wait(2);
  kt_mark(200);
  return 0;
}

static void blocker(int arg) { kt_mark(kt_wait(arg)); }

static void waker(int arg) {
  kt_mark(50);
  kt_wake(arg, 42);
  kt_mark(51);
  kt_wake(1, 0);
}

/* 3: a thread blocks and another runs; woken, the higher one preempts its
 * waker at once. */
static int blocking(void) {
  const int a = kt_start_thread(blocker, 5, 3, stacks[0], STACK_SIZE);
  kt_start_thread(waker, 10, a, stacks[1], STACK_SIZE);
  kt_wait(9);
  kt_mark(300);
  return 0;
}

/* 4: woken by the generic external event, signalled from another host
 * thread. */
static int external(void) {
  kt_mark(kt_wait(0) + 400);
  return 0;
}

static KILN_NOINLINE int square(int x) { return x * x; }

static int triple(int x) {
  kt_mark(2000);
  return 3 * x;
}

static int sum_of_squares(int n) {
  int s = 0;
  for (int i = 1; i <= n; ++i) s += square(i);
  kt_mark(1000);
  return kt_call(triple, s);
}

static int long_sum(int n) {
  u32 acc = 0;
  for (int i = 0; i < n; ++i) {
    acc = mix(acc, (u32)i);
    if ((i & 63) == 0) kt_mark(1000);
  }
  return (int)(acc & 0xFFFF);
}

static void competitor(int arg) {
  for (int i = 0; i < 400; ++i) {
    if ((i & 15) == 0) kt_mark(arg);
    (void)mix((u32)i, (u32)arg);
  }
}

/* 5: guest calls pushed to run at once: nested, on kernel stacks, and one
 * long enough to be preempted by a thread of main's priority; main resumes
 * after each with its result and its own stack intact. */
static int pushed_calls(void) {
  volatile int locals[16];
  for (int i = 0; i < 16; ++i) locals[i] = i * 7;
  kt_mark(kt_call(sum_of_squares, 10));
  kt_start_thread(competitor, 0, 77, stacks[0], STACK_SIZE);
  kt_mark(kt_call(long_sum, 3000));
  int intact = 1;
  for (int i = 0; i < 16; ++i) intact &= locals[i] == i * 7;
  kt_mark(intact ? 500 : 501);
  return 0;
}

int main(void) {
  switch (kt_scenario()) {
    case 1: return priorities();
    case 2: return rotation();
    case 3: return blocking();
    case 4: return external();
    case 5: return pushed_calls();
  }
  return 99;
}
