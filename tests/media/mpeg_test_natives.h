// Native handlers of the MPEG test guest's natives (mpeg_guest/mpeg_test_guest.h),
// bound by symbol; they reach the kernel and the bound MPEG library.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace mpeg_test {

void mtVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mtWaitVblanks(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mtQueueFrame(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace mpeg_test
