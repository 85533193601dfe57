/*
 * Prints failed guest accesses to a stream, numbering them with one shared atomic counter that
 * decides which still get a line.
 */
#include "memory_fault_log.h"

#include <cstdlib>

MemoryFaultLog& MemoryFaultLog::processLog() {
  static MemoryFaultLog log(std::getenv("BMQAC_MEMFAULTLOG") != nullptr);
  return log;
}

void MemoryFaultLog::record(const R5900Context& ctx, bool write, unsigned bits, uint32_t address,
                            const char* why) {
  // Leaving here keeps the counter from climbing until it wraps and the lines start again.
  if (!enabled_ || lines_.load(std::memory_order_relaxed) > kMaxLines) return;
  const unsigned n = lines_.fetch_add(1, std::memory_order_relaxed);
  if (n > kMaxLines) return;
  // Numbers 0 to 63 print faults; 64 prints this notice once.
  if (n == kMaxLines) {
    std::fprintf(out_, "[mem] further access faults are not shown\n");
    return;
  }
  char slot[48] = "";
  if (ctx.inDelaySlot) std::snprintf(slot, sizeof slot, " in the delay slot of 0x%08X", ctx.branchPc);
  std::fprintf(out_, "[mem] %s %u-bit %s at 0x%08X, pc 0x%08X%s: %s\n", write ? "AdES" : "AdEL", bits,
               write ? "write" : "read", address, ctx.pc, slot, why);
}
