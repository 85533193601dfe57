// The EE kernel: every guest thread runs on the one host thread that calls
// runSchedulerLoop (the game thread). The loop picks a thread, enters its
// generated code at the current context's pc through the guest-PC table and
// regains control when generated code returns (a charge answered true) or a
// kernel operation throws EeDispatcherTransfer (the thread blocked, ended,
// yielded or had a guest call pushed). Guest time is the EE clock counted
// from charged cycles; host time enters only vertical blanks and pacing.
//
// Everything here runs on the game thread except requestStop,
// postExternalRequest (through signalExternalEvent), copySnapshot,
// isRunningGuestCode and vblankCount.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ee_frame_stats.h"
#include "ee_host_clock.h"
#include "ee_kernel_ids.h"
#include "ee_kernel_records.h"
#include "ee_kernel_snapshot.h"
#include "ee_kernel_switches.h"
#include "ee_scheduler_interface.h"
#include "ee_timed_events.h"
#include "ee_timer_port.h"

class PS2Runtime;

// Consulted before a dispatch at its pc; true reports an idle loop.
using EeDispatchHook = std::function<bool(uint8_t* rdram)>;

// What the loop needs of units that run beside it. Each is optional: without
// a VIF1 worker no job is ever pending, without SIF delivery nothing is
// delivered, and so on.
struct EeSchedulerLinks {
  std::function<bool()> completeVif1Job;    // true when a finished job was completed here
  std::function<bool()> isVif1JobPending;
  std::function<void()> waitVif1AndGsIdle;
  std::function<void()> deliverSifCommands;  // queued IOP-to-EE SIF commands
  std::function<void(uint64_t count)> onVblankStart;  // the GS dump's vsync hook
  std::function<uint64_t()> gsStageWaitNanoseconds;   // for the frame statistics
};

struct EeSchedulerOptions {
  EeHostClock* hostClock = nullptr;  // null: the steady clock
  EeTimerPort* timers = nullptr;     // null: the runtime memory's timers
  std::optional<EeKernelSwitches> switches;  // none: the process's
};

// Where CreateThread's parameter block puts a new thread.
struct EeThreadParams {
  uint32_t entry = 0;
  uint32_t stack = 0;
  int32_t stackSize = 0;
  uint32_t gp = 0;
  int32_t initialPriority = 0;
  uint32_t attr = 0;
  uint32_t option = 0;
};

struct EeDispatchTraceEntry {
  int32_t threadId = 0;
  uint32_t depth = 0;
  uint32_t pc = 0;
  uint32_t sp = 0;
  uint32_t ra = 0;
  uint32_t cycle = 0;  // low 32 bits of the clock
};

class EeScheduler final : public EeSchedulerInterface {
 public:
  static constexpr int kPriorityCount = 128;
  static constexpr uint32_t kInvocationStackBytes = 0x4000;
  static constexpr size_t kTraceEntries = 64;

  explicit EeScheduler(PS2Runtime& runtime, EeSchedulerOptions options = {});
  ~EeScheduler() override;
  EeScheduler(const EeScheduler&) = delete;
  EeScheduler& operator=(const EeScheduler&) = delete;

  PS2Runtime& runtime() { return runtime_; }
  const EeKernelSwitches& switches() const { return switches_; }
  EeHostClock& hostClock() { return *hostClock_; }
  void setLinks(EeSchedulerLinks links) { links_ = std::move(links); }
  EeSchedulerLinks& links() { return links_; }

  // --- boot and the loop ---------------------------------------------------------
  // Boots the kernel on the calling host thread: thread 1 from the entry
  // context (a fresh one when null), READY at priority 0, and the first
  // VBLANK armed. A second boot rebuilds everything.
  void resetKernel(uint8_t* rdram, const R5900Context* entryContext);
  bool booted() const { return booted_; }
  // The host thread that booted the kernel (the game thread).
  std::thread::id ownerThread() const { return owner_; }
  bool inLoop() const { return inLoop_.load(std::memory_order_relaxed); }
  // Runs guest threads until a stop is requested. Exceptions other than
  // EeDispatcherTransfer leave it after clean-up.
  void runSchedulerLoop();
  // The first step of every kernel syscall handler: boots on first use and
  // makes thread 1 current when no thread is.
  void syscallEntrySync(uint8_t* rdram, R5900Context* callerContext);

  // --- charging ----------------------------------------------------------------------
  bool chargeGuestCycles(uint32_t instructions) override;
  void chargeCycles(uint32_t cycles);
  // Inline charges of generated code: the cycles before the next point at
  // which a charge would answer true or do more than count (slice end,
  // timed event, pacing check, timer interrupt, IOP step), and their sum
  // afterwards.
  uint64_t quietCycles() override;
  void chargeQuietCycles(uint64_t cycles) override;
  uint32_t cyclesPerEightInstructions() const override { return switches_.cyclesPerEightInstructions; }
  const EeLeaveRequest* leaveFlag() const override { return &leaveNow_; }
  void requestStop() override;
  bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
  bool isRunningGuestCode() const { return runningGuestCode_.load(std::memory_order_relaxed); }
  uint64_t clock() const { return clock_; }
  uint64_t sliceEnd() const { return sliceEnd_; }

