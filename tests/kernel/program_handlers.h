// Native handlers that generated test guests bind by symbol on the real
// kernel: the SDK's test output (tp_write, tp_exit, tp_yield) and the
// kernel test natives of guest/kernel_test_guest.h. Each reaches the
// runtime's scheduler the way a syscall handler does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace kernel_test {

struct ProgramMark {
  int32_t thread = 0;
  int32_t value = 0;
  uint64_t clock = 0;
  uint32_t depth = 0;
  uint32_t sp = 0;
};

// What a run left; one per test process, cleared by resetProgramLog.
struct ProgramLog {
  int32_t scenario = 0;
  std::vector<ProgramMark> marks;
  std::string output;
  bool exited = false;
  int32_t exitCode = 0;
  uint32_t yields = 0;
};
ProgramLog& programLog();
void resetProgramLog(int32_t scenario = 0);

// tp_exit ends the thread that calls it and stops the loop.
void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// tp_yield gives the processor up: the thread goes to the back of its queue.
void tpYield(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void ktScenario(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ktMark(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ktStartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ktWait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ktWake(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ktCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace kernel_test
