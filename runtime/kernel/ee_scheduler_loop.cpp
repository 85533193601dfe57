// The scheduler loop: one pass picks or keeps a thread, runs its resume hook,
// completes a finished guest call or enters generated code once.
#include <cstdio>

#include "context_words.h"
#include "dispatch_diagnostics.h"
#include "dispatch_signals.h"
#include "ee_bad_return_hook.h"
#include "ee_running_scheduler.h"
#include "ee_scheduler.h"
#include "ps2_runtime.h"

namespace {

// Used in place of the counted cycles when legacyCharging is on: a dispatch then costs a flat 8,
// however long the code before it ran.
constexpr uint32_t kLegacyDispatchCharge = 8;
// Reload value of snapshotCountdown_. A pass that finds 0 publishes and reloads 4095, and the next
// 4095 passes to get that far just count down, so one in 4096 publishes.
constexpr int32_t kSnapshotInterval = 4095;
// Takes the call-site half of the counted pair, since a dispatch from the loop has no guest call
// site.
constexpr uint32_t kSchedulerSite = 0xFFFFFFFFu;
constexpr size_t kBadReturnTraceEntries = 16;

}  // namespace

// Both ways out clear the two flags before they publish, so the last snapshot is taken with the
// loop marked as stopped. An exception is passed on to the caller after that.
void EeScheduler::runSchedulerLoop() {
  inLoop_.store(true, std::memory_order_relaxed);
  ee_running::publish(this);
  try {
    while (runPass()) {
    }
  } catch (...) {
    // dispatch() leaves this flag set when a foreign exception passes through it, so it has to be
    // cleared here.
    runningGuestCode_.store(false, std::memory_order_relaxed);
    inLoop_.store(false, std::memory_order_relaxed);
    publishThreadSnapshot();
    throw;
  }
  runningGuestCode_.store(false, std::memory_order_relaxed);
  inLoop_.store(false, std::memory_order_relaxed);
  copyMainContext();
  publishThreadSnapshot();
}

// One pass of the loop; false when the loop is to end.
bool EeScheduler::runPass() {
  if (stopRequested()) return false;

  // Device work comes before serviceInterrupts(), so that what it raises can be served in the same
  // pass. Both links are optional and are tested before the call.
  if (links_.completeVif1Job && links_.completeVif1Job()) runtime_.deliverDmaInterrupts(rdram_);
  if (links_.deliverSifCommands) links_.deliverSifCommands();
  serviceInterrupts();
  // A stop requested while the calls above ran ends the loop before a thread is picked.
  if (stopRequested()) return false;

  // Id 0 means that no thread is current. A ready thread goes first, a pending invocation gets a
  // carrier thread when none is ready, and the loop idles when there is neither.
  if (currentThreadId_ == 0) {
    if (EeThread* next = pickNextThread()) {
      makeCurrent(*next);
    } else if (pendingInvocations_.empty()) {
      idle();
      return true;
    } else {
      EeThread& carrier = acquireHandlerThread();
      makeCurrent(carrier);
      // Moved out before pop_front(), which destroys the queue's front element.
      EeInvocation invocation = std::move(pendingInvocations_.front());
      pendingInvocations_.pop_front();
      moveInvocationOnto(carrier, std::move(invocation));
    }
  }

  EeThread* thread = currentThread();
  // The current id no longer has a thread behind it; clearing it lets the next pass pick another.
  if (thread == nullptr) {
    currentThreadId_ = 0;
    return true;
  }
  // The hook goes before the context is fetched, because it may change what the thread runs next
  // or block it. In the latter case the pass ends here.
  if (thread->resumeHook && !runResumeHook(*thread)) return true;

  R5900Context& ctx = thread->currentContext();
  if (snapshotCountdown_ == 0) {
    copyMainContext();
    publishThreadSnapshot();
    snapshotCountdown_ = kSnapshotInterval;
  } else {
    --snapshotCountdown_;
  }
  storeLastRegisters(ctx);

  // A pc of 0 marks finished code: guest calls start with ra 0, as in dispatchSyscallOverride(),
  // so their return lands here. Without invocations it is the thread's own function that returned,
  // otherwise the topmost guest call.
  if (ctx.pc == 0) {
    if (thread->invocations.empty()) {
      endReturnedThread(*thread);
    } else {
      finishTopInvocation(*thread);
    }
    return true;
  }

  // A thread takes a pending invocation just while it runs its own code, and one per pass. The
  // pass ends after the move because ctx was fetched before it; the next pass fetches the context
  // again.
  if (!pendingInvocations_.empty() && thread->invocations.empty()) {
    EeInvocation invocation = std::move(pendingInvocations_.front());
    pendingInvocations_.pop_front();
    moveInvocationOnto(*thread, std::move(invocation));
    return true;
  }

  if (!runtime_.hasFunction(ctx.pc)) {
    if (!thread->invocations.empty()) {
      // A guest call without code ends; the thread goes on below it.
      ctx.pc = 0;
    } else {
      // The thread's own code has nowhere to go on, so the thread ends after the report, whereas a
      // guest call gets pc 0 above and is finished by the next pass.
      runtime_.handleMissingTarget(rdram_, &ctx, ctx.pc, ctx.pc, 0, "EE scheduler");
      exitThread(*thread);
      currentThreadId_ = 0;
      publishThreadSnapshot();
    }
    return true;
  }

  if (auto hook = dispatchHooks_.find(ctx.pc); hook != dispatchHooks_.end()) {
    // idleSkip() is asked only if the hook returned true. If either says false, the code at this
    // pc is dispatched as usual.
    if (hook->second(rdram_) && idleSkip()) return true;
  }

  dispatch(*thread, ctx);

  // Served before the switch test, so a switch that an interrupt asks for takes effect in this
  // pass.
  serviceInterrupts();
  if (switchRequested_ && currentThreadId_ != 0) {
    // The second argument is true for a thread switched out before its slice expired and false for
    // one that used it up.
    if (EeThread* current = currentThread()) requeueThread(*current, !sliceExpired_);
    currentThreadId_ = 0;
    switchRequested_ = false;
    sliceExpired_ = false;
  }
  return true;
}

