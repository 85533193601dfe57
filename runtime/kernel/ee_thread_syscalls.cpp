/*
 * Implements the guest's thread calls on top of the scheduler, which owns the thread records and
 * ready queues. A handler enters the kernel, finds and checks the thread, changes its record or
 * queue, publishes a snapshot, and finally lets a requested switch happen. v0 is written before
 * any step that may switch threads, because control may not come back to the handler. The plain
 * and interrupt forms of a call share one body, with interruptForm passed on to the scheduler.
 * Thread exit takes a longer path: registered exit handlers run as pushed guest calls, and the
 * last one to finish ends the thread.
 */
#include "ee_thread_syscalls.h"

#include <cstring>
#include <stdexcept>

#include "ee_guest_blocks.h"
#include "ee_syscall_abi.h"

namespace ps2_syscalls {
namespace {

using namespace ee_syscall_abi;
namespace r = ee_result;

// Nine words; the last one CreateThread reads is at offset 32.
constexpr uint32_t kThreadParamBytes = 36;
// Twelve words, the last one at offset 44 in ReferThreadStatus.
constexpr uint32_t kThreadStatusBytes = 48;

// The cast turns a negative priority into a huge unsigned number, so one comparison rejects both
// ends: -1 becomes 0xFFFFFFFF.
bool validPriority(int32_t priority) { return static_cast<uint32_t>(priority) < EeScheduler::kPriorityCount; }

// 0 names the calling thread.
EeThread* threadOrCaller(EeScheduler& s, int32_t id) { return id == 0 ? s.currentThread() : s.findThread(id); }

// The values are bits the guest tests: a thread both waiting and suspended reports 12, which is 4
// for the wait plus 8 for the suspension.
uint32_t statusBits(EeThreadState state) {
  switch (state) {
    case EeThreadState::Run: return 1;
    case EeThreadState::Ready: return 2;
    case EeThreadState::Wait: return 4;
    case EeThreadState::Suspended: return 8;
    case EeThreadState::WaitSuspended: return 12;
    case EeThreadState::Dormant: return 16;
  }
  return 0;
}

// External and Mpeg waits are kept apart by the scheduler but look the same to the guest.
uint32_t waitType(EeWaitKind kind) {
  switch (kind) {
    case EeWaitKind::None: return 0;
    case EeWaitKind::Sleep: return 1;
    case EeWaitKind::Sema: return 2;
    case EeWaitKind::Event: return 3;
    case EeWaitKind::Vsync: return 4;
    case EeWaitKind::External:
    case EeWaitKind::Mpeg: return 5;
  }
  return 0;
}

// The payload type and the wait kind must agree before an id is reported; a sleep, or any other
// wait without a semaphore or event flag, gives 0.
int32_t waitedObject(const EeThread& t) {
  if (const auto* s = std::get_if<EeSemaWait>(&t.waitPayload); s != nullptr && t.waitKind == EeWaitKind::Sema) {
    return s->semaId;
  }
  if (const auto* e = std::get_if<EeEventWait>(&t.waitPayload); e != nullptr && t.waitKind == EeWaitKind::Event) {
    return e->eventFlagId;
  }
  return 0;
}

// The running thread gave itself up (suspended or rotated): it must leave
// generated code now whatever the form, or the code would go on running
// with no thread current.
void leaveIfReleased(EeScheduler& s, bool interruptForm) {
  s.yieldIfSwitchRequested(interruptForm);
  // Reached when the yield above returned. Id 0 means the caller has already been released, so the
  // throw unwinds out of its code.
  if (s.currentThreadId() == 0) throw EeDispatcherTransfer{};
}

// Answers the previous priority. The new value is checked before the thread is looked up, so a bad
// priority with an unknown id reports the priority error.
void changePriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interruptForm) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t priority = signedArg(ctx, 1);
  if (!validPriority(priority)) return setResult(ctx, r::kIllegalPriority);
  EeThread* t = threadOrCaller(*s, signedArg(ctx, 0));
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  const int32_t previous = t->priority;
  if (t->state == EeThreadState::Ready) {
    // Ready queues are kept per priority, so the thread leaves its old queue before the number
    // changes and then joins the back of the new one. Changing the number first would leave it
    // queued under the wrong level.
    s->removeFromReadyQueue(*t);
    t->priority = priority;
    s->requeueThread(*t, false);
    s->checkPreemption(*t, interruptForm);
  } else if (t->id == s->currentThreadId()) {
    t->priority = priority;
    // Lower numbers run first. A running thread moved to 40 gives way if any level from 0 to 39
    // has a ready thread; one waiting at 40 itself does not displace it.
    for (int p = 0; p < priority; ++p) {
      if (!s->readyQueue(p).empty()) {
        s->requestSwitch(interruptForm);
        break;
      }
    }
  } else {
    // A waiting, suspended or dormant thread is in no ready queue, so storing the number is
    // enough; it counts when the thread is next queued.
    t->priority = priority;
  }
  s->publishThreadSnapshot();
  setResult(ctx, previous);
  s->yieldIfSwitchRequested(interruptForm);
}

