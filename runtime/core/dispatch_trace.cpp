#include "dispatch_trace.h"

#include <array>

#include "guest_access_fault.h"

namespace {

constexpr uint32_t kTraceSize = 64;

struct DispatchTrace {
  std::array<uint32_t, kTraceSize> pcs{};
  uint32_t next = 0;
  bool wrapped = false;
};

thread_local DispatchTrace trace;

}  // namespace

void recordDispatchTrace(uint32_t pc) {
  trace.pcs[trace.next] = pc;
  trace.next = (trace.next + 1) & (kTraceSize - 1);
  if (trace.next == 0) trace.wrapped = true;
}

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
