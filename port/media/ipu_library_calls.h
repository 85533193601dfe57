// The IPU library's initialisation, answered natively: the IPU is not
// emulated (the MPEG calls decode what the game sends it), so sceIpuInit only
// makes the memory system ready, lets the game's own IPU set-up routine run
// when the program has one (the carried profile's "ipu-init-routine") and
// then replays the library's reset sequence through PS2Memory.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

// The reset sequence: IPU_CTRL reset, the library's tables pushed into the
// input FIFO around the commands the library sends (the seven quadwords at
// the profile's "ipu-reset-quadwords"; none without it), reset again; v0 = 0.
// A guest read that fails raises its address error on ctx and sends 0.
void ipuResetSequence(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace ps2_stubs {

// v0 = 0, or -1 when the memory system cannot be made ready. With the game's
// routine present it runs first as a guest call on the calling thread, the
// reset sequence when it returns.
void sceIpuInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