// Moves the first thread of one priority level behind its equals. Priority 0 stands for the
// running thread's own level.
void rotateReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interruptForm) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const EeThread* running = s->currentThread();
  int32_t priority = signedArg(ctx, 0);
  if (priority == 0) priority = running != nullptr ? running->priority : 0;
  if (!validPriority(priority)) return setResult(ctx, r::kIllegalPriority);
  setResult(ctx, 0);
  // The running thread is not in the ready queue while it runs, so rotating its own level means
  // releasing it to the back of that queue rather than moving the queue's front.
  if (running != nullptr && running->priority == priority) {
    s->releaseCurrentThread(false);
    s->publishThreadSnapshot();
    leaveIfReleased(*s, interruptForm);
    return;
  }
  // The queue holds ids only; moving the front to the back is a requeue.
  const std::deque<int32_t>& queue = s->readyQueue(priority);
  // With fewer than two entries there is nothing to rotate. Otherwise a queue of 5, 7, 9 becomes
  // 7, 9, 5.
  if (queue.size() > 1) {
    if (EeThread* front = s->findThread(queue.front())) {
      s->removeFromReadyQueue(*front);
      s->requeueThread(*front, false);
    }
  }
  s->publishThreadSnapshot();
  s->yieldIfSwitchRequested(interruptForm);
}

// Ends another thread's wait early, whatever it waits for. The target sees kReleasedWait as the
// result of its wait, while the caller gets 0.
void releaseWait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interruptForm) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  if (id == 0) return setResult(ctx, r::kIllegalThread);
  EeThread* t = s->findThread(id);
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  if (!t->isWaiting()) return setResult(ctx, r::kNotWaiting);
  // Must come before the wake-up: an id left in a wait queue could be picked by a later signal
  // although the thread no longer waits.
  s->removeFromWaitQueues(*t);
  s->wakeThread(*t, r::kReleasedWait, interruptForm);
  s->publishThreadSnapshot();
  setResult(ctx, 0);
  s->yieldIfSwitchRequested(interruptForm);
}

// Wakes a sleeping thread, or saves the wake-up for later if the target is not in SleepThread,
// even when it waits for something else. The caller cannot name itself, either by 0 or by its id.
void wakeup(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interruptForm) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  if (id == 0 || id == s->currentThreadId()) return setResult(ctx, r::kIllegalThread);
  EeThread* t = s->findThread(id);
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  if (t->state == EeThreadState::Dormant) return setResult(ctx, r::kDormant);
  if (t->isWaiting() && t->waitKind == EeWaitKind::Sleep) {
    s->wakeThread(*t, 0, interruptForm);
  } else {
    // SleepThread uses these up one at a time: after two early wake-ups the next two sleeps return
    // at once and the third blocks.
    ++t->wakeupCount;
  }
  s->publishThreadSnapshot();
  setResult(ctx, 0);
  s->yieldIfSwitchRequested(interruptForm);
}