// Runs the thread's resume hook; false when the hook left no thread current
// (it blocked the thread again).
bool EeScheduler::runResumeHook(EeThread& thread) {
  // The hook is moved out and its slot emptied before the call, so it runs once, and a new hook it
  // installs on the same thread is not wiped afterwards.
  EeResumeHook hook = std::move(thread.resumeHook);
  resetFunctionSlot(thread.resumeHook);
  try {
    // A hook may leave by EeDispatcherTransfer, which counts as an ordinary end; the result is
    // then read from currentThreadId_ and not from the thread.
    hook(thread.currentContext());
  } catch (const EeDispatcherTransfer&) {
  }
  return currentThreadId_ != 0;
}

void EeScheduler::endReturnedThread(EeThread& thread) {
  exitThread(thread);
  currentThreadId_ = 0;
  copyMainContext();
  mirrorThreadRegisters();
  publishThreadSnapshot();
}

void EeScheduler::finishTopInvocation(EeThread& thread) {
  EeInvocation finished = std::move(thread.invocations.back());
  // Popped before the completion runs, so that currentContext() gives the level below: the next
  // invocation or the thread's own code. The local keeps the finished context alive for the
  // completion.
  thread.invocations.pop_back();
  clearLastDispatchContext(&finished.context());
  // The completion may end or erase the thread; nothing of it is touched
  // after the call.
  R5900Context& next = thread.currentContext();
  if (finished.completion()) {
    try {
      finished.completion()(finished.context(), next);
    } catch (const EeDispatcherTransfer&) {
    }
  }
}

void EeScheduler::idle() {
  // State is published before the wait, so observers don't see an outdated one while the loop
  // sleeps.
  copyMainContext();
  mirrorThreadRegisters();
  publishThreadSnapshot();
  waitForWork();
}

