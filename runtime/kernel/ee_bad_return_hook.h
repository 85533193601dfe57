// A developer tool's hook on the scheduler's bad-return report: null unless
// a tool installs one; called with the pc the code returned with.
#pragma once

#include <atomic>
#include <cstdint>

using BadReturnHook = void (*)(uint32_t pc);

std::atomic<BadReturnHook>& badReturnHook();

// The scheduler's last entry into guest code, for a data breakpoint's trap
// handler: written by the game thread at every dispatch, read from any
// thread (a signal handler too) without a lock, so the fields of one read
// may come from two dispatches.
struct EeLastDispatch {
  static constexpr uint32_t kOwnCode = 255;  // topKind while the thread runs its own code
  std::atomic<uint32_t> threadId{0};
  std::atomic<uint32_t> invocations{0};
  std::atomic<uint32_t> topKind{kOwnCode};
  std::atomic<uint32_t> pc{0};
  std::atomic<uint32_t> sp{0};
};

EeLastDispatch& eeLastDispatch();
