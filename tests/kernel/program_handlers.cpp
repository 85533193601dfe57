/*
 * Lets a guest program report to the test and drive the scheduler. tpWrite, ktScenario and ktMark
 * only exchange data with the process-wide log, while the handlers that can switch threads call
 * syscallEntrySync before they ask the scheduler to act. ktStartThread and ktWake write v0 before
 * they yield, so that the caller finds its result when it runs again. resetProgramLog has to come
 * before each guest run, or the marks and output of the last one remain.
 */
#include "program_handlers.h"

#include "context_words.h"
#include "ee_kernel.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"

namespace kernel_test {
namespace {

EeScheduler& kernelOf(PS2Runtime* runtime) { return *eeKernelScheduler(*runtime); }

uint32_t arg(const R5900Context* ctx, int n) { return gprLow32(*ctx, ee_reg::kA0 + n); }

void setResult(R5900Context* ctx, int32_t v) {
  // The cast through int64_t extends the sign, so -1 fills all 64 bits with ones.
  setGprResult64(*ctx, ee_reg::kV0, static_cast<uint64_t>(static_cast<int64_t>(v)));
}

}  // namespace

ProgramLog& programLog() {
  static ProgramLog log;
  return log;
}

void resetProgramLog(int32_t scenario) {
  programLog() = ProgramLog{};
  programLog().scenario = scenario;
}

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const int32_t n = static_cast<int32_t>(arg(ctx, 1));
  if (n > 0) {
    if (const uint8_t* bytes = guestSpan(rdram, arg(ctx, 0), static_cast<uint32_t>(n))) {
      programLog().output.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
  }
  setResult(ctx, n);
}

void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = kernelOf(runtime);
  s.syscallEntrySync(rdram, ctx);
  programLog().exited = true;
  programLog().exitCode = static_cast<int32_t>(arg(ctx, 0));
  s.requestStop();
  s.terminateCurrentThread(false);
}

void tpYield(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = kernelOf(runtime);
  s.syscallEntrySync(rdram, ctx);
  ++programLog().yields;
  s.releaseCurrentThread(false);
  s.yieldIfSwitchRequested(false);
}

void ktScenario(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, programLog().scenario); }

void ktMark(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = kernelOf(runtime);
  const EeThread* t = s.currentThread();
  ProgramMark m;
  m.thread = s.currentThreadId();
  m.value = static_cast<int32_t>(arg(ctx, 0));
  m.clock = s.clock();
  // Depth 0 is the thread's own code, and each call stacked on it, such as one from ktCall, adds
  // one. Without a current thread the depth is 0 too.
  m.depth = t != nullptr ? static_cast<uint32_t>(t->invocations.size()) : 0;
  m.sp = gprLow32(*ctx, ee_reg::kSp);
  programLog().marks.push_back(m);
}

void ktStartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = kernelOf(runtime);
  s.syscallEntrySync(rdram, ctx);
  EeThreadParams p;
  p.entry = arg(ctx, 0);
  p.initialPriority = static_cast<int32_t>(arg(ctx, 1));
  p.stack = arg(ctx, 3);
  p.stackSize = static_cast<int32_t>(gprLow32(*ctx, 8));  // t0: the fifth argument
  const int32_t id = s.createThread(p);
  setResult(ctx, id);
  if (id < 0) return;
  s.startThread(*s.findThread(id), static_cast<int32_t>(arg(ctx, 2)), ctx, false);
  s.yieldIfSwitchRequested(false);
}

void ktWait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = kernelOf(runtime);
  s.syscallEntrySync(rdram, ctx);
  s.waitExternal(EeWaitKind::External, static_cast<int32_t>(arg(ctx, 0)), 0, {});
}

void ktWake(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = kernelOf(runtime);
  s.syscallEntrySync(rdram, ctx);
  EeThread* t = s.findThread(static_cast<int32_t>(arg(ctx, 0)));
  const bool waiting = t != nullptr && t->isWaiting();
  // The guest gets -1 when the thread does not exist or is not waiting, and no wake-up is made
  // then.
  setResult(ctx, waiting ? 0 : -1);
  if (waiting) s.wakeThread(*t, static_cast<int32_t>(arg(ctx, 1)), false);
  s.yieldIfSwitchRequested(false);
}

void ktCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = kernelOf(runtime);
  s.syscallEntrySync(rdram, ctx);
  // The call starts from a copy of the caller's registers, so the changes below leave ctx as it
  // was. Its a0 is the caller's a1, and sp and ra are cleared so that it does not inherit the
  // caller's stack pointer or return address.
  R5900Context call = *ctx;
  call.pc = arg(ctx, 0);
  call.gpr[ee_reg::kA0] = ctx->gpr[ee_reg::kA1];
  setGprResult64(call, ee_reg::kSp, 0);
  setGprResult64(call, ee_reg::kRa, 0);
  s.pushInvocationAndTransfer(EeInvocation(EeInvocationKind::MediaLibrary, call,
                                           [](R5900Context& finished, R5900Context& next) {
                                             // Carries the function's v0 into the context that
                                             // continues, where it becomes the result of ktCall.
                                             next.gpr[ee_reg::kV0] = finished.gpr[ee_reg::kV0];
                                           }));
}

}  // namespace kernel_test
