// The benchmark guest's test-output functions, bound so that the same
// generated code runs under the guest runner (whose handlers they hand on
// to) and as a thread of the real EE scheduler (where they collect the
// output into the BenchOutput in scope and end the run through the kernel).
#pragma once

#include <cstdint>
#include <string>

#include "ps2_recompiled.h"

namespace kiln_bench {

// What a run on the scheduler wrote, while the object is in scope.
struct BenchOutput {
  BenchOutput();
  ~BenchOutput();
  BenchOutput(const BenchOutput&) = delete;
  BenchOutput& operator=(const BenchOutput&) = delete;

  std::string text;
  bool exited = false;
  int32_t exitCode = 0;
};

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void tpYield(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace kiln_bench
