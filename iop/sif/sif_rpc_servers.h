// EE-side RPC servers: the game registers server records for SIDs, each
// optionally on an RPC queue, and the queue records form one list. These
// handlers fill the guest records in place and keep the server map and the
// queue list head of SifRpcState up to date; clients bound to a SID before
// its server was registered are re-pointed to it. Every walk of a chain
// stops after 1024 records, so a damaged or circular chain ends the walk.
// Game thread only, under the state mutex.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_syscalls {

// Queue record offsets (24 bytes).
namespace sif_queue {
inline constexpr uint32_t kBytes = 24;
inline constexpr uint32_t kThreadId = 0x00, kFirstServer = 0x08, kNext = 0x14;
}  // namespace sif_queue

inline constexpr uint32_t kRpcChainWalkLimit = 1024;

// a0 server, a1 SID, a2 function, a3 buffer; the second function, second
// buffer and queue at sp + 16, + 20, + 24. 0, or -1 for a server record that
// is not addressable.
void SifRegisterRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 server, a1 queue: the server's address once unlinked from the queue,
// else 0. The SID stays registered.
void unlinkRpcServer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 queue: its address once unlinked from the queue list, else 0.
void unlinkRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 queue, a1 thread id: 0, or -1 for a queue record that is not addressable.
void addRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
