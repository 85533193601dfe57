/* Guest side of the kernel's test natives. Each is a real guest function
 * with a weak body; the kernel tests bind them by symbol to native handlers
 * that reach the EE kernel the way its syscalls do. */
#ifndef KERNEL_TEST_GUEST_H
#define KERNEL_TEST_GUEST_H

#include "kiln_guest.h"

/* The scenario the test asks for. */
int kt_scenario(void);
/* Records value with the calling thread, the EE clock and the call depth. */
void kt_mark(int value);
/* A started thread running entry(arg) on the given stack; its id. A thread
 * of higher priority than the caller runs at once. */
int kt_start_thread(void (*entry)(int), int priority, int arg, void *stack, int stack_size);
/* Blocks until woken: by kt_wake with its result, or (key 0) by the generic
 * external event from another host thread with 0. */
int kt_wait(int key);
/* Wakes a waiting thread with result; runs it at once when it is higher. */
int kt_wake(int thread, int result);
/* Runs fn(arg) as a guest call pushed on the calling thread, on a kernel
 * stack; returns its result. */
int kt_call(int (*fn)(int), int arg);

#endif
