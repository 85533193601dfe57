#pragma once
// Process services: thread names, the steady clock and precise sleeps, and names
// of code addresses for traces.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::platform {

// Names the calling thread for debuggers, top and /proc (the kernel keeps 15 bytes).
void setCurrentThreadName(std::string_view name);
std::string currentThreadName();

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t steadyNanoseconds();
double steadySeconds();

// Sleeps on CLOCK_MONOTONIC until the absolute time, resuming after signals.
void sleepUntil(std::int64_t deadlineNs);
void sleepFor(std::int64_t durationNs);
// Sleeps until shortly before the deadline, then spins (with the pause hint) for the
// last stretch, so the deadline is met to a few microseconds without holding a core
// for the whole wait.
void preciseSleepUntil(std::int64_t deadlineNs, std::int64_t spinNs = 200'000);
// The processor's spin-wait hint.
void cpuRelax();

// "name+0xoffset" for a code address, demangled, or "?" when no exported symbol
// covers it (executables export theirs, see -rdynamic).
std::string symbolNameForAddress(const void* address);
// Return addresses of the calling thread's stack, innermost first, after
// dropping `skip` frames of the caller's own.
std::vector<void*> captureStackAddresses(int maxFrames = 64, int skip = 0);

}  // namespace kiln::platform
