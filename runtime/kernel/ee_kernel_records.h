// The records of the EE kernel: guest threads, the guest calls stacked on
// them, semaphores, event flags, alarms and interrupt handlers, the thread
// states and wait kinds, the kernel's result codes and the exception that
// unwinds generated code back to the scheduler.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "ps2_recompiled.h"

// Thrown by value by kernel operations that block, end or switch the running
// guest thread or push a guest call that must run at once. It carries nothing
// and derives from nothing, so no handler written for std::exception takes it.
struct EeDispatcherTransfer {};

enum class EeThreadState : uint8_t {
  Run = 0,
  Ready = 1,
  Wait = 2,
  WaitSuspended = 3,
  Suspended = 4,
  Dormant = 5,
};

enum class EeWaitKind : uint8_t {
  None = 0,
  Sleep = 1,
  Sema = 2,
  Event = 3,
  Vsync = 4,
  External = 5,
  Mpeg = 6,
};

struct EeSemaWait {
  int32_t semaId = 0;
};
struct EeEventWait {
  int32_t eventFlagId = 0;
  uint32_t bits = 0;
  uint32_t mode = 0;
  uint32_t resultAddress = 0;
};
struct EeVsyncWait {
  uint64_t target = 0;  // woken by the VBLANK start that makes the count exceed it
  int32_t result = 0;   // negative: 1 after an even count, 0 after an odd one
};
struct EeExternalWait {
  int32_t key = 0;
  uint64_t token = 0;
};

// What a waiting thread waits for; empty (monostate) for NONE and SLEEP.
using EeWaitPayload = std::variant<std::monostate, EeSemaWait, EeEventWait, EeVsyncWait, EeExternalWait>;

// Run with the woken thread's current context just before its code is
// entered again.
using EeResumeHook = std::function<void(R5900Context&)>;

// A wait as the code that blocks a thread describes it.
struct EeWait {
  EeWaitKind kind = EeWaitKind::None;
  EeWaitPayload payload;
  EeResumeHook onWake;
};

enum class EeInvocationKind : uint8_t {
  Interrupt = 0,        // INTC or DMAC handler: the thread is in interrupt context while it runs
  Alarm = 1,
  SifRpc = 3,           // RPC end function or EE-side server call
  SyscallOverride = 4,  // tag = the syscall number
  ThreadExit = 5,
  MediaLibrary = 6,     // guest routine called by a native library replacement
  SifCommand = 7,       // tag = the command id; queued, never pushed
};

// Called when the guest function of an invocation has returned: the finished
// context and the context that runs next on the same thread (the invocation
// below it, or the thread's own).
using EeCompletion = std::function<void(R5900Context& finished, R5900Context& next)>;

// One guest call stacked on a thread. The context lives in a box of its own
// so that its address never changes while the invocation is queued, moved
// onto a thread or moved within the thread's stack: generated code, the
// dispatcher's last-context pointer and the VU1 start all hold it by address.
class EeInvocation {
 public:
  // A call with the given register state: pc = the guest function, the
  // arguments in a0 onward, sp 0 for a kernel-chosen stack, ra = 0.
  EeInvocation(EeInvocationKind kind, const R5900Context& context, EeCompletion completion = {},
               uint64_t tag = 0);
  EeInvocation(EeInvocation&& other) noexcept;
  EeInvocation& operator=(EeInvocation&& other) noexcept;
  EeInvocation(const EeInvocation&) = delete;
  EeInvocation& operator=(const EeInvocation&) = delete;
  ~EeInvocation();

  EeInvocationKind kind() const { return kind_; }
  uint64_t sequence() const { return sequence_; }
  void setSequence(uint64_t sequence) { sequence_ = sequence; }
  uint64_t tag() const { return tag_; }
  R5900Context& context() { return *context_; }
  const R5900Context& context() const { return *context_; }
  EeCompletion& completion() { return completion_; }

 private:
  EeInvocationKind kind_;
  uint64_t sequence_ = 0;
  uint64_t tag_ = 0;
  std::unique_ptr<R5900Context> context_;
  EeCompletion completion_;
};

// Empties a completion or callback slot.
template <typename F>
void resetFunctionSlot(F& slot) {
  F empty;
  slot.swap(empty);
}

