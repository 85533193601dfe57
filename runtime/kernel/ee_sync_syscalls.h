// The semaphore and event-flag syscalls. Waiters queue in FIFO order per
// object; signalling, setting and deleting wake them with a result in v0.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

// A forward declaration is enough, as the handlers take the runtime by pointer.
class PS2Runtime;

namespace ps2_syscalls {

// All handlers share this signature so that they fit one table; arguments and answer travel in
// ctx.
void CreateSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The i forms run the same code as their plain partners, with the interrupt flag set.
void iDeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// May block the calling thread, while PollSema answers at once.
void WaitSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void CreateEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Takes the bits to keep, not those to clear.
void ClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Can change the flag: a successful poll applies the mode's clearing.
void PollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