  // --- records -------------------------------------------------------------------------
  EeThread* findThread(int32_t id);
  EeSemaphore* findSema(int32_t id);
  EeEventFlag* findEventFlag(int32_t id);
  int32_t currentThreadId() const { return currentThreadId_; }
  EeThread* currentThread();
  R5900Context* currentContext();
  bool hasInvocation(EeInvocationKind kind, uint64_t tag);
  bool inInterruptContext() const { return inInterruptContext_; }

  // A DORMANT thread with the next free id (2..255), or -1.
  int32_t createThread(const EeThreadParams& params);
  // StartThread's core for a DORMANT thread with a stack already decided:
  // a fresh context at the entry with a0 = argument, gp and sp from the
  // thread or the caller, ra = 0; READY at the back of its queue.
  void startThread(EeThread& thread, int32_t argument, const R5900Context* callerContext, bool immediate);
  // Erases a thread record that is not current and not thread 1: frees a
  // stack it owns through the guest heap and returns its invocation stacks
  // to the pool. False when there is no such record or it may not go.
  bool eraseThread(int32_t id);
  // Ids of the live records, ascending.
  std::vector<int32_t> threadIds() const;

  // --- ready queues and preemption ---------------------------------------------------
  EeThread* pickNextThread();
  void requeueThread(EeThread& thread, bool atFront);
  void removeFromReadyQueue(EeThread& thread);
  void checkPreemption(EeThread& thread, bool immediate);
  void yieldIfSwitchRequested(bool interruptForm);
  // The running thread gives the processor up: READY at the front or back
  // of its queue, no thread current and a switch requested, so that
  // yieldIfSwitchRequested then unwinds to the loop (a thread rotating its
  // own ready queue or suspending itself).
  void releaseCurrentThread(bool atFront);
  // Asks for a switch away from the running thread at its next reschedule
  // point; immediate (or interrupt context) also makes generated code leave
  // at its next charge.
  void requestSwitch(bool immediate);
  // Makes a READY thread the running one while no thread runs, as the loop
  // does when it picks it: for tools and tests that act as a given thread.
  // False when a thread runs or that one is not READY.
  bool makeThreadCurrent(int32_t id);
  // SetupThread's record of the running thread's stack and gp.
  void setThreadStack(uint32_t stack, int32_t size, uint32_t gp);
  bool switchRequested() const { return switchRequested_; }
  void setDispatchHook(uint32_t pc, EeDispatchHook hook);
  void mirrorThreadRegisters();
  const std::deque<int32_t>& readyQueue(int priority) const { return readyQueues_[priority]; }

  // --- guest calls on threads, blocking and waking ---------------------------------
  void queueInvocation(EeInvocation invocation);
  [[noreturn]] void pushInvocationAndTransfer(EeInvocation invocation);
  // The first element ends on top and runs first.
  [[noreturn]] void pushInvocationsAndTransfer(std::vector<EeInvocation> invocations);
  uint32_t invocationStackFor();
  // The stack cached for (thread, depth), 0 when none was handed out.
  uint32_t cachedInvocationStack(int32_t threadId, uint32_t depth) const;
  EeThread& acquireHandlerThread();
  size_t pendingInvocationCount() const { return pendingInvocations_.size(); }
  [[noreturn]] void blockCurrentThread(EeWait wait);
  void wakeThread(EeThread& thread, int32_t result, bool immediate);
  void removeFromWaitQueues(EeThread& thread);
  void exitThread(EeThread& thread);
  [[noreturn]] void terminateCurrentThread(bool deleteRecord);
  [[noreturn]] void waitExternal(EeWaitKind kind, int32_t key, uint64_t token, EeResumeHook onWake);
  void wakeExternalWaiters(int32_t key, uint64_t token, int32_t result);
  [[noreturn]] void waitVblank(uint64_t target, int32_t result, EeResumeHook onWake);

