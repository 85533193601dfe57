// The EE kernel's entry points for the rest of the runtime: installing the
// kernel into a runtime, the calls other units make from any host thread,
// the clocks, and the native replacements built on the scheduler.
#pragma once

#include <atomic>
#include <cstdint>

#include "ee_scheduler.h"

class PS2Runtime;

// Creates the runtime's scheduler, hands it to the runtime (which owns it and
// charges it from the dispatcher and the loop poll), installs the kernel's
// entries (syscall dispatch and report, DMAC interrupts) into the runtime and links the loop to the
// process's VIF1 worker and to the runtime's queue of IOP-to-EE SIF commands
// (setLinks replaces those links). A runtime without a
// window is all it needs; tests pass options for a clock, timers and
// switches of their own.
EeScheduler& installEeKernel(PS2Runtime& runtime, EeSchedulerOptions options = {});

// The runtime's scheduler when it is the kernel's, else null.
EeScheduler* eeKernelScheduler(PS2Runtime& runtime);

// From any host thread: asks the running scheduler to wake the waiters of the
// generic external event (key 0, token 0) and to leave generated code; ends
// an idle wait. Does nothing while no scheduler runs (or after it is gone).
void signalExternalEvent();

// The VBLANK count of the running scheduler times 1/59.94 s; 0 without one.
double vsyncClockSeconds();
// The guest's presented frames times 1/30 s.
double frameClockSeconds();
// The process-wide count of guest double-buffer swaps, which the graphics
// library's buffer swap increments.
std::atomic<uint64_t>& guestFrameSwapCount();

// Once per displayed frame (the graphics library's buffer swap): the frame
// statistics of BMQAC_FRAMESTATS; nothing without them or without a running
// scheduler.
void reportFrameStats();

// Native replacement of the guest routine that waits for the next VBLANK
// start: blocks the calling guest thread until then; v0 = result, or for a
// negative result 1 after an even VBLANK count and 0 after an odd one.
void waitNextVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t result);

// Raises DMAC cause `channel` in the kernel: queues the enabled handlers of
// that channel as guest calls when the channel's DMAC enable bit is set.
void raiseDmacInterrupt(uint8_t* rdram, PS2Runtime& runtime, int channel);
