/* Weak bodies of the kernel calls and test natives the SIF guest uses:
 * unbound, each fails. */
#include "kernel_test_guest.h"
#include "kiln_kernel.h"
#include "sif_test_guest.h"

#define STUB(ret, name, params) __attribute__((weak, noinline)) ret name params
#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")

STUB(int, kt_scenario, (void)) { return -1; }
STUB(int, CreateSema, (struct SemaParam *param)) { KEEP(param); return -1; }
STUB(int, WaitSema, (int id)) { KEEP(id); return -1; }
STUB(int, PollSema, (int id)) { KEEP(id); return -1; }
STUB(int, iSignalSema, (int id)) { KEEP(id); return -1; }
STUB(int, GetThreadId, (void)) { return -1; }
STUB(int, sift_send_command, (u32 cid, const void *packet, int size, int from_iop)) {
  KEEP(cid); KEEP(packet); KEEP(size); KEEP(from_iop); return -1;
}