  // --- interrupts, alarms and the VSYNC flag (the cores of their syscalls) ---------
  void raiseInterrupt(EeInterruptKind kind, int32_t cause);
  int32_t addInterruptHandler(EeInterruptKind kind, int32_t cause, uint32_t handler, bool atTail, uint32_t argument,
                              uint32_t gp, uint32_t sp);
  void removeInterruptHandler(EeInterruptKind kind, int32_t cause, int32_t id);
  void setHandlerEnabled(EeInterruptKind kind, int32_t id, bool enabled);
  // True when the bit changed; causes above 31 change nothing.
  bool setInterruptMask(EeInterruptKind kind, uint32_t bit, bool enable);
  uint32_t interruptMask(EeInterruptKind kind) const { return kind == EeInterruptKind::Intc ? intcMask_ : dmacMask_; }
  // A new alarm and its expiry event, or -1 for a handler without a
  // recompiled function or without a free id.
  int32_t setAlarm(uint16_t ticks, uint32_t handler, uint32_t argument, uint32_t gp, uint32_t sp);
  // False when no such alarm exists (it fired or was released).
  bool releaseAlarm(int32_t id);
  EeAlarm* findAlarm(int32_t id);
  // Addresses already accepted by the syscall; the flag word and counter are
  // zeroed now and written once at the next VBLANK start.
  void setVSyncFlag(uint32_t flagAddress, uint32_t counterAddress);

  // --- semaphores and event flags (the cores of their syscalls) --------------------
  // A semaphore with the given counts, or -1 without a free id; the counts
  // are the caller's to check.
  int32_t createSema(int32_t initialCount, int32_t maxCount, uint32_t attr, uint32_t option);
  // Erases the semaphore and wakes its waiters in FIFO order with -425;
  // false when there is no such semaphore.
  bool deleteSema(int32_t id, bool immediate);
  // Wakes the first waiter with the id as its result (the count stays), or
  // counts up; the id, -408 (no such semaphore) or -420 (at its maximum).
  int32_t signalSema(int32_t id, bool immediate);
  int32_t createEventFlag(uint32_t attr, uint32_t option, uint32_t initialBits);
  bool deleteEventFlag(int32_t id, bool immediate);
  // ORs the bits in and wakes, front to back, every waiter whose condition
  // then holds, each clearing by its own mode before the next is tested;
  // false when there is no such event flag.
  bool setEventFlag(int32_t id, uint32_t bits, bool immediate);
  // Writes a wait's result word (the flag's bits) through its accepted
  // address, in RDRAM or the scratchpad; nothing for 0 or a refused address.
  void writeEventFlagResult(uint32_t address, uint32_t bits);
  std::vector<int32_t> semaphoreIds() const;
  std::vector<int32_t> eventFlagIds() const;

  // --- timed events, vertical blank, idle ----------------------------------------------
  void scheduleEvent(uint64_t cycleDeadline, int64_t hostDeadline, EeEventPayload payload);
  void pumpTimedEvents();
  void handleSchedulerEvent(const EeEventPayload& payload);
  void serviceInterrupts();
  void wakeVblankWaiters(uint64_t count);
  bool idleSkip();
  void waitForWork();
  // A cross-thread wake request {kind 4, key 0, token 0}; any host thread.
  void postExternalRequest();
  uint64_t vblankCount() const { return vblankCount_.load(std::memory_order_relaxed); }
  uint64_t nextEventCycle() const { return nextEventCycle_.load(std::memory_order_relaxed); }
  // Copies of the pending events in their stored order, for tests and tools.
  std::vector<EeTimedEvent> timedEvents();

  // --- snapshot, trace, statistics ---------------------------------------------------
  void publishThreadSnapshot();
  void copySnapshot(EeKernelSnapshot& out) const;
  // Oldest first.
  std::vector<EeDispatchTraceEntry> dispatchTrace(size_t newest) const;
  uint64_t dispatchCount() const { return counters_.dispatches; }
  uint64_t abandonedDispatchCount() const { return counters_.abandonedDispatches; }
  const EeFrameCounters& frameCounters() const { return counters_; }
  void reportFrameStats();

 private:
  struct EeRequest {
    EeEventKind kind = EeEventKind::WakeExternal;
    int32_t key = 0;
    uint64_t token = 0;
  };

  // The loop's steps.
  bool runPass();
  void makeCurrent(EeThread& thread);
  bool runResumeHook(EeThread& thread);
  void finishTopInvocation(EeThread& thread);
  void moveInvocationOnto(EeThread& thread, EeInvocation invocation);
  void dispatch(EeThread& thread, R5900Context& ctx);
  void endReturnedThread(EeThread& thread);
  void reportBadReturn(const EeThread& thread, uint32_t pc, uint32_t ra, uint32_t sp, size_t depthBefore,
                       const R5900Context& after);
  void writeTrace(const EeThread& thread, const R5900Context& ctx);
  void copyMainContext();
  void storeLastRegisters(const R5900Context& ctx);
  void idle();

