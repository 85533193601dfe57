/* Vertical blanks for guest threads, made of kernel objects: an interrupt
 * handler on the start of each blank counts it and signals one semaphore per
 * waiting thread. List demo_vblank.c and demo_syscalls.S with the program's
 * sources. */
#ifndef DEMO_VBLANK_H
#define DEMO_VBLANK_H

/* Installs and enables the handler; the count starts at 0. 0, or -1 when the
 * kernel refused the handler. */
int vblank_install(void);
/* A waiter's slot (its own semaphore), or -1 when none is left. Each thread
 * that waits takes one. */
int vblank_waiter(void);
/* Blocks until the next blank starts; the blanks since vblank_install. */
int vblank_wait(int waiter);
/* The blanks since vblank_install. */
int vblank_count(void);

#endif
