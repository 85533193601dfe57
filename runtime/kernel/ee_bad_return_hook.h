// A developer tool's hook on the scheduler's bad-return report: null unless
// a tool installs one; called with the pc the code returned with.
#pragma once

#include <atomic>
#include <cstdint>

using BadReturnHook = void (*)(uint32_t pc);

std::atomic<BadReturnHook>& badReturnHook();
