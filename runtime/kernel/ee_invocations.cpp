// Guest calls on threads, handler threads, invocation stacks, and the
// primitives with which kernel calls block, wake and end threads.
#include <algorithm>
#include <stdexcept>

#include "context_words.h"
#include "dispatch_signals.h"
#include "ee_scheduler.h"
#include "ps2_runtime.h"

namespace {

// Puts the thread id in the high half and the nesting depth in the low half. Thread -2 at depth 1
// gives 0xFFFFFFFE00000001, so negative handler-thread ids work as well.
uint64_t stackKey(int32_t threadId, size_t depth) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(threadId)) << 32) | static_cast<uint32_t>(depth);
}

// A stack pointer of 0 marks a context that still needs a stack from invocationStackFor.
bool wantsKernelStack(const R5900Context& ctx) { return gprLow32(ctx, ee_reg::kSp) == 0; }

void setStackPointer(R5900Context& ctx, uint32_t sp) {
  setGprResult64(ctx, ee_reg::kSp, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sp))));
}

}  // namespace

// Sequence numbers are taken at queueing time and so follow the order of these calls. Nothing runs
// here; the call waits in pendingInvocations_.
void EeScheduler::queueInvocation(EeInvocation invocation) {
  invocation.setSequence(++invocationSequence_);
  pendingInvocations_.push_back(std::move(invocation));
  leaveNow_.store(true, std::memory_order_relaxed);
}

void EeScheduler::pushInvocationAndTransfer(EeInvocation invocation) {
  std::vector<EeInvocation> one;
  one.push_back(std::move(invocation));
  pushInvocationsAndTransfer(std::move(one));
}

// Does not return: it ends by throwing EeDispatcherTransfer, so a caller must finish its own work
// first. Without a current thread it throws a logic_error instead.
void EeScheduler::pushInvocationsAndTransfer(std::vector<EeInvocation> invocations) {
  EeThread* thread = currentThread();
  if (thread == nullptr) throw std::logic_error("EE invocation stack requested without a current guest context");
  // Walked backwards so that the first call of the list ends at the back, above the others. On an
  // empty stack, a list of A and B puts B at depth 0 and A at depth 1.
  for (auto it = invocations.rbegin(); it != invocations.rend(); ++it) {
    // The stack is chosen before the push because its depth is the present size of
    // thread->invocations.
    if (wantsKernelStack(it->context())) setStackPointer(it->context(), invocationStackFor());
    it->setSequence(++invocationSequence_);
    thread->invocations.push_back(std::move(*it));
  }
  publishThreadSnapshot();
  throw EeDispatcherTransfer{};
}

// Unlike pushInvocationsAndTransfer this returns to its caller, and it leaves the invocation's
// sequence number as it was.
void EeScheduler::moveInvocationOnto(EeThread& thread, EeInvocation invocation) {
  // The receiving thread is current and holds no invocation: depth 0.
  if (wantsKernelStack(invocation.context())) setStackPointer(invocation.context(), invocationStackFor());
  thread.invocations.push_back(std::move(invocation));
  publishThreadSnapshot();
}

// Each pair of thread and depth keeps its stack once it has one, so repeated calls at the same
// depth reuse it. A new pair takes a released stack first and allocates guest memory only when
// none is free.
uint32_t EeScheduler::invocationStackFor() {
  EeThread* thread = currentThread();
  if (thread == nullptr) throw std::logic_error("EE invocation stack requested without a current guest context");
  const uint64_t key = stackKey(thread->id, thread->invocations.size());
  if (auto it = invocationStacks_.find(key); it != invocationStacks_.end()) return it->second;
  uint32_t sp = 0;
  if (!freeInvocationStacks_.empty()) {
    sp = freeInvocationStacks_.back();
    freeInvocationStacks_.pop_back();
  } else {
    sp = runtime_.allocateGuestStack(kInvocationStackBytes, 16);
    if (sp == 0) throw std::runtime_error("EE invocation stack space exhausted");
  }
  invocationStacks_.emplace(key, sp);
  return sp;
}

// A pure lookup: 0 means that this depth has no stack yet, and none is allocated.
uint32_t EeScheduler::cachedInvocationStack(int32_t threadId, uint32_t depth) const {
  auto it = invocationStacks_.find(stackKey(threadId, depth));
  return it == invocationStacks_.end() ? 0 : it->second;
}

