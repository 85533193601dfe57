// The game's memory-card library calls. Every command handler does its whole
// work at once, leaves its command number and result in the card store and
// returns 0 in v0; the guest collects the result with mcSync (v0 1 when a
// result was pending, else -1). All write v0 whole.
//
// Arguments: port and slot in a0 and a1, paths as guest addresses; see each
// handler. Buffers, result words and directory tables are reached only where
// they lie wholly inside RDRAM or the scratchpad; transfers and listings stop
// at the end of the buffer's region.
#pragma once

#include <cstdint>

#include "kiln/iop/iop_records.h"
#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_stubs {

void mcInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a2, a3, t0: addresses of the type, free-space and format words (0: none).
void mcGetInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a2 path, a3 flags (1 read, 2 write, 3 both; 0x100 append, 0x200 create, 0x400 truncate).
void mcOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // a0 descriptor
// a0 descriptor, a1 signed offset, a2 origin (1 current, 2 end, else start).
void mcSeek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 descriptor, a1 buffer, a2 signed count.
void mcRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcFlush(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // a0 descriptor
void mcMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // a2 path
// a2 path (0: stay), a3 buffer for the resulting directory text (0: none).
void mcChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a2 path (last component may hold * and ?), t0 signed max entries, t1 entry table (0: count only).
void mcGetDir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcSetFileInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // a2 path
void mcDelete(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);       // a2 path
void mcFormat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcUnformat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcGetEntSpace(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcRename(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // a2 old path, a3 new path
// a1, a2: addresses for the command number and the result (0: none).
void mcSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The IOP memory-card service's road: runs operation 0-14 (Init, GetInfo,
// Open, Close, Seek, Read, Write, Flush, Chdir, GetDir, SetFileInfo, Delete,
// Format, Unformat, Mkdir) with the five request words as a0-a3 and t0 on a
// fresh context, against `guestBase` (EE guest addresses), and returns that
// operation's own result, whatever other callers record meanwhile. -1 for
// any other operation number, without running anything.
int32_t memoryCardOp(uint8_t* guestBase, const kiln::iop::IopMemoryCardRequest& request);

}  // namespace ps2_stubs
