// Construction, boot, the record tables, the ready queues and preemption.
#include "ee_scheduler.h"

#include <algorithm>

#include "context_words.h"
#include "dispatch_signals.h"
#include "ee_running_scheduler.h"
#include "ps2_runtime.h"

namespace ee_running {
// A function-local static is created on first use, so the gate exists whichever unit calls first.
std::mutex& gate() {
  static std::mutex m;
  return m;
}
EeScheduler*& pointer() {
  static EeScheduler* p = nullptr;
  return p;
}
}  // namespace ee_running

namespace {

// Turns a priority into a valid queue index. The record keeps its own value, so a priority of -3
// shares queue 0 but still compares as -3.
int clampPriority(int32_t priority) { return std::clamp<int32_t>(priority, 0, EeScheduler::kPriorityCount - 1); }

}  // namespace

EeScheduler::EeScheduler(PS2Runtime& runtime, EeSchedulerOptions options)
    : runtime_(runtime),
      hostClock_(options.hostClock != nullptr ? options.hostClock : &steadyHostClock()),
      switches_(options.switches ? *options.switches : eeKernelSwitches()),
      leaveNow_(runtime.leaveRequest()) {
  // A port passed in stays the caller's and has to outlive its use here; only the fallback is
  // owned.
  if (options.timers != nullptr) {
    timers_ = options.timers;
  } else {
    ownedTimers_ = std::make_unique<MemoryTimerPort>(runtime.memory());
    timers_ = ownedTimers_.get();
  }
}

EeScheduler::~EeScheduler() {
  stop_.store(true, std::memory_order_relaxed);
  // The request is the runtime's: only the attached scheduler may make it.
  if (runtime_.scheduler() == this) leaveNow_.store(true, std::memory_order_relaxed);
  {
    // The empty critical section orders the flags before a waiter's next test, as in requestStop.
    std::lock_guard<std::mutex> lock(mutex_);
  }
  wake_.notify_all();
  // Late calls from other host threads must find the pointer cleared.
  ee_running::retract(this);
  // Detaches only itself, so a scheduler attached in its place stays.
  if (runtime_.scheduler() == this) runtime_.attachScheduler(nullptr);
  clearTables();
}

// ---------------------------------------------------------------------------
// Boot and syscall entry

void EeScheduler::resetKernel(uint8_t* rdram, const R5900Context* entryContext) {
  owner_ = std::this_thread::get_id();
  booted_ = true;
  rdram_ = rdram;

  clearTables();
  threadIds_.reset();
  nextHandlerThreadId_ = -1;
  semaIds_.reset();
  eventFlagIds_.reset();
  alarmIds_.reset();
  intcIds_.reset();
  dmacIds_.reset();
  intcHeadKey_ = 0;
  intcTailKey_ = 1000;
  dmacHeadKey_ = 0;
  dmacTailKey_ = 1000;
  intcMask_ = 0xFFFFFFFFu;
  dmacMask_ = 0xFFFFFFFFu;
  currentThreadId_ = 0;
  switchRequested_ = false;
  sliceExpired_ = false;
  inInterruptContext_ = false;
  pendingTimerInterrupts_ = 0;
  clock_ = 0;
  sliceEnd_ = ee_timing::kSliceCycles;
  // Drops stop and leave requests made before the reset.
  stop_.store(false, std::memory_order_relaxed);
  leaveNow_.store(false, std::memory_order_relaxed);
  snapshotCountdown_ = 0;
  nextPacingCheck_ = 0;
  pacingHit_ = false;

  {
    // The requests and the event list are changed under the mutex; the next event is recomputed
    // once the list is empty.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    events_.clear();
    eventSequence_ = 0;
    earlyVblankMark_ = 0;
    recomputeNextEvent();
  }
  pendingInvocations_.clear();
  invocationSequence_ = 0;
  vblankCount_.store(0, std::memory_order_relaxed);
  vsyncFlagAddress_ = 0;
  vsyncCounterAddress_ = 0;

  std::atomic_ref<uint64_t>(runtime_.memory().gsPrivileged.words[GsPrivilegedRegisters::VBLANK_COUNT])
      .store(0, std::memory_order_relaxed);
  timers_->reset();

  auto main = std::make_unique<EeThread>();
  main->id = 1;
  // Without an entry context the main thread starts from a default one, and its entry and gp are
  // taken from that.
  if (entryContext != nullptr) main->context = *entryContext;
  main->entry = main->context.pc;
  main->gp = gprLow32(main->context, ee_reg::kGp);
  main->priority = 0;
  main->initialPriority = 0;
  main->state = EeThreadState::Ready;
  readyQueues_[0].push_back(1);
  threads_.emplace(1, std::move(main));

  // The first VBLANK lies one period ahead on both clocks, in guest cycles and in host
  // nanoseconds, so the two deadlines start together.
  scheduleVblankStart(clock_ + ee_timing::kVblankPeriodCycles, hostClock_->now() + ee_timing::kVblankPeriodNs);
  publishThreadSnapshot();
}