void EeScheduler::dispatch(EeThread& thread, R5900Context& ctx) {
  const RecompiledFunction function = runtime_.lookupFunction(ctx.pc);
  ++counters_.dispatches;
  if (switches_.frameStats) dispatchDiagnostics().countPair(kSchedulerSite, ctx.pc);
  // The counted cycles are taken in both modes; with legacyCharging their number is dropped.
  const uint32_t counted = takeCycles(&ctx);
  // When the charge returns true the function is not run and pc stays put, so a later pass can
  // dispatch the same address. Such a try is counted in dispatches as well as in
  // abandonedDispatches.
  if (chargeGuestCycles(switches_.legacyCharging ? kLegacyDispatchCharge : counted)) {
    ++counters_.abandonedDispatches;
    return;
  }

  writeTrace(thread, ctx);
  // Saved now because the function overwrites the context; the bad-return report needs the values
  // from before the call.
  const uint32_t pcBefore = ctx.pc;
  const uint32_t raBefore = gprLow32(ctx, ee_reg::kRa);
  const uint32_t spBefore = gprLow32(ctx, ee_reg::kSp);
  const size_t depthBefore = thread.invocations.size();
  const int32_t threadId = thread.id;

  inInterruptContext_ = !thread.invocations.empty() && thread.invocations.back().kind() == EeInvocationKind::Interrupt;
  publishDispatchContext(&ctx);
  runningGuestCode_.store(true, std::memory_order_relaxed);
  clearYieldPending();
  bool returned = false;
  try {
    function(rdram_, &ctx, &runtime_);
    returned = true;
  } catch (const EeDispatcherTransfer&) {
  } catch (...) {
    runtime_.closeInlineCharges();
    inInterruptContext_ = false;
    throw;
  }
  // Charges generated code made inline reach the clock before the loop
  // looks at it again.
  runtime_.closeInlineCharges();
  runningGuestCode_.store(false, std::memory_order_relaxed);
  inInterruptContext_ = false;
  // After a transfer the thread may be gone, so neither ctx nor thread may be touched past this
  // point.
  if (!returned) return;

  // Generated code that returned normally cannot have ended its own thread,
  // so the thread and the context are still those it ran on.
  const uint32_t pc = ctx.pc;
  // 0 is the normal end of a call and is let through; both bounds count as plausible. The check
  // reports and leaves pc as it is.
  if (pc != 0 && (pc < runtime_.plausibleReturnLow() || pc > runtime_.plausibleReturnHigh())) {
    if (EeThread* t = findThread(threadId)) reportBadReturn(*t, pcBefore, raBefore, spBefore, depthBefore, ctx);
  }
}

void EeScheduler::writeTrace(const EeThread& thread, const R5900Context& ctx) {
  // The trace is a ring: traceNext_ is the slot to overwrite next, and traceCount_ stops growing
  // at kTraceEntries.
  EeDispatchTraceEntry& e = trace_[traceNext_];
  e.threadId = thread.id;
  e.depth = static_cast<uint32_t>(thread.invocations.size());
  e.pc = ctx.pc;
  e.sp = gprLow32(ctx, ee_reg::kSp);
  e.ra = gprLow32(ctx, ee_reg::kRa);
  e.cycle = static_cast<uint32_t>(clock_);
  traceNext_ = (traceNext_ + 1) % kTraceEntries;
  if (traceCount_ < kTraceEntries) ++traceCount_;
  // The same values go out as separate relaxed atomics, so a reader on another thread may see
  // fields of two different dispatches mixed.
  EeLastDispatch& last = eeLastDispatch();
  last.threadId.store(uint32_t(thread.id), std::memory_order_relaxed);
  last.invocations.store(e.depth, std::memory_order_relaxed);
  last.topKind.store(thread.invocations.empty() ? EeLastDispatch::kOwnCode : uint32_t(thread.invocations.back().kind()),
                     std::memory_order_relaxed);
  last.pc.store(e.pc, std::memory_order_relaxed);
  last.sp.store(e.sp, std::memory_order_relaxed);
}

std::vector<EeDispatchTraceEntry> EeScheduler::dispatchTrace(size_t newest) const {
  const size_t n = std::min(newest, traceCount_);
  std::vector<EeDispatchTraceEntry> out;
  out.reserve(n);
  // Gives the newest n entries, oldest first. With traceNext_ at 2 and n at 3 the slots are
  // kTraceEntries - 1, 0 and 1; adding kTraceEntries first keeps the unsigned subtraction from
  // wrapping.
  for (size_t i = 0; i < n; ++i) out.push_back(trace_[(traceNext_ + kTraceEntries - n + i) % kTraceEntries]);
  return out;
}

void EeScheduler::reportBadReturn(const EeThread& thread, uint32_t pc, uint32_t ra, uint32_t sp, size_t depthBefore,
                                  const R5900Context& after) {
  std::fprintf(stderr,
               "[bmqac] bad return: scheduler ran 0x%06X (ra 0x%08X sp 0x%08X, invocations %zu -> %zu) and got pc "
               "0x%08X ra 0x%08X sp 0x%08X\n",
               pc, ra, sp, depthBefore, thread.invocations.size(), after.pc, gprLow32(after, ee_reg::kRa),
               gprLow32(after, ee_reg::kSp));
  for (const EeDispatchTraceEntry& e : dispatchTrace(kBadReturnTraceEntries)) {
    std::fprintf(stderr, "[bmqac]   dispatch thread %u depth %u pc 0x%06X sp 0x%08X ra 0x%08X cycle %u\n",
                 static_cast<uint32_t>(e.threadId), e.depth, e.pc, e.sp, e.ra, e.cycle);
  }
  // The hook is optional and runs last, after the whole report is written.
  if (BadReturnHook hook = badReturnHook().load(std::memory_order_acquire)) hook(after.pc);
}
