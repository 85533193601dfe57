// The handler of guest calls that are to have no effect at all: it returns
// at once and leaves the context as it was, v0 included, so the caller goes
// on at the return address the binding wrapper put into pc. The kernel's
// syscall table serves some numbers with it too.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

namespace ps2_stubs {
void ignoreCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_stubs