  // Timed events; the caller holds mutex_.
  void recomputeNextEvent();
  bool requestPending() const { return !requests_.empty(); }
  void handleDueEvents(std::vector<EeTimedEvent> due);
  bool pumpOnce(std::unique_lock<std::mutex>& lock);
  void takeRequests();
  void advanceClockTo(uint64_t target);
  bool waitHost(std::unique_lock<std::mutex>& lock, int64_t deadline, int64_t* waitedNs);
  void waitVif1AndGsIdle();
  void raiseTimerInterrupts();
  void scheduleVblankStart(uint64_t cycleDeadline, int64_t hostDeadline);
  void writeVsyncWords(uint32_t flag, uint64_t counter);

  // Records.
  void forgetContexts(EeThread& thread);
  void dropInvocations(EeThread& thread);
  void releaseInvocationStacks(int32_t threadId);
  void clearTables();
  std::unordered_map<int32_t, EeInterruptHandler>& handlerTable(EeInterruptKind kind);
  EeThreadRow threadRow(const EeThread& thread) const;

  // Dispatch hooks consulted before each dispatch at their pc.
  std::unordered_map<uint32_t, EeDispatchHook> dispatchHooks_;
  PS2Runtime& runtime_;
  uint8_t* rdram_ = nullptr;
  EeHostClock* hostClock_;
  std::unique_ptr<EeTimerPort> ownedTimers_;
  EeTimerPort* timers_;
  EeKernelSwitches switches_;
  EeSchedulerLinks links_;

  std::array<std::deque<int32_t>, kPriorityCount> readyQueues_;
  std::unordered_map<int32_t, std::unique_ptr<EeThread>> threads_;
  std::unordered_map<int32_t, EeSemaphore> semaphores_;
  std::unordered_map<int32_t, EeEventFlag> eventFlags_;
  std::unordered_map<int32_t, EeAlarm> alarms_;
  std::unordered_map<int32_t, EeInterruptHandler> intcHandlers_;
  std::unordered_map<int32_t, EeInterruptHandler> dmacHandlers_;

  EeThreadIdCounter threadIds_;
  int32_t nextHandlerThreadId_ = -1;
  EeObjectIdCounter semaIds_;
  EeObjectIdCounter eventFlagIds_;
  EeObjectIdCounter alarmIds_;
  EeObjectIdCounter intcIds_;
  EeObjectIdCounter dmacIds_;
  int32_t intcHeadKey_ = 0;
  int32_t intcTailKey_ = 1000;
  int32_t dmacHeadKey_ = 0;
  int32_t dmacTailKey_ = 1000;
  uint32_t intcMask_ = 0xFFFFFFFFu;
  uint32_t dmacMask_ = 0xFFFFFFFFu;

  int32_t currentThreadId_ = 0;
  bool switchRequested_ = false;
  bool sliceExpired_ = false;
  bool inInterruptContext_ = false;
  uint32_t pendingTimerInterrupts_ = 0;
  uint64_t clock_ = 0;
  uint64_t sliceEnd_ = ee_timing::kSliceCycles;
  bool booted_ = false;
  std::thread::id owner_;
  std::atomic<bool> inLoop_{false};
  std::atomic<bool> runningGuestCode_{false};
  std::atomic<bool> stop_{false};
  // The runtime's leave request (PS2Runtime::leaveRequest), where generated
  // code reads it at every charge point.
  EeLeaveRequest& leaveNow_;
  int32_t snapshotCountdown_ = 0;

  // Guarded by mutex_: the requests, the timed events and the pacing
  // deadlines. The atomics among them are also read without it on the game
  // thread's charge path.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<EeRequest> requests_;
  std::vector<EeTimedEvent> events_;
  uint64_t eventSequence_ = 0;
  std::atomic<uint64_t> nextEventCycle_{0};
  std::atomic<int64_t> vblankHostDeadline_{0};
  std::atomic<uint64_t> vblankCycleDeadline_{0};
  uint64_t earlyVblankMark_ = 0;

  // Game thread only.
  uint64_t invocationSequence_ = 0;
  std::atomic<uint64_t> vblankCount_{0};
  uint32_t vsyncFlagAddress_ = 0;
  uint32_t vsyncCounterAddress_ = 0;
  uint64_t nextPacingCheck_ = 0;
  bool pacingHit_ = false;

  std::deque<EeInvocation> pendingInvocations_;
  // (thread id as u32 << 32 | depth) -> guest sp of its 16 KiB stack.
  std::unordered_map<uint64_t, uint32_t> invocationStacks_;
  // Stacks of erased threads, handed out again before new ones are cut.
  std::vector<uint32_t> freeInvocationStacks_;

  mutable std::mutex snapshotMutex_;
  EeKernelSnapshot snapshot_;
  uint64_t snapshotGeneration_ = 0;

  std::array<EeDispatchTraceEntry, kTraceEntries> trace_{};
  size_t traceNext_ = 0;
  size_t traceCount_ = 0;

  EeFrameCounters counters_;
  EeFrameReportState frameReport_;
};
