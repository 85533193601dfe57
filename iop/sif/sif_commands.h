// The SIF command layer on the EE side: the table of IOP-to-EE command
// handlers and the delivery of packets to them as guest calls, the send and
// receive calls, IOP memory allocation and the IOP reboot request, and a few
// small entries of the same library. All handlers run on the game thread;
// results go to v0 sign-extended, its upper 64 bits cleared.
//
// Delivery: a packet is copied onto the guest heap and its handler queued as
// a guest call (kind 7, tag = command id) on a copy of the runtime's main
// context; it runs when the scheduler next takes queued calls, on the
// current guest thread, and its completion frees the copy. Packets produced
// on the IOP thread reach dispatchSifCommand through the host adapter's
// queue, delivered from the scheduler loop.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

// Takes the SIF mutex and resets the command layer (handler and register
// tables); the run calls it before the game thread starts.
void resetSif();

namespace ps2_stubs {

inline constexpr uint32_t kMinSifCommandBytes = 16;
inline constexpr uint32_t kMaxSifCommandBytes = 112;

// Queues the handler of one IOP-to-EE packet; false when the packet is
// dropped (no RDRAM, runtime, kernel or packet, a length outside 16..112,
// no handler or one without a recompiled function, guest heap exhausted).
bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t commandId, const uint8_t* packet,
                        uint32_t length);

void registerSifCommandHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // a0 id, a1 fn, a2 data
void removeSifCommandHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);    // a0 id
void sifInitCommands(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);            // resets the tables
void markSifCommandsReady(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);       // 0, nothing else
// a0 id, a1 packet, a2 size, a3 extra source (EE); sp + 16 extra destination
// (IOP), sp + 20 extra size. No packet reaches the IOP. The extra data (at
// most 1 MiB) is written into IOP memory: 1, or 0 when the IOP range is
// refused.
void sceSifSendCmd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 receive record, a1 IOP source, a2 EE destination, a3 size: 0 (also for
// nothing to do), -1 on failure.
void sceSifGetOtherData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void allocIopHeap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);          // a0 size
void allocIopSystemMemory(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // a1 size
// Resets the IOP library (not the SIF or RPC tables); 1.
void resetIopFromEe(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void returnFirstArgument(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void returnSecondArgument(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The game's debug print: consumed, v0 unchanged.
void guestPrintfStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