struct EeThread {
  int32_t id = 0;  // 1 main thread, 2..255 CreateThread, negative handler threads
  R5900Context context;
  uint32_t entry = 0;
  uint32_t stack = 0;  // lowest address, 0 = none given
  int32_t stackSize = 0;
  uint32_t gp = 0;  // 0 = inherit from the starter
  uint32_t attr = 0;
  uint32_t option = 0;
  int32_t startArgument = 0;
  int32_t initialPriority = 0;
  int32_t priority = 0;
  EeThreadState state = EeThreadState::Dormant;
  int32_t suspendCount = 0;
  int32_t wakeupCount = 0;
  bool ownsStack = false;  // the stack is a guest-heap block, freed with the thread
  EeWaitKind waitKind = EeWaitKind::None;
  EeWaitPayload waitPayload;
  EeResumeHook onWake;
  EeResumeHook resumeHook;
  std::vector<EeInvocation> invocations;  // back() is the top and runs first

  // The context generated code runs on: the top invocation's, else the own.
  R5900Context& currentContext() { return invocations.empty() ? context : invocations.back().context(); }
  const R5900Context& currentContext() const {
    return invocations.empty() ? context : invocations.back().context();
  }
  bool isWaiting() const { return state == EeThreadState::Wait || state == EeThreadState::WaitSuspended; }
  // Ends the wait: kind NONE, payload empty, no on-wake callback.
  void clearWait();
};

struct EeSemaphore {
  int32_t id = 0;
  int32_t count = 0;
  int32_t maxCount = 0;
  int32_t initialCount = 0;
  uint32_t attr = 0;
  uint32_t option = 0;
  std::deque<int32_t> waiters;
};

struct EeEventFlag {
  int32_t id = 0;
  uint32_t attr = 0;  // bit 1: several threads may wait at once
  uint32_t option = 0;
  uint32_t initialBits = 0;
  uint32_t bits = 0;
  std::deque<int32_t> waiters;
};

struct EeAlarm {
  int32_t id = 0;
  uint16_t ticks = 0;
  uint32_t handler = 0;
  uint32_t argument = 0;
  uint32_t gp = 0;
  uint32_t sp = 0;  // kept for the record; the handler runs on a kernel stack
};

enum class EeInterruptKind : uint8_t { Intc = 0, Dmac = 1 };

struct EeInterruptHandler {
  int32_t id = 0;
  int32_t cause = 0;  // INTC cause or DMAC channel
  uint32_t handler = 0;
  uint32_t argument = 0;
  uint32_t gp = 0;
  uint32_t sp = 0;  // kept for the record; the handler runs on a kernel stack
  bool enabled = true;
  int32_t orderKey = 0;
};

// Event-flag wait modes: OR wait (else AND), then clear everything or clear
// the pattern's bits after a wait is satisfied.
namespace ee_event_mode {
inline constexpr uint32_t kOr = 0x01;
inline constexpr uint32_t kClearPattern = 0x10;
inline constexpr uint32_t kClearAll = 0x20;
inline constexpr uint32_t kValid = kOr | kClearPattern | kClearAll;
}  // namespace ee_event_mode

inline bool eventFlagConditionMet(uint32_t bits, uint32_t pattern, uint32_t mode) {
  return (mode & ee_event_mode::kOr) != 0 ? (bits & pattern) != 0 : (bits & pattern) == pattern;
}
// The flag's bits after a satisfied wait; clear-all wins over clear-pattern.
inline uint32_t eventFlagBitsAfterWait(uint32_t bits, uint32_t pattern, uint32_t mode) {
  if ((mode & ee_event_mode::kClearAll) != 0) return 0;
  if ((mode & ee_event_mode::kClearPattern) != 0) return bits & ~pattern;
  return bits;
}

// Results the kernel answers in v0.
namespace ee_result {
inline constexpr int32_t kError = -1;
inline constexpr int32_t kIllegalPriority = -403;
inline constexpr int32_t kIllegalMode = -405;
inline constexpr int32_t kIllegalThread = -406;
inline constexpr int32_t kUnknownThread = -407;
inline constexpr int32_t kUnknownSema = -408;
inline constexpr int32_t kUnknownEventFlag = -409;
inline constexpr int32_t kDormant = -413;
inline constexpr int32_t kNotDormant = -414;
inline constexpr int32_t kNotSuspended = -415;
inline constexpr int32_t kNotWaiting = -416;
inline constexpr int32_t kReleasedWait = -418;
inline constexpr int32_t kSemaZero = -419;
inline constexpr int32_t kSemaOverflow = -420;
inline constexpr int32_t kEventFlagCondition = -421;
inline constexpr int32_t kEventFlagInUse = -422;
inline constexpr int32_t kEventFlagZeroPattern = -423;
inline constexpr int32_t kWaitDeleted = -425;
}  // namespace ee_result