// The stack area is small and never gives memory back, so the stacks of a
// thread whose record goes away are kept for the next thread that needs one.
void EeScheduler::releaseInvocationStacks(int32_t threadId) {
  const uint32_t high = static_cast<uint32_t>(threadId);
  std::vector<std::pair<uint32_t, uint32_t>> released;  // (depth, sp)
  for (auto it = invocationStacks_.begin(); it != invocationStacks_.end();) {
    if (static_cast<uint32_t>(it->first >> 32) == high) {
      released.emplace_back(static_cast<uint32_t>(it->first), it->second);
      it = invocationStacks_.erase(it);
    } else {
      ++it;
    }
  }
  // Deepest first, so the shallowest stack is handed out next.
  std::sort(released.begin(), released.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The pool hands out from its back. Depths 2, 1, 0 are pushed in that order, so the stack of
  // depth 0 goes first.
  for (const auto& [depth, sp] : released) freeInvocationStacks_.push_back(sp);
}

// Handler threads have negative ids and are reused once dormant with no invocation left. Ids count
// down, so the greatest is the oldest: of idle threads -1 and -3, -1 is taken.
EeThread& EeScheduler::acquireHandlerThread() {
  EeThread* idle = nullptr;
  for (auto& [id, thread] : threads_) {
    if (id >= 0 || thread->state != EeThreadState::Dormant || !thread->invocations.empty()) continue;
    if (idle == nullptr || id > idle->id) idle = thread.get();  // the oldest idle one, whatever the map's order
  }
  if (idle != nullptr) return *idle;
  auto thread = std::make_unique<EeThread>();
  thread->id = nextHandlerThreadId_--;
  thread->priority = 0;
  thread->initialPriority = 0;
  thread->state = EeThreadState::Dormant;
  // Taken before the unique_ptr moves into the map; the thread object itself stays where it is.
  EeThread& ref = *thread;
  threads_.emplace(ref.id, std::move(thread));
  return ref;
}

// Records what the thread waits for and leaves by throwing, so no statement after a call to it
// runs. The hook in onWake is the place for work that must follow the wait.
void EeScheduler::blockCurrentThread(EeWait wait) {
  EeThread* thread = currentThread();
  if (thread == nullptr) throw std::logic_error("EE kernel asked to block without a current guest thread");
  thread->waitKind = wait.kind;
  thread->waitPayload = std::move(wait.payload);
  thread->onWake = std::move(wait.onWake);
  // A thread that already has a suspend count must be both woken and resumed before it can run.
  thread->state = thread->suspendCount != 0 ? EeThreadState::WaitSuspended : EeThreadState::Wait;
  // Zero means that no guest thread is current.
  currentThreadId_ = 0;
  publishThreadSnapshot();
  throw EeDispatcherTransfer{};
}

// Ends a wait: the result goes into v0, sign-extended so that -1 fills the register, and the
// wait's hook moves to resumeHook. The hook is taken out before clearWait resets the wait state.
void EeScheduler::wakeThread(EeThread& thread, int32_t result, bool immediate) {
  EeResumeHook onWake = std::move(thread.onWake);
  thread.clearWait();
  setGprResult64(thread.currentContext(), ee_reg::kV0, static_cast<uint64_t>(static_cast<int64_t>(result)));
  thread.resumeHook = std::move(onWake);
  // A suspended thread has finished waiting but stays out of the ready queue.
  if (thread.suspendCount != 0) {
    thread.state = EeThreadState::Suspended;
    return;
  }
  requeueThread(thread, false);
  checkPreemption(thread, immediate);
}

// Semaphores and event flags keep lists of waiting thread ids, so the id must leave the list
// before the wait is cleared. An object that can no longer be found is passed over.
void EeScheduler::removeFromWaitQueues(EeThread& thread) {
  auto dropFrom = [&](std::deque<int32_t>& waiters) {
    waiters.erase(std::remove(waiters.begin(), waiters.end(), thread.id), waiters.end());
  };
  if (thread.waitKind == EeWaitKind::Sema) {
    if (const auto* w = std::get_if<EeSemaWait>(&thread.waitPayload)) {
      if (EeSemaphore* s = findSema(w->semaId)) dropFrom(s->waiters);
    }
  } else if (thread.waitKind == EeWaitKind::Event) {
    if (const auto* w = std::get_if<EeEventWait>(&thread.waitPayload)) {
      if (EeEventFlag* f = findEventFlag(w->eventFlagId)) dropFrom(f->waiters);
    }
  }
  thread.clearWait();
}

// Takes the thread out of every queue and drops its hooks, counts and invocations, leaving a
// dormant record. The caller decides whether that record is erased.
void EeScheduler::exitThread(EeThread& thread) {
  removeFromReadyQueue(thread);
  removeFromWaitQueues(thread);
  thread.state = EeThreadState::Dormant;
  resetFunctionSlot(thread.onWake);
  resetFunctionSlot(thread.resumeHook);
  thread.suspendCount = 0;
  thread.wakeupCount = 0;
  dropInvocations(thread);
}

void EeScheduler::terminateCurrentThread(bool deleteRecord) {
  EeThread* thread = currentThread();
  if (thread == nullptr) throw std::logic_error("EE kernel asked to end a thread without a current guest thread");
  // Copied first because the record may be erased below.
  const int32_t id = thread->id;
  exitThread(*thread);
  currentThreadId_ = 0;
  // Thread 1 keeps its record even when deletion is asked for.
  if (deleteRecord && id != 1) eraseThread(id);
  publishThreadSnapshot();
  throw EeDispatcherTransfer{};
}

void EeScheduler::waitExternal(EeWaitKind kind, int32_t key, uint64_t token, EeResumeHook onWake) {
  blockCurrentThread(EeWait{kind, EeExternalWait{key, token}, std::move(onWake)});
}

// Both key and token must match, so a waiter with the same key but another token sleeps on. Each
// id is looked up again in case its thread has gone.
void EeScheduler::wakeExternalWaiters(int32_t key, uint64_t token, int32_t result) {
  for (int32_t id : threadIds()) {
    EeThread* t = findThread(id);
    if (t == nullptr || !t->isWaiting()) continue;
    if (t->waitKind != EeWaitKind::External && t->waitKind != EeWaitKind::Mpeg) continue;
    const auto* w = std::get_if<EeExternalWait>(&t->waitPayload);
    if (w == nullptr || w->key != key || w->token != token) continue;
    wakeThread(*t, result, false);
  }
  publishThreadSnapshot();
}

// Only stores the target count and the result to deliver in the wait payload, then blocks like the
// other waits and does not return.
void EeScheduler::waitVblank(uint64_t target, int32_t result, EeResumeHook onWake) {
  blockCurrentThread(EeWait{EeWaitKind::Vsync, EeVsyncWait{target, result}, std::move(onWake)});
}
