// The sysmem and heaplib libraries over IOP memory's allocator, and the
// console texts of sysmem (Kprintf) and stdio, which go to the host log
// unformatted. Blocks lie in the IOP heap, 16-byte aligned; a heap of heaplib
// is only a name for the common allocator.
#pragma once

#include <cstdint>

#include "kiln/iop/detail/iop_cpu_context.h"
#include "kiln/iop/iop_host.h"

namespace kiln::iop::detail {

class IopMemory;

bool sysmemHle(uint32_t function, IopCpuContext& context, IopMemory& memory, IopHost& host);
bool heaplibHle(uint32_t function, IopCpuContext& context, IopMemory& memory);
bool stdioHle(uint32_t function, IopCpuContext& context, IopMemory& memory, IopHost& host);

}  // namespace kiln::iop::detail
