// The remaining kernel calls: memory size, the guest heap bounds, the main
// thread's stack and gp, guest memory copy and search, the kernel syscall
// vector, the TLB reset, and the GS display calls (CRT mode, interrupt
// mask). None of them reschedules.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_syscalls {

void GetMemorySize(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetupHeap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EndOfHeap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Copies as much of the range as lies inside both regions (RDRAM or the
// scratchpad, whichever each address is in); always 0.
void copyGuestMemory(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void readSyscallVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void findGuestWord(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void resetTlb(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsSetCrt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