// Discards the saved wake-ups and answers how many there were, so a second call in a row gives 0.
// No thread becomes ready, hence no yield.
void cancelWakeup(EeScheduler& s, R5900Context* ctx, int32_t id) {
  EeThread* t = threadOrCaller(s, id);
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  const int32_t count = t->wakeupCount;
  t->wakeupCount = 0;
  s.publishThreadSnapshot();
  setResult(ctx, count);
}

}  // namespace

// Builds the thread record from the guest's parameter block without starting it. The words at
// offsets 0 and 24 are skipped; in the status block those places hold the state and current
// priority.
void CreateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  uint8_t* const scratchpad = scratchpadOf(runtime);
  const uint32_t address = arg(ctx, 0);
  const uint8_t* block = address != 0 ? resolveKernelBlock(rdram, scratchpad, address, kThreadParamBytes) : nullptr;
  if (block == nullptr) return setResult(ctx, r::kError);
  EeThreadParams p;
  p.entry = readWord(block, 4);
  p.stack = readWord(block, 8);
  p.stackSize = static_cast<int32_t>(readWord(block, 12));
  p.gp = readWord(block, 16);
  p.initialPriority = static_cast<int32_t>(readWord(block, 20));
  p.attr = readWord(block, 28);
  p.option = readWord(block, 32);
  if (p.stackSize < 0) return setResult(ctx, r::kError);
  // A stack supplied by the guest must be backed by memory over its whole length. Address 0 is
  // accepted here, and StartThread then allocates the stack.
  if (p.stack != 0 &&
      resolveKernelRange(rdram, scratchpad, p.stack, static_cast<uint32_t>(p.stackSize)) == nullptr) {
    return setResult(ctx, r::kError);
  }
  if (!validPriority(p.initialPriority)) return setResult(ctx, r::kIllegalPriority);
  setResult(ctx, s->createThread(p));
}

// Only a dormant thread can be deleted. Ids up to 1 are refused, which covers 0, negative values
// and thread 1.
void DeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  if (id <= 1) return setResult(ctx, r::kIllegalThread);
  const EeThread* t = s->findThread(id);
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  if (t->state != EeThreadState::Dormant) return setResult(ctx, r::kNotDormant);
  // Dropped without being run, so that no handlers remain registered for an id whose record is
  // about to go.
  runtime->dropThreadExitHandlers(id);
  s->eraseThread(id);  // frees a stack the thread owns
  setResult(ctx, 0);
}

void StartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  EeThread* t = s->findThread(signedArg(ctx, 0));
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  if (t->state != EeThreadState::Dormant) return setResult(ctx, r::kNotDormant);
  // An entry address without a registered function could not be run, so it is refused before a
  // stack is allocated.
  if (!runtime->hasFunction(t->entry)) return setResult(ctx, r::kError);
  // Allocation waits until the thread really starts. ownsStack marks the block as the kernel's to
  // free; a stack provided by the guest never gets this mark here.
  if (t->stack == 0 && t->stackSize != 0) {
    const uint32_t block = runtime->guestMalloc(static_cast<uint32_t>(t->stackSize), 16);
    if (block == 0) return setResult(ctx, r::kError);
    t->stack = block;
    t->ownsStack = true;
  }
  // The caller's result is stored before the new thread is started, since the caller may lose the
  // processor in the steps that follow.
  setResult(ctx, 0);
  s->startThread(*t, signedArg(ctx, 1), ctx, false);
  s->yieldIfSwitchRequested(false);
}

// Ends the calling thread after its exit handlers but keeps the record, unlike ExitDeleteThread.
void ExitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  exitThreadWithHandlers(s->currentThreadId(), ctx, runtime, false);
}

void ExitDeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  exitThreadWithHandlers(s->currentThreadId(), ctx, runtime, true);
}

// Ends another thread at once; a thread that wants to end itself is refused here and has
// ExitThread for that. Ending a different thread makes none ready, so there is no yield.
void TerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  if (id == 0 || id == s->currentThreadId()) return setResult(ctx, r::kIllegalThread);
  EeThread* t = s->findThread(id);
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  if (t->state == EeThreadState::Dormant) return setResult(ctx, r::kDormant);
  if (t->ownsStack) {
    // The block goes back to the heap; forgetting its address (the size
    // stays) makes a later StartThread allocate a fresh one instead of
    // running the thread on freed memory.
    runtime->guestFree(t->stack);
    t->ownsStack = false;
    t->stack = 0;
  }
  s->exitThread(*t);
  s->publishThreadSnapshot();
  setResult(ctx, 0);
}

void ChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  changePriority(rdram, ctx, runtime, false);
}
void iChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  changePriority(rdram, ctx, runtime, true);
}

void RotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  rotateReadyQueue(rdram, ctx, runtime, false);
}
void iRotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  rotateReadyQueue(rdram, ctx, runtime, true);
}

void ReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  releaseWait(rdram, ctx, runtime, false);
}
void iReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  releaseWait(rdram, ctx, runtime, true);
}

void GetThreadId(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  setResult(ctx, s->currentThreadId());
}

void ReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  // The thread is resolved before the block is touched, so an unknown id leaves the guest's memory
  // unchanged.
  const EeThread* t = threadOrCaller(*s, signedArg(ctx, 0));
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  uint8_t* block = resolveKernelBlock(rdram, scratchpadOf(runtime), arg(ctx, 1), kThreadStatusBytes);
  if (block == nullptr) return setResult(ctx, r::kError);
  std::memset(block, 0, kThreadStatusBytes);
  writeWord(block, 0, statusBits(t->state));
  writeWord(block, 4, t->entry);
  writeWord(block, 8, t->stack);
  writeWord(block, 12, static_cast<uint32_t>(t->stackSize));
  writeWord(block, 16, t->gp);
  writeWord(block, 20, static_cast<uint32_t>(t->initialPriority));
  writeWord(block, 24, static_cast<uint32_t>(t->priority));
  writeWord(block, 28, t->attr);
  writeWord(block, 32, t->option);
  writeWord(block, 36, waitType(t->waitKind));
  writeWord(block, 40, static_cast<uint32_t>(waitedObject(*t)));
  writeWord(block, 44, static_cast<uint32_t>(t->wakeupCount));
  setResult(ctx, 0);
}

void iReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  ReferThreadStatus(rdram, ctx, runtime);
}

// Uses up one saved wake-up if there is one, otherwise blocks until WakeupThread or
// ReleaseWaitThread ends the sleep.
void SleepThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  // Stored before blocking, because a released wait later has to report its own result in place of
  // this 0.
  setResult(ctx, 0);
  EeThread* t = s->currentThread();
  if (t == nullptr) return;
  if (t->wakeupCount > 0) {
    --t->wakeupCount;
    s->publishThreadSnapshot();
    return;
  }
  s->blockCurrentThread(EeWait{EeWaitKind::Sleep, std::monostate{}, {}});
}

void WakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { wakeup(rdram, ctx, runtime, false); }
void iWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { wakeup(rdram, ctx, runtime, true); }

void CancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  cancelWakeup(*s, ctx, signedArg(ctx, 0));
}

void iCancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  // The caller cannot be named here, and is refused before the kernel is
  // touched at all.
  const int32_t id = signedArg(ctx, 0);
  if (id == 0) return setResult(ctx, r::kIllegalThread);
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  cancelWakeup(*s, ctx, id);
}

// Suspensions nest through suspendCount, and a matching number of ResumeThread calls is needed to
// undo them. A thread that is already suspended only has its count raised.
void SuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  EeThread* t = threadOrCaller(*s, signedArg(ctx, 0));
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  if (t->state == EeThreadState::Dormant) return setResult(ctx, r::kDormant);
  setResult(ctx, 0);
  ++t->suspendCount;
  switch (t->state) {
    case EeThreadState::Run:
      s->releaseCurrentThread(false);
      // Releasing the running thread puts it back in its ready queue, so it has to be taken out
      // again; otherwise the scheduler could pick a suspended thread.
      s->removeFromReadyQueue(*t);
      t->state = EeThreadState::Suspended;
      s->publishThreadSnapshot();
      leaveIfReleased(*s, false);
      return;
    case EeThreadState::Ready:
      s->removeFromReadyQueue(*t);
      t->state = EeThreadState::Suspended;
      break;
    case EeThreadState::Wait:
      // The wait itself goes on, so the thread stays in its wait queue and can still be signalled
      // while suspended.
      t->state = EeThreadState::WaitSuspended;
      break;
    default:
      break;
  }
  s->publishThreadSnapshot();
  s->yieldIfSwitchRequested(false);
}

