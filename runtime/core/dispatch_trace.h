// The calling host thread's last 64 looked-up guest pcs, for the reports of
// missing functions.
#pragma once

#include <cstdint>
#include <string>

void recordDispatchTrace(uint32_t pc);

// Oldest first, "0x..." joined by " -> "; "(empty)" before the first lookup.
std::string formatDispatchTrace();
