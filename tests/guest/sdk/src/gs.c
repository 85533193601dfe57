/* Weak guest bodies of the graphics library's entry points: the runtime
 * binds them to native handlers. Unbound, they do nothing and report
 * failure. */
#include "kiln_gs.h"

/* Gives graphics calls a real symbol and address in the guest, so a test links and the runtime has
   an entry to take over. The bodies share no state: those that return a value give -1, the packet
   calls return nothing, and environments, buffers and packets stay as the caller left them. KEEP
   is an empty asm that needs its operand in a register and claims to touch memory, so the compiler
   cannot treat the argument as unused. */
#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")
#define KILN_WEAK __attribute__((weak, noinline))

KILN_WEAK int gsResetGraphics(int mode, int interlace, int videoMode, int fieldMode) {
  KEEP(mode); KEEP(interlace); KEEP(videoMode); KEEP(fieldMode);
  return -1;
}

KILN_WEAK int gsInitDisplayEnv(KilnGsDisplayEnv *env, int psm, int width, int height, int dx, int dy) {
  KEEP(env); KEEP(psm); KEEP(width); KEEP(height); KEEP(dx); KEEP(dy);
  return -1;
}

KILN_WEAK int gsApplyDisplayEnv(const KilnGsDisplayEnv *env) {
  KEEP(env);
  return -1;
}

KILN_WEAK int gsBufferPages(int psm, int unused, int width, int height) {
  KEEP(psm); KEEP(unused); KEEP(width); KEEP(height);
  return -1;
}

KILN_WEAK int gsInitDrawEnv(KilnGsDrawEnv *env, int psm, int width, int height, int ztest, int zpsm) {
  KEEP(env); KEEP(psm); KEEP(width); KEEP(height); KEEP(ztest); KEEP(zpsm);
  return -1;
}

KILN_WEAK int gsApplyDrawEnv(const KilnGsDrawEnv *env) {
  KEEP(env);
  return -1;
}

KILN_WEAK int gsInitDoubleBuffer(KilnGsDoubleBuffer *buffer, int psm, int width, int height, int ztest, int zpsm,
                                 int clear) {
  KEEP(buffer); KEEP(psm); KEEP(width); KEEP(height); KEEP(ztest); KEEP(zpsm); KEEP(clear);
  return -1;
}

KILN_WEAK int gsSwapDoubleBuffer(KilnGsDoubleBuffer *buffer, int half) {
  KEEP(buffer); KEEP(half);
  return -1;
}

/* With no argument to keep, only weak and noinline apply; the unbound call returns at once,
   without pausing the caller. */
KILN_WEAK int gsWaitVblank(void) { return -1; }

KILN_WEAK int gsSyncPath(int mode, int timeout) {
  KEEP(mode); KEEP(timeout);
  return -1;
}

KILN_WEAK void packetCloseGifTag(KilnGsPacket *packet) { KEEP(packet); }

KILN_WEAK void packetAddGsRegister(KilnGsPacket *packet, int reg, u64 value) {
  KEEP(packet); KEEP(reg); KEEP(value);
}