// Makes sure a guest thread is current before a syscall works on it. The first call boots the
// kernel from the caller's registers; later ones refresh rdram_ and, if no thread is current, take
// thread 1.
void EeScheduler::syscallEntrySync(uint8_t* rdram, R5900Context* callerContext) {
  if (!booted_) {
    resetKernel(rdram, callerContext);
    if (EeThread* first = pickNextThread()) makeCurrent(*first);
    return;
  }
  rdram_ = rdram;
  if (currentThreadId_ != 0) return;
  EeThread* main = findThread(1);
  if (main == nullptr) return;
  removeFromReadyQueue(*main);
  makeCurrent(*main);
}

// Grants a full new slice. It does not touch the ready queues, so the id must have been popped or
// removed first, or the running thread would be picked again.
void EeScheduler::makeCurrent(EeThread& thread) {
  thread.state = EeThreadState::Run;
  currentThreadId_ = thread.id;
  sliceEnd_ = clock_ + ee_timing::kSliceCycles;
  sliceExpired_ = false;
}

void EeScheduler::requestStop() {
  stop_.store(true, std::memory_order_relaxed);
  leaveNow_.store(true, std::memory_order_relaxed);
  {
    // Taking the mutex orders the flags before a waiter's next test of them.
    std::lock_guard<std::mutex> lock(mutex_);
  }
  wake_.notify_all();
}

// ---------------------------------------------------------------------------
// Records

EeThread* EeScheduler::findThread(int32_t id) {
  auto it = threads_.find(id);
  return it == threads_.end() ? nullptr : it->second.get();
}

EeSemaphore* EeScheduler::findSema(int32_t id) {
  auto it = semaphores_.find(id);
  return it == semaphores_.end() ? nullptr : &it->second;
}

EeEventFlag* EeScheduler::findEventFlag(int32_t id) {
  auto it = eventFlags_.find(id);
  return it == eventFlags_.end() ? nullptr : &it->second;
}

EeAlarm* EeScheduler::findAlarm(int32_t id) {
  auto it = alarms_.find(id);
  return it == alarms_.end() ? nullptr : &it->second;
}

EeThread* EeScheduler::currentThread() { return currentThreadId_ == 0 ? nullptr : findThread(currentThreadId_); }

R5900Context* EeScheduler::currentContext() {
  EeThread* t = currentThread();
  return t == nullptr ? nullptr : &t->currentContext();
}

// Searches the whole stack of calls, not only the top, so a call that is still unfinished beneath
// another one is found too.
bool EeScheduler::hasInvocation(EeInvocationKind kind, uint64_t tag) {
  EeThread* t = currentThread();
  if (t == nullptr) return false;
  return std::any_of(t->invocations.begin(), t->invocations.end(),
                     [&](const EeInvocation& inv) { return inv.kind() == kind && inv.tag() == tag; });
}

// The new thread is Dormant and in no ready queue until startThread; with all 254 ids taken
// nothing is created.
int32_t EeScheduler::createThread(const EeThreadParams& params) {
  const int32_t id = threadIds_.allocate([this](int32_t candidate) { return threads_.count(candidate) != 0; });
  if (id < 0) return -1;
  auto thread = std::make_unique<EeThread>();
  thread->id = id;
  thread->entry = params.entry;
  thread->stack = params.stack;
  thread->stackSize = params.stackSize;
  thread->gp = params.gp;
  thread->initialPriority = params.initialPriority;
  thread->priority = params.initialPriority;
  thread->attr = params.attr;
  thread->option = params.option;
  thread->state = EeThreadState::Dormant;
  threads_.emplace(id, std::move(thread));
  publishThreadSnapshot();
  return id;
}

