// The calling host thread's last 64 looked-up guest pcs, for the reports of
// missing functions.
#pragma once

#include <cstdint>
#include <string>

struct EeLookupTrace;

void recordDispatchTrace(uint32_t pc);
// The calling thread's trace itself; generated code's inline calls record
// into it while the thread holds an inline-charge window.
EeLookupTrace& dispatchTraceOfThisThread();

// Oldest first, "0x..." joined by " -> "; "(empty)" before the first lookup.
std::string formatDispatchTrace();
