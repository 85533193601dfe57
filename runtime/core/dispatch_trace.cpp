/*
 * Keeps a ring of looked-up pcs per host thread and formats it as text, with no locking because
 * each thread sees only its own ring.
 */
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
  const uint64_t shown = trace.count < kTraceSize ? trace.count : kTraceSize;
  if (shown == 0) return "(empty)";
  std::string text;
  // With count 70, k runs from 6 to 69, reading slots 6 to 63, then 0 to 5.
  for (uint64_t k = trace.count - shown; k < trace.count; ++k) {
    if (k != trace.count - shown) text += " -> ";
    text += "0x";
    text += hexDigits(trace.pcs[k & (kTraceSize - 1)]);
  }
  return text;
}