void EeScheduler::startThread(EeThread& thread, int32_t argument, const R5900Context* callerContext,
                              bool immediate) {
  // Comes before the context is overwritten, because the dispatcher may still point at it.
  forgetContexts(thread);
  thread.context = R5900Context{};
  thread.context.pc = thread.entry;
  thread.startArgument = argument;
  thread.suspendCount = 0;
  thread.wakeupCount = 0;
  thread.clearWait();
  R5900Context& ctx = thread.context;
  // Sign-extended to 64 bits: an argument of -1 fills the register with ones.
  setGprResult64(ctx, ee_reg::kA0, static_cast<uint64_t>(static_cast<int64_t>(argument)));
  const uint32_t callerGp = callerContext != nullptr ? gprLow32(*callerContext, ee_reg::kGp) : 0;
  const uint32_t callerSp = callerContext != nullptr ? gprLow32(*callerContext, ee_reg::kSp) : 0;
  const uint32_t gp = thread.gp != 0 ? thread.gp : callerGp;
  // The stack grows down from its end, rounded down to 16 bytes: base 0x100000 with size 0x1008
  // gives 0x101000. With no stack given the caller's sp is used, or 0 without a caller.
  const uint32_t sp =
      thread.stack != 0 ? static_cast<uint32_t>(thread.stack + static_cast<uint32_t>(thread.stackSize)) & ~15u
                        : callerSp;
  setGprResult64(ctx, ee_reg::kGp, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(gp))));
  setGprResult64(ctx, ee_reg::kSp, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sp))));
  setGprResult64(ctx, ee_reg::kRa, 0);
  // Appends without looking for an earlier entry, so the thread must not be queued already.
  requeueThread(thread, false);
  checkPreemption(thread, immediate);
  publishThreadSnapshot();
}

bool EeScheduler::eraseThread(int32_t id) {
  // The main thread and the running one are refused; the running one's context is still in use.
  if (id == 1 || id == currentThreadId_) return false;
  auto it = threads_.find(id);
  if (it == threads_.end()) return false;
  EeThread& thread = *it->second;
  // Everything that needs the record comes before the erase, which destroys it and ends the
  // reference.
  exitThread(thread);
  if (thread.ownsStack && thread.stack != 0) runtime_.guestFree(thread.stack);
  thread.ownsStack = false;
  forgetContexts(thread);
  releaseInvocationStacks(id);
  threads_.erase(it);
  publishThreadSnapshot();
  return true;
}

