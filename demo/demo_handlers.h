// The native handlers that the demo and the runtime's test guests bind their
// output functions and kernel services to (demo_bindings.txt): tp_write
// prints to the standard output, tp_exit ends the calling thread and asks the
// kernel's scheduler to stop, which ends the run as a game's own exit would;
// the dk_ services are the few thread and vertical-blank calls of the demo,
// made on the EE kernel the way its system calls make them.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace demo_guest {

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// A non-zero exit code is reported on the standard error stream.
void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// dk_start_thread(entry, priority, argument, stack, stack size) -> id or < 0.
void startThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// dk_wait_vblank() -> the vertical-blank count after the next start.
void waitVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// dk_thread_dormant(id) -> 1 dormant, 0 otherwise, -1 unknown id.
void threadDormant(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// dk_sleep(): blocks the calling thread until the run stops.
void sleepForGood(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace demo_guest
