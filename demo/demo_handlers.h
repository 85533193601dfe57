// The native handlers that the demo and the runtime's test guests bind their
// output functions to (demo_bindings.txt): tp_write prints to the standard
// output, tp_exit ends the calling thread and asks the kernel's scheduler to
// stop, which ends the run as a game's own exit would. Their kernel calls are
// SYSCALL stubs of their own (demo_syscalls.S).
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace demo_guest {

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// A non-zero exit code is reported on the standard error stream.
void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace demo_guest
