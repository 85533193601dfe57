/*
 * Routes three guest calls by whether a BenchOutput is alive. With none, each call goes on to the
 * guest runner's handler of the same name; with one, text and exit status are collected in it and
 * the EE scheduler does the thread work. The choice is made anew on each call through one
 * unsynchronised global pointer, so the object must be in scope before the scheduler loop starts.
 */
#include "bench_handlers.h"

#include "context_words.h"
#include "ee_kernel.h"
#include "guest_pointer.h"
#include "guest_runner.h"
#include "ps2_runtime.h"

namespace kiln_bench {
namespace {

BenchOutput* activeOutput = nullptr;

EeScheduler* kernelRun(PS2Runtime* runtime) { return activeOutput != nullptr ? eeKernelScheduler(*runtime) : nullptr; }

}  // namespace

BenchOutput::BenchOutput() { activeOutput = this; }
BenchOutput::~BenchOutput() {
  // An older object going away must not unhook a newer one that has since taken its place.
  if (activeOutput == this) activeOutput = nullptr;
}

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (kernelRun(runtime) == nullptr) return kiln_test::tpWrite(rdram, ctx, runtime);
  const uint32_t address = gprLow32(*ctx, ee_reg::kA0);
  const int32_t n = static_cast<int32_t>(gprLow32(*ctx, ee_reg::kA0 + 1));
  if (n > 0) {
    if (const uint8_t* bytes = guestSpan(rdram, address, static_cast<uint32_t>(n))) {
      activeOutput->text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
  }
  // The count is returned even when nothing was appended, sign-extended: -1 becomes
  // 0xFFFFFFFFFFFFFFFF.
  setGprResult64(*ctx, ee_reg::kV0, static_cast<uint64_t>(static_cast<int64_t>(n)));
}

void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = kernelRun(runtime);
  if (s == nullptr) return kiln_test::tpExit(rdram, ctx, runtime);
  s->syscallEntrySync(rdram, ctx);
  // The result is stored before the stop and the termination, so it is in place however control
  // leaves this thread.
  activeOutput->exited = true;
  activeOutput->exitCode = static_cast<int32_t>(gprLow32(*ctx, ee_reg::kA0));
  s->requestStop();
  s->terminateCurrentThread(false);
}

void tpYield(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = kernelRun(runtime);
  if (s == nullptr) return kiln_test::tpYield(rdram, ctx, runtime);
  s->syscallEntrySync(rdram, ctx);
  s->releaseCurrentThread(false);
  s->yieldIfSwitchRequested(false);
}

}  // namespace kiln_bench
