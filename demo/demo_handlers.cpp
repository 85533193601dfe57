#include "demo_handlers.h"

#include <cstdio>

#include "context_words.h"
#include "ee_kernel.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"

namespace demo_guest {

namespace {

// A sleeper's wake key that no unit signals (0 is the generic external event,
// which the VIF1 worker raises after every job).
constexpr int32_t kSleepForGoodKey = 0x444B;

uint32_t argument(const R5900Context* ctx, int index) { return gprLow32(*ctx, ee_reg::kA0 + index); }

void setResult(R5900Context* ctx, int64_t value) { setGprResult64(*ctx, ee_reg::kV0, static_cast<uint64_t>(value)); }

}  // namespace

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t address = argument(ctx, 0);
  const int32_t length = static_cast<int32_t>(argument(ctx, 1));
  int32_t written = 0;
  if (length > 0) {
    if (const uint8_t* bytes = guestSpan(rdram, address, static_cast<uint32_t>(length))) {
      std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
      std::fflush(stdout);
      written = length;
    }
  }
  setResult(ctx, written);
}

void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const int32_t code = static_cast<int32_t>(argument(ctx, 0));
  std::fflush(stdout);
  if (code != 0) std::fprintf(stderr, "[guest] exit code %d\n", code);
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  if (scheduler == nullptr) {
    runtime->stopFlag = true;
    return;
  }
  scheduler->syscallEntrySync(rdram, ctx);
  scheduler->requestStop();
  scheduler->terminateCurrentThread(false);
}

void startThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  if (scheduler == nullptr) return setResult(ctx, -1);
  scheduler->syscallEntrySync(rdram, ctx);
  EeThreadParams params;
  params.entry = argument(ctx, 0);
  params.initialPriority = static_cast<int32_t>(argument(ctx, 1));
  params.stack = argument(ctx, 3);
  params.stackSize = static_cast<int32_t>(gprLow32(*ctx, 8));  // the fifth argument
  const int32_t id = scheduler->createThread(params);
  setResult(ctx, id);
  if (id < 0) return;
  scheduler->startThread(*scheduler->findThread(id), static_cast<int32_t>(argument(ctx, 2)), ctx, false);
  scheduler->yieldIfSwitchRequested(false);
}

void waitVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  if (scheduler == nullptr) return setResult(ctx, -1);
  scheduler->syscallEntrySync(rdram, ctx);
  scheduler->waitVblank(scheduler->vblankCount(), 0, [scheduler](R5900Context& resumed) {
    setGprResult64(resumed, ee_reg::kV0, scheduler->vblankCount());
  });
}

void threadDormant(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  if (scheduler == nullptr) return setResult(ctx, -1);
  scheduler->syscallEntrySync(rdram, ctx);
  const EeThread* thread = scheduler->findThread(static_cast<int32_t>(argument(ctx, 0)));
  if (thread == nullptr) return setResult(ctx, -1);
  setResult(ctx, thread->state == EeThreadState::Dormant ? 1 : 0);
}

void sleepForGood(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  if (scheduler == nullptr) return;
  scheduler->syscallEntrySync(rdram, ctx);
  scheduler->waitExternal(EeWaitKind::External, kSleepForGoodKey, 0, {});
}

}  // namespace demo_guest
