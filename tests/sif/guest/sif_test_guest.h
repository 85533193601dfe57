/* The SIF tests' native on the guest side: a weak body the test binds by
 * symbol. */
#ifndef SIF_TEST_GUEST_H
#define SIF_TEST_GUEST_H

#include "kiln_guest.h"

/* Sends an IOP-to-EE command packet through the runtime's IOP host adapter,
 * from a host thread that counts as the IOP thread when from_iop is 1 (the
 * packet then waits in the adapter's queue for the scheduler), else from the
 * game thread. 1 when the packet was accepted. */
int sift_send_command(u32 cid, const void *packet, int size, int from_iop);

#endif
