/*
 * Turns guest semaphore and event-flag calls into operations on the scheduler's objects. A handler
 * first enters the kernel through enterKernel(), which has already answered -1 when it returns
 * null, then reads its arguments from the context, checks them and puts the answer in v0. Calls
 * that can wake a thread pass on whether they are the interrupt form and end with a chance to
 * yield. The waiting calls either succeed at once or queue the current thread and block it,
 * leaving a wait descriptor from which the scheduler later completes the wait.
 */
#include "ee_sync_syscalls.h"

#include <cstring>

#include "ee_guest_blocks.h"
#include "ee_syscall_abi.h"

namespace ps2_syscalls {
namespace {

using namespace ee_syscall_abi;
namespace r = ee_result;

// The whole block must resolve, though CreateSema reads just the words at 4, 8, 16 and 20.
constexpr uint32_t kSemaParamBytes = 24;
constexpr uint32_t kSemaStatusBytes = 24;
constexpr uint32_t kEventFlagParamBytes = 12;
constexpr uint32_t kEventFlagStatusBytes = 28;
// Attribute bit that lets several threads wait on one event flag; without it a second waiter is
// turned away with kEventFlagInUse.
constexpr uint32_t kMultipleWaiters = 0x2;

// Returns null for address 0 as well as for a block that does not resolve, so callers need a
// single test.
const uint8_t* parameterBlock(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t size) {
  return address != 0 ? resolveKernelBlock(rdram, scratchpadOf(runtime), address, size) : nullptr;
}

// Shared by both forms; interruptForm reaches the scheduler as its immediate argument and also
// steers the yield.
void deleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interruptForm) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  if (!s->deleteSema(id, interruptForm)) return setResult(ctx, r::kUnknownSema);
  // v0 is set before the yield, so a thread switched out there already carries its answer.
  setResult(ctx, id);
  s->yieldIfSwitchRequested(interruptForm);
}

void signalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interruptForm) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  // The answer is the id or an error code, and the yield follows in both cases.
  setResult(ctx, s->signalSema(signedArg(ctx, 0), interruptForm));
  s->yieldIfSwitchRequested(interruptForm);
}

void setEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interruptForm) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  if (!s->setEventFlag(signedArg(ctx, 0), arg(ctx, 1), interruptForm)) return setResult(ctx, r::kUnknownEventFlag);
  // Success is 0 here, whereas the semaphore calls answer with the id.
  setResult(ctx, 0);
  s->yieldIfSwitchRequested(interruptForm);
}

// The checks WaitEventFlag and PollEventFlag share, in their order; 0 when
// the call may go on.
int32_t checkEventWait(EeScheduler& s, uint8_t* rdram, PS2Runtime* runtime, const R5900Context* ctx,
                       EeEventFlag*& flag) {
  const uint32_t pattern = arg(ctx, 1);
  const uint32_t mode = arg(ctx, 2);
  const uint32_t resultAddress = arg(ctx, 3);
  // The order decides which error the guest sees: a bad mode on an unknown flag gives
  // kIllegalMode, and a zero pattern on an unknown flag gives kEventFlagZeroPattern. The flag
  // pointer may be used only if the result is 0.
  if ((mode & ~ee_event_mode::kValid) != 0) return r::kIllegalMode;
  if (pattern == 0) return r::kEventFlagZeroPattern;
  flag = s.findEventFlag(signedArg(ctx, 0));
  if (flag == nullptr) return r::kUnknownEventFlag;
  // This holds for polling too: while another thread waits on a single-waiter flag, a poll fails
  // even if its condition is met.
  if (!flag->waiters.empty() && (flag->attr & kMultipleWaiters) == 0) return r::kEventFlagInUse;
  // Tested before anything changes, so a bad address cannot consume bits or leave the thread
  // blocked.
  if (resultAddress != 0 && resolveKernelBlock(rdram, scratchpadOf(runtime), resultAddress, 4) == nullptr) {
    return r::kError;
  }
  return 0;
}

}  // namespace

void CreateSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const uint8_t* block = parameterBlock(rdram, runtime, arg(ctx, 0), kSemaParamBytes);
  if (block == nullptr) return setResult(ctx, r::kError);
  const int32_t maxCount = static_cast<int32_t>(readWord(block, 4));
  const int32_t initialCount = static_cast<int32_t>(readWord(block, 8));
  // An initial count equal to the maximum is allowed: 1 of 1 passes, 2 of 1 and any maximum of 0
  // fail.
  if (maxCount <= 0 || initialCount < 0 || initialCount > maxCount) return setResult(ctx, r::kError);
  setResult(ctx, s->createSema(initialCount, maxCount, readWord(block, 16), readWord(block, 20)));
}

void DeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { deleteSema(rdram, ctx, runtime, false); }
void iDeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { deleteSema(rdram, ctx, runtime, true); }
void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { signalSema(rdram, ctx, runtime, false); }
void iSignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { signalSema(rdram, ctx, runtime, true); }

void WaitSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  EeSemaphore* sema = s->findSema(id);
  if (sema == nullptr) return setResult(ctx, r::kUnknownSema);
  // Set before the thread can block, so the answer is in place for both paths; a deletion replaces
  // it on waking.
  setResult(ctx, id);
  if (sema->count > 0) {
    --sema->count;
    s->publishThreadSnapshot();
    return;
  }
  // Queue entry and wait descriptor belong together: signalSema finds the thread by the entry, but
  // drops it unless the descriptor names this semaphore. The entry goes in first because blocking
  // may leave this function.
  sema->waiters.push_back(s->currentThreadId());
  s->blockCurrentThread(EeWait{EeWaitKind::Sema, EeSemaWait{id}, {}});
}

void PollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const int32_t id = signedArg(ctx, 0);
  EeSemaphore* sema = s->findSema(id);
  if (sema == nullptr) return setResult(ctx, r::kUnknownSema);
  // An empty semaphore is reported at once; the thread is not queued.
  if (sema->count == 0) return setResult(ctx, r::kSemaZero);
  --sema->count;
  s->publishThreadSnapshot();
  setResult(ctx, id);
}

void ReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const EeSemaphore* sema = s->findSema(signedArg(ctx, 0));
  if (sema == nullptr) return setResult(ctx, r::kUnknownSema);
  // Resolved in full before the first write, so a bad address leaves guest memory unchanged.
  uint8_t* block = resolveKernelBlock(rdram, scratchpadOf(runtime), arg(ctx, 1), kSemaStatusBytes);
  if (block == nullptr) return setResult(ctx, r::kError);
  writeWord(block, 0, static_cast<uint32_t>(sema->count));
  writeWord(block, 4, static_cast<uint32_t>(sema->maxCount));
  writeWord(block, 8, static_cast<uint32_t>(sema->initialCount));
  writeWord(block, 12, static_cast<uint32_t>(sema->waiters.size()));
  writeWord(block, 16, sema->attr);
  writeWord(block, 20, sema->option);
  setResult(ctx, 0);
}

void CreateEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const uint8_t* block = parameterBlock(rdram, runtime, arg(ctx, 0), kEventFlagParamBytes);
  if (block == nullptr) return setResult(ctx, r::kError);
  // The block holds attr, option and the initial bits, in that order. A failed allocation reaches
  // the guest as -1.
  setResult(ctx, s->createEventFlag(readWord(block, 0), readWord(block, 4), readWord(block, 8)));
}

void DeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  // This call has no interrupt form here, hence the fixed false.
  if (!s->deleteEventFlag(signedArg(ctx, 0), false)) return setResult(ctx, r::kUnknownEventFlag);
  setResult(ctx, 0);
  s->yieldIfSwitchRequested(false);
}

void SetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setEventFlag(rdram, ctx, runtime, false); }
void iSetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setEventFlag(rdram, ctx, runtime, true); }

void ClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  EeEventFlag* flag = s->findEventFlag(signedArg(ctx, 0));
  if (flag == nullptr) return setResult(ctx, r::kUnknownEventFlag);
  // The argument is the mask of bits to keep: 0x7 with a mask of 0x5 leaves 0x5, and a mask of 0
  // clears them all. Waiters are not looked at and no yield follows.
  flag->bits &= arg(ctx, 1);
  s->publishThreadSnapshot();
  setResult(ctx, 0);
}

void WaitEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  EeEventFlag* flag = nullptr;
  if (const int32_t error = checkEventWait(*s, rdram, runtime, ctx, flag); error != 0) return setResult(ctx, error);
  const uint32_t pattern = arg(ctx, 1);
  const uint32_t mode = arg(ctx, 2);
  const uint32_t resultAddress = arg(ctx, 3);
  // Set before the condition is tested, so a thread that blocks below already holds its success
  // value.
  setResult(ctx, 0);
  if (eventFlagConditionMet(flag->bits, pattern, mode)) {
    // The guest receives the bits as they were before the mode's clearing on the next line.
    s->writeEventFlagResult(resultAddress, flag->bits);
    flag->bits = eventFlagBitsAfterWait(flag->bits, pattern, mode);
    s->publishThreadSnapshot();
    return;
  }
  flag->waiters.push_back(s->currentThreadId());
  // The descriptor carries pattern, mode and result address, because setEventFlag completes the
  // wait later without this call's arguments.
  s->blockCurrentThread(EeWait{EeWaitKind::Event, EeEventWait{flag->id, pattern, mode, resultAddress}, {}});
}

void PollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  EeEventFlag* flag = nullptr;
  if (const int32_t error = checkEventWait(*s, rdram, runtime, ctx, flag); error != 0) return setResult(ctx, error);
  const uint32_t pattern = arg(ctx, 1);
  const uint32_t mode = arg(ctx, 2);
  // An unmet condition leaves the bits and the guest's result word untouched.
  if (!eventFlagConditionMet(flag->bits, pattern, mode)) return setResult(ctx, r::kEventFlagCondition);
  const uint32_t before = flag->bits;
  flag->bits = eventFlagBitsAfterWait(flag->bits, pattern, mode);
  s->writeEventFlagResult(arg(ctx, 3), before);
  s->publishThreadSnapshot();
  setResult(ctx, 0);
}

void ReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const EeEventFlag* flag = s->findEventFlag(signedArg(ctx, 0));
  if (flag == nullptr) return setResult(ctx, r::kUnknownEventFlag);
  uint8_t* block = resolveKernelBlock(rdram, scratchpadOf(runtime), arg(ctx, 1), kEventFlagStatusBytes);
  if (block == nullptr) return setResult(ctx, r::kError);
  writeWord(block, 0, flag->attr);
  writeWord(block, 4, flag->option);
  writeWord(block, 8, flag->initialBits);
  writeWord(block, 12, flag->bits);
  writeWord(block, 16, static_cast<uint32_t>(flag->waiters.size()));
  // The last two words are written as zero, which fills the 28-byte block of seven words.
  writeWord(block, 20, 0);
  writeWord(block, 24, 0);
  setResult(ctx, 0);
}

}  // namespace ps2_syscalls
