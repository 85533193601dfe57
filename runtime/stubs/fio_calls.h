// The game's file-I/O library calls open, close, read, write and lseek, served
// by the runtime's open-file table. All five write v0 whole: the result
// sign-extended, the upper half zero. Reads and writes are cut at the end of
// the buffer's guest region; a path must end within kMaxFioPathBytes of its
// address and inside its region.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_stubs {

inline constexpr size_t kMaxFioPathBytes = 1024;

// a0 path, a1 open flags -> descriptor >= 3, or -1.
void fioOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 descriptor -> 0 or -1; a VAG capture of the descriptor goes to the voice player.
void fioClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 descriptor, a1 buffer, a2 count -> bytes read, or -1.
void fioRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 descriptor, a1 data, a2 count -> bytes written, or -1.
void fioWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 descriptor, a1 signed offset, a2 whence (0, 1, 2) -> new position, or -1.
void fioLseek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
