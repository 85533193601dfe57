// Handlers that differ from the check guest's C library on purpose, for the
// library self-check's failure paths.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

namespace self_check_faults {

// strlen that counts the NUL as well.
void strlen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// memcpy that leaves the last byte of every copy alone.
void memcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// strcmp that answers -1, 0 or 1.
void strcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace self_check_faults