std::vector<int32_t> EeScheduler::threadIds() const {
  std::vector<int32_t> ids;
  ids.reserve(threads_.size());
  for (const auto& [id, thread] : threads_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The dispatcher's last-context pointer must never name a context that goes
// away or is overwritten with another thread's state.
void EeScheduler::forgetContexts(EeThread& thread) {
  clearLastDispatchContext(&thread.context);
  for (EeInvocation& inv : thread.invocations) clearLastDispatchContext(&inv.context());
}

// Destroys only the stacked calls; the thread's own context stays and becomes the current one.
void EeScheduler::dropInvocations(EeThread& thread) {
  for (EeInvocation& inv : thread.invocations) clearLastDispatchContext(&inv.context());
  thread.invocations.clear();
}

void EeScheduler::clearTables() {
  // The dispatcher must let go of the contexts while they still exist, so this precedes clearing
  // the tables.
  for (auto& [id, thread] : threads_) forgetContexts(*thread);
  for (EeInvocation& inv : pendingInvocations_) clearLastDispatchContext(&inv.context());
  for (auto& queue : readyQueues_) queue.clear();
  threads_.clear();
  semaphores_.clear();
  eventFlags_.clear();
  alarms_.clear();
  intcHandlers_.clear();
  dmacHandlers_.clear();
  pendingInvocations_.clear();
  invocationStacks_.clear();
  freeInvocationStacks_.clear();
}

// ---------------------------------------------------------------------------
// Ready queues and preemption

EeThread* EeScheduler::pickNextThread() {
  // Queue 0 is searched first, so a lower number is more urgent, and within a queue the oldest
  // entry wins.
  for (auto& queue : readyQueues_) {
    while (!queue.empty()) {
      const int32_t id = queue.front();
      queue.pop_front();
      // An id whose thread has gone is dropped and the search goes on. A thread found is out of
      // its queue but still marked Ready until makeCurrent.
      if (EeThread* t = findThread(id)) return t;
    }
  }
  return nullptr;
}

// The front lets an interrupted thread resume before its equals; the back gives them their turn
// first.
void EeScheduler::requeueThread(EeThread& thread, bool atFront) {
  thread.state = EeThreadState::Ready;
  auto& queue = readyQueues_[clampPriority(thread.priority)];
  if (atFront) {
    queue.push_front(thread.id);
  } else {
    queue.push_back(thread.id);
  }
}

void EeScheduler::removeFromReadyQueue(EeThread& thread) {
  // Call this before changing the state or priority: a thread no longer Ready is skipped, and a
  // new priority would select the wrong queue.
  if (thread.state != EeThreadState::Ready) return;
  auto& queue = readyQueues_[clampPriority(thread.priority)];
  queue.erase(std::remove(queue.begin(), queue.end(), thread.id), queue.end());
}

void EeScheduler::checkPreemption(EeThread& thread, bool immediate) {
  EeThread* current = currentThread();
  // Only a strictly more urgent thread preempts: against a current priority of 10, 9 asks for a
  // switch and 10 does not.
  if (current == nullptr || thread.priority >= current->priority) return;
  switchRequested_ = true;
  // Otherwise the request waits until yieldIfSwitchRequested or the loop sees it.
  if (immediate || inInterruptContext_) leaveNow_.store(true, std::memory_order_relaxed);
}

// When it switches it throws, so nothing after the call runs and results must be stored
// beforehand. In interrupt context the request stays pending.
void EeScheduler::yieldIfSwitchRequested(bool interruptForm) {
  if (interruptForm || inInterruptContext_ || !switchRequested_) return;
  // Goes to the front, since the thread was preempted and did not give up its turn.
  if (EeThread* current = currentThread()) requeueThread(*current, true);
  currentThreadId_ = 0;
  switchRequested_ = false;
  sliceExpired_ = false;
  publishThreadSnapshot();
  throw EeDispatcherTransfer{};
}

// Unlike yieldIfSwitchRequested this returns, leaving no current thread and the switch still
// requested.
void EeScheduler::releaseCurrentThread(bool atFront) {
  EeThread* current = currentThread();
  if (current == nullptr) return;
  requeueThread(*current, atFront);
  currentThreadId_ = 0;
  switchRequested_ = true;
}

void EeScheduler::requestSwitch(bool immediate) {
  switchRequested_ = true;
  if (immediate || inInterruptContext_) leaveNow_.store(true, std::memory_order_relaxed);
}

bool EeScheduler::makeThreadCurrent(int32_t id) {
  // Refuses to displace a running thread; any refusal changes nothing.
  if (currentThreadId_ != 0) return false;
  EeThread* thread = findThread(id);
  if (thread == nullptr || thread->state != EeThreadState::Ready) return false;
  removeFromReadyQueue(*thread);
  makeCurrent(*thread);
  switchRequested_ = false;  // the pick answers any switch asked for before
  return true;
}

// Changes the record only. The live sp and gp registers stay as they are; startThread reads these
// values at the next start.
void EeScheduler::setThreadStack(uint32_t stack, int32_t size, uint32_t gp) {
  EeThread* thread = currentThread();
  if (thread == nullptr) return;
  thread->stack = stack;
  thread->stackSize = size;
  thread->gp = gp;
  publishThreadSnapshot();
}

// Replaces a hook already set for that pc; an empty one removes it.
void EeScheduler::setDispatchHook(uint32_t pc, EeDispatchHook hook) {
  if (hook) {
    dispatchHooks_[pc] = std::move(hook);
  } else {
    dispatchHooks_.erase(pc);
  }
}

void EeScheduler::mirrorThreadRegisters() {
  // Thread 1 is preferred in whatever state; without it the lowest positive id that is not Dormant
  // serves. If none is left, the last registers stay.
  const EeThread* source = findThread(1);
  if (source == nullptr) {
    for (int32_t id : threadIds()) {
      const EeThread* t = findThread(id);
      if (id > 0 && t->state != EeThreadState::Dormant) {
        source = t;
        break;
      }
    }
  }
  if (source != nullptr) storeLastRegisters(source->currentContext());
}

void EeScheduler::storeLastRegisters(const R5900Context& ctx) {
  GuestRegisterSnapshot& last = runtime_.guestRegisterSnapshot;
  last.pc = ctx.pc;
  last.ra = gprLow32(ctx, ee_reg::kRa);
  last.sp = gprLow32(ctx, ee_reg::kSp);
  last.gp = gprLow32(ctx, ee_reg::kGp);
}

// Copies the thread's own context even while a guest call is stacked on it, unlike
// mirrorThreadRegisters; without thread 1 the earlier copy stays.
void EeScheduler::copyMainContext() {
  if (const EeThread* main = findThread(1)) runtime_.mainContext = main->context;
}
