/*
 * Answers the guest's calls into three IOP libraries, sysmem, heaplib and stdio, each by function
 * number. A handler takes its arguments from the a registers, leaves its result in v0 and returns
 * true; for a number it has no case for, it returns false and leaves v0 alone. The two allocating
 * libraries share the one heap in IopMemory, so a block taken through either can be found and
 * freed through the other. Output calls send the guest's text to the host log.
 */
#include "kiln/iop/detail/iop_memory_libraries.h"

#include <string>

#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kBlockAlignment = 16;
constexpr uint32_t kFixedAddressMode = 2;
constexpr size_t kKprintfLimit = 512;
constexpr size_t kStdioLimit = 2048;

// The cast keeps the bit pattern, so an answer of -1 reaches the guest as 0xFFFFFFFF.
void answer(IopCpuContext& context, int32_t value) {
    context.gpr[kRegV0] = static_cast<uint32_t>(value);
}

// Logs the guest text at address after prefix; answers the text's length.
int32_t logText(IopHost& host, IopMemory& memory, const char* prefix, uint32_t address, size_t limit) {
    std::string text = memory.readString(address, limit);
    host.log(kIopLogInfo, prefix + text);
    return static_cast<int32_t>(text.size());
}

}  // namespace

bool sysmemHle(uint32_t function, IopCpuContext& context, IopMemory& memory, IopHost& host) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    uint32_t a2 = context.gpr[kRegA2];
    switch (function) {
    case 4:  // AllocSysMemory(mode, size, address)
        // Only mode 2 passes a2 on as the wanted address; with other modes a2 is ignored and the
        // allocator picks the place.
        context.gpr[kRegV0] = a0 == kFixedAddressMode ? memory.allocate(a1, kBlockAlignment, a2)
                                                      : memory.allocate(a1, kBlockAlignment);
        return true;
    case 5: answer(context, memory.free(a0) ? 0 : -1); return true;
    case 6: answer(context, static_cast<int32_t>(kIopRamSize)); return true;
    case 7:
    case 8: context.gpr[kRegV0] = memory.heapBytesLeft(); return true;
    case 9: {
        auto block = memory.findAllocation(a0);
        // An address without a block answers 0 here, while the size query below answers -1.
        context.gpr[kRegV0] = block ? block->address : 0;
        return true;
    }
    case 10: {
        auto block = memory.findAllocation(a0);
        answer(context, block ? static_cast<int32_t>(block->size) : -1);
        return true;
    }
    case 14: answer(context, logText(host, memory, "[IOP Kprintf] ", a0, kKprintfLimit)); return true;
    case 15: answer(context, 0); return true;
    default: return false;
    }
}

bool heaplibHle(uint32_t function, IopCpuContext& context, IopMemory& memory) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    switch (function) {
    // The handle is the address of a 16-byte block that only stands for the heap. Blocks allocated
    // from the heap come from the common IOP heap.
    case 4: context.gpr[kRegV0] = memory.allocate(16, kBlockAlignment); return true;  // CreateHeap
    case 5:  // DeleteHeap: the heap's blocks stay
        // A zero handle is skipped, and the answer is 0 whether or not a block was freed.
        if (a0 != 0) memory.free(a0);
        answer(context, 0);
        return true;
    // The heap handle in a0 is not consulted: a1 holds the size here and the block address in the
    // free call below.
    case 6: context.gpr[kRegV0] = memory.allocate(a1, kBlockAlignment); return true;
    case 7: answer(context, memory.free(a1) ? 0 : -1); return true;
    case 8: context.gpr[kRegV0] = memory.heapBytesLeft(); return true;
    case 11: answer(context, 0); return true;
    case 15: {
        auto block = memory.findAllocation(a0);
        answer(context, block ? static_cast<int32_t>(block->size) : -1);
        return true;
    }
    default: return false;
    }
}

bool stdioHle(uint32_t function, IopCpuContext& context, IopMemory& memory, IopHost& host) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    switch (function) {
    case 4: answer(context, logText(host, memory, "[IOP printf] ", a0, kStdioLimit)); return true;
    case 5:
    case 10: answer(context, -1); return true;
    case 6: {  // putchar
        // Only the low byte counts and it is answered unsigned: a0 = 0x1FF logs byte 0xFF and
        // answers 255, not -1.
        char byte = static_cast<char>(a0 & 0xFF);
        host.log(kIopLogInfo, std::string("[IOP putchar] ") + byte);
        answer(context, static_cast<int32_t>(a0 & 0xFF));
        return true;
    }
    // Answers one more than the text's length, so "abc" gives 4.
    case 7: answer(context, logText(host, memory, "[IOP puts] ", a0, kStdioLimit) + 1); return true;
    case 8:
    case 13: answer(context, 0); return true;
    // The descriptor comes first in this call, so the text is taken from a1.
    case 9: answer(context, logText(host, memory, "[IOP fdprintf] ", a1, kStdioLimit)); return true;
    case 11: context.gpr[kRegV0] = a0; return true;  // fdputc(c, fd)
    case 12: answer(context, logText(host, memory, "[IOP fdputs] ", a0, kStdioLimit)); return true;
    case 14: answer(context, logText(host, memory, "[IOP vfdprintf] ", a1, kStdioLimit)); return true;
    default: return false;
    }
}

}  // namespace kiln::iop::detail
