// The kernel's state as the debugger and diagnostics see it: a copy published
// by the game thread after every change and read from any thread.
#pragma once

#include <cstdint>
#include <vector>

struct EeThreadRow {
  int32_t id = 0;
  uint32_t pc = 0;
  uint32_t ra = 0;
  uint32_t sp = 0;
  uint32_t gp = 0;  // of the current context
  uint32_t entry = 0;
  uint32_t stack = 0;
  int32_t stackSize = 0;
  uint32_t threadGp = 0;
  int32_t initialPriority = 0;
  int32_t priority = 0;
  uint8_t state = 0;
  uint8_t waitKind = 0;
  int32_t waitObject = 0;  // semaphore or event flag waited for, else 0
  int32_t suspendCount = 0;
  int32_t wakeupCount = 0;
  uint32_t invocationDepth = 0;
};

struct EeSemaRow {
  int32_t id = 0;
  int32_t count = 0;
  int32_t maxCount = 0;
  uint32_t waiters = 0;
};

struct EeEventFlagRow {
  int32_t id = 0;
  uint32_t bits = 0;
  uint32_t initialBits = 0;
  uint32_t attr = 0;
  uint32_t waiters = 0;
};

struct EeKernelSnapshot {
  uint64_t generation = 0;
  uint64_t clock = 0;
  uint64_t sliceEnd = 0;
  uint64_t nextEventCycle = 0;
  int32_t currentThreadId = 0;
  std::vector<EeThreadRow> threads;  // ids >= 0, by id
  std::vector<EeSemaRow> semaphores;  // by id
  std::vector<EeEventFlagRow> eventFlags;  // by id
};
