/*
 * Creates the scheduler, gives it to the runtime and connects it to the VIF1 worker, the GS stage,
 * the IOP host and the syscall dispatcher. The remaining functions are entry points for other
 * code. Some find the scheduler through a given runtime, others through ee_running::withScheduler
 * when they have no runtime at hand.
 */
#include "ee_kernel.h"

#include <memory>

#include "ee_bad_return_hook.h"
#include "ee_running_scheduler.h"
#include "ee_syscall_table.h"
#include "gs_dump.h"
#include "gs_stage.h"
#include "ps2_iop_host_adapter.h"
#include "ps2_runtime.h"
#include "vif1_worker.h"

std::atomic<BadReturnHook>& badReturnHook() {
  static std::atomic<BadReturnHook> hook{nullptr};
  return hook;
}

EeLastDispatch& eeLastDispatch() {
  static EeLastDispatch record;
  return record;
}

// Ownership passes to the runtime, and the returned reference is valid only while the runtime
// keeps the scheduler. It is taken before the move, which empties the local pointer.
EeScheduler& installEeKernel(PS2Runtime& runtime, EeSchedulerOptions options) {
  auto scheduler = std::make_unique<EeScheduler>(runtime, options);
  EeScheduler& ref = *scheduler;
  runtime.adoptScheduler(std::move(scheduler));
  EeKernelEntries entries;
  entries.raiseDmacInterrupt = [](uint8_t* rdram, PS2Runtime& rt, int channel) {
    raiseDmacInterrupt(rdram, rt, channel);
  };
  entries.dispatchSyscallNumber = [](uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    return dispatchSyscallNumber(static_cast<int32_t>(number), rdram, ctx, rt);
  };
  entries.reportUnimplementedSyscall = [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t code) {
    reportUnimplementedSyscall(rdram, ctx, rt, code);
    return true;
  };
  runtime.setKernelEntries(std::move(entries));

  // The process's VIF1 worker: the loop completes its jobs and waits for it,
  // and it wakes the loop after every job. SIF command packets that the IOP
  // thread queued are delivered on every pass; queuing one wakes the loop.
  EeSchedulerLinks links;
  links.completeVif1Job = [] { return completeVif1Job(); };
  links.isVif1JobPending = [] { return isVif1JobPending(); };
  links.waitVif1AndGsIdle = [] { waitVif1AndGsIdle(); };
  links.deliverSifCommands = [&runtime] { runtime.deliverQueuedSifCommands(); };
  // The GS dump's vertical-blank records and the GS stage's wait time.
  if (GsDumpSettings::process().enabled) links.onVblankStart = [](uint64_t count) { gsDumpVsync(count); };
  links.gsStageWaitNanoseconds = [] { return gsStageWaitNanoseconds(); };
  ref.setLinks(std::move(links));
  runtime.iopHost().setSchedulerWake([] { signalExternalEvent(); });
  {
    Vif1Worker& worker = vif1Worker();
    // The callback is replaced under the worker's own mutex.
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.externalEvent = [] { signalExternalEvent(); };
  }
  return ref;
}

// Null when the runtime has no scheduler or one of another type, so callers have to check.
EeScheduler* eeKernelScheduler(PS2Runtime& runtime) { return dynamic_cast<EeScheduler*>(runtime.scheduler()); }

void signalExternalEvent() {
  ee_running::withScheduler([](EeScheduler& s) { s.postExternalRequest(); });
}

// Derived from the vblank count, so it moves in steps of one vblank period. It stays 0 if no
// scheduler is passed to the callback.
double vsyncClockSeconds() {
  double seconds = 0;
  ee_running::withScheduler(
      [&](EeScheduler& s) { seconds = static_cast<double>(s.vblankCount()) * ee_timing::kVblankSeconds; });
  return seconds;
}

std::atomic<uint64_t>& guestFrameSwapCount() {
  static std::atomic<uint64_t> count{0};
  return count;
}

// Counts each frame swap as a thirtieth of a second, whatever time really passed: 45 swaps give
// 1.5 seconds.
double frameClockSeconds() {
  return static_cast<double>(guestFrameSwapCount().load(std::memory_order_relaxed)) * (1.0 / 30.0);
}

void reportFrameStats() {
  ee_running::withScheduler([](EeScheduler& s) {
    if (s.switches().frameStats) s.reportFrameStats();
  });
}

// The entry sync comes first because waitVblank leaves by throwing. The target is the count at the
// time of the call, and the result is handed over with the wait.
void waitNextVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t result) {
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  if (scheduler == nullptr) return;
  scheduler->syscallEntrySync(rdram, ctx);
  scheduler->waitVblank(scheduler->vblankCount(), result, {});
}

// Without a scheduler the interrupt is dropped. The memory pointer is not used.
void raiseDmacInterrupt(uint8_t*, PS2Runtime& runtime, int channel) {
  if (EeScheduler* scheduler = eeKernelScheduler(runtime)) scheduler->raiseInterrupt(EeInterruptKind::Dmac, channel);
}
