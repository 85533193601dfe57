#include "dispatch_trace.h"

#include <array>

#include "guest_access_fault.h"
#include "ps2_recompiled.h"

namespace {

constexpr uint32_t kTraceSize = 64;
static_assert(sizeof(EeLookupTrace::pcs) / sizeof(uint32_t) == kTraceSize);

thread_local EeLookupTrace trace;

}  // namespace

void recordDispatchTrace(uint32_t pc) { trace.record(pc); }

EeLookupTrace& dispatchTraceOfThisThread() { return trace; }

std::string formatDispatchTrace() {
  const uint32_t count = trace.wrapped ? kTraceSize : trace.next;
  if (count == 0) return "(empty)";
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) text += " -> ";
    text += "0x";
    text += hexDigits(trace.pcs[(trace.next + i - count) & (kTraceSize - 1)]);
  }
  return text;
}
