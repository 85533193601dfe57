// The sysclib library: the IOP's C string and memory functions, executed byte
// by byte on guest memory, sprintf and vsprintf through a small formatter,
// and setjmp/longjmp on the calling context.
//
// A jump buffer holds 12 words: ra, sp, fp (r30), s0 to s7, gp. longjmp loads
// them into the context, so the import call returns to setjmp's caller with
// the value (1 for 0). String scans stop after 0x100000 bytes; memory
// functions move at most the 2 MiB of IOP RAM, so a runaway count ends
// instead of stalling the emulator.
#pragma once

#include <cstdint>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopMemory;

inline constexpr uint32_t kJumpBufferWords = 12;

bool sysclibHle(uint32_t function, IopCpuContext& context, IopMemory& memory);

}  // namespace kiln::iop::detail