// Undoes one suspension. After two SuspendThread calls the first resume only lowers the count to
// 1, and the second lets the thread continue.
void ResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  if (id == 0) return setResult(ctx, r::kIllegalThread);
  EeThread* t = s->findThread(id);
  if (t == nullptr) return setResult(ctx, r::kUnknownThread);
  // Also keeps the decrement below from taking the count under zero.
  if (t->suspendCount == 0) return setResult(ctx, r::kNotSuspended);
  setResult(ctx, 0);
  if (--t->suspendCount == 0) {
    if (t->state == EeThreadState::WaitSuspended) {
      // Its wait has not ended yet, so it returns to plain waiting and is not queued.
      t->state = EeThreadState::Wait;
    } else if (t->state == EeThreadState::Suspended) {
      // The thread rejoins the back of its priority level, and checkPreemption then decides
      // whether it should displace the running one.
      s->requeueThread(*t, false);
      s->checkPreemption(*t, false);
    }
  }
  s->publishThreadSnapshot();
  s->yieldIfSwitchRequested(false);
}

// Takes the thread's handlers from the runtime and runs them in the caller's context. A missing
// scheduler is a host programming error here, not something to report to the guest, hence the
// exception.
void exitThreadWithHandlers(int32_t threadId, R5900Context* callerContext, PS2Runtime* runtime, bool deleteRecord) {
  EeScheduler* s = eeKernelScheduler(*runtime);
  if (s == nullptr) throw std::logic_error("EE thread exit without a kernel");
  runThreadExitHandlers(*s, runtime->takeThreadExitHandlers(threadId), *callerContext, *runtime, deleteRecord);
}

// Turns the handlers into guest calls that run in turn on the exiting thread, and ends the thread
// after the last one. With deleteRecord the thread's record goes too.
void runThreadExitHandlers(EeScheduler& s, const std::vector<ThreadExitHandler>& handlers,
                           const R5900Context& callerContext, PS2Runtime& runtime, bool deleteRecord) {
  std::vector<EeInvocation> calls;
  for (const ThreadExitHandler& h : handlers) {
    // A null or unregistered function is passed over, so one such entry does not stop the other
    // handlers.
    if (h.function == 0 || !runtime.hasFunction(h.function)) continue;
    // Each call starts from a copy of the caller's registers, which keeps values such as gp; only
    // pc, a0, sp and ra are replaced.
    R5900Context call = callerContext;
    call.pc = h.function;
    setGprResult64(call, ee_reg::kA0, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(h.argument))));
    // One after the other, so all of them share the stack of this depth.
    setGprResult64(call, ee_reg::kSp, static_cast<uint64_t>(static_cast<int64_t>(
                                          static_cast<int32_t>(s.invocationStackFor()))));
    setGprResult64(call, ee_reg::kRa, 0);
    calls.emplace_back(EeInvocationKind::ThreadExit, call);
  }
  // With nothing to run the thread ends right here. This relies on terminateCurrentThread not
  // returning, because calls.back() on an empty vector is undefined.
  if (calls.empty()) s.terminateCurrentThread(deleteRecord);
  EeScheduler* scheduler = &s;
  // Only the last call gets the completion: with three handlers, ending the thread after the first
  // would lose the other two. The scheduler is captured as a pointer by value because the lambda
  // runs after this function's frame is gone.
  calls.back().completion() = [scheduler, deleteRecord](R5900Context&, R5900Context&) {
    scheduler->terminateCurrentThread(deleteRecord);  // finishThreadExit
  };
  s.pushInvocationsAndTransfer(std::move(calls));
}

}  // namespace ps2_syscalls
