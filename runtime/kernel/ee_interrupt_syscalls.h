// The alarm and interrupt-handler syscalls: INTC handlers per cause, DMAC
// handlers per channel, the two cause masks, one-shot alarms and the VSYNC
// flag. None of them reschedules: raising a cause only queues guest calls.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_syscalls {

void AddIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The cause-mask calls the platform names _EnableIntc, _DisableIntc,
// _EnableDmac and _DisableDmac: 1 when the mask bit changed.
void EnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetVSyncFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
