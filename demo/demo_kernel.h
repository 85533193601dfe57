/* The kernel services the demo (and the runtime's run tests) use, as guest
 * functions with weak bodies. bmqac binds them by symbol to native handlers
 * on the EE kernel (demo_handlers.cpp); unbound, they do nothing. List
 * demo_kernel.c with the program's sources. */
#ifndef DEMO_KERNEL_H
#define DEMO_KERNEL_H

#include "kiln_guest.h"

/* Creates and starts a thread running entry(argument) on the given stack;
 * its id, or a negative number when the kernel refused. A thread of higher
 * priority (a lower number) than the caller runs at once. */
int dk_start_thread(void (*entry)(int argument), int priority, int argument, void *stack, int stack_size);
/* Blocks the calling thread until the next vertical blank starts; the number
 * of vertical blanks since the kernel booted. */
int dk_wait_vblank(void);
/* 1 when the thread has ended (dormant), 0 while it exists otherwise, -1
 * for an unknown id. */
int dk_thread_dormant(int id);
/* Blocks the calling thread for good: only a stop of the run ends it. */
void dk_sleep(void);

#endif
