// Timed events and the vertical blank, pacing against the host clock, the
// service step of the loop, the idle skip and the idle wait.
//
// Every event has a cycle deadline and a host deadline. With pacing on (the
// default) a VBLANK falls due only when both have passed: the guest keeps
// running past the cycle deadline until the host deadline, which the charge
// path checks every 20,000 cycles. With pacing off the game thread waits,
// at the moment the VBLANK is due by cycles, until its host deadline.
#include <algorithm>
#include <cstring>

#include "context_words.h"
#include "ee_scheduler.h"
#include "ps2_runtime.h"

namespace {

constexpr uint64_t kFieldBit = 0x2000;  // CSR FIELD

bool isVblank(const EeTimedEvent& e) {
  return e.payload.kind == EeEventKind::VblankStart || e.payload.kind == EeEventKind::VblankEnd;
}

// Sign-extends the word to 64 bits, the way the EE keeps 32-bit values in its registers:
// 0x80000000 becomes 0xFFFFFFFF80000000.
void setWord(R5900Context& ctx, int reg, uint32_t value) {
  setGprResult64(ctx, reg, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))));
}

}  // namespace

// Takes mutex_ itself, so a caller must not hold it. The rising sequence number settles the order
// of events that are alike in everything else.
void EeScheduler::scheduleEvent(uint64_t cycleDeadline, int64_t hostDeadline, EeEventPayload payload) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(EeTimedEvent{cycleDeadline, hostDeadline, payload, ++eventSequence_});
    recomputeNextEvent();
  }
  wake_.notify_one();
}

void EeScheduler::scheduleVblankStart(uint64_t cycleDeadline, int64_t hostDeadline) {
  scheduleEvent(cycleDeadline, hostDeadline, EeEventPayload{EeEventKind::VblankStart, 0, 0});
}

std::vector<EeTimedEvent> EeScheduler::timedEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Republishes the atomics that let the pump test for due events without the mutex; the caller
// holds it, and must call this after changing events_ or earlyVblankMark_. A next cycle of 0 means
// that no cycle deadline is left to watch.
void EeScheduler::recomputeNextEvent() {
  uint64_t next = 0;
  auto consider = [&next](uint64_t cycle) {
    if (next == 0 || cycle < next) next = cycle;
  };
  if (!switches_.vblankPacing) {
    for (const EeTimedEvent& e : events_) consider(e.cycleDeadline);
    vblankHostDeadline_.store(0, std::memory_order_relaxed);
  } else {
    const EeTimedEvent* firstVblank = nullptr;
    for (const EeTimedEvent& e : events_) {
      if (isVblank(e)) {
        if (firstVblank == nullptr || e.hostDeadline < firstVblank->hostDeadline) firstVblank = &e;
        // A VBLANK the guest has already reached by cycles, but not by host time, is at or below
        // the mark and left out here. Otherwise the clock would stay past the next event cycle and
        // the pump would take the mutex on every pass until the host deadline.
        if (e.cycleDeadline > earlyVblankMark_) consider(e.cycleDeadline);
      } else {
        consider(e.cycleDeadline);
      }
    }
    vblankHostDeadline_.store(firstVblank != nullptr ? firstVblank->hostDeadline : 0, std::memory_order_relaxed);
    vblankCycleDeadline_.store(firstVblank != nullptr ? firstVblank->cycleDeadline : 0, std::memory_order_relaxed);
  }
  nextEventCycle_.store(next, std::memory_order_relaxed);
}

// Decides from atomics alone whether anything can be due, and takes the mutex only then. With
// pacing on, the host clock is read only after a pacing check or a request to leave, which keeps
// the common path cheap.
void EeScheduler::pumpTimedEvents() {
  bool go = false;
  if (switches_.vblankPacing && (pacingHit_ || leaveNow_.load(std::memory_order_relaxed))) {
    pacingHit_ = false;
    const int64_t deadline = vblankHostDeadline_.load(std::memory_order_relaxed);
    go = deadline != 0 && hostClock_->now() >= deadline;
  }
  if (!go) {
    const uint64_t next = nextEventCycle_.load(std::memory_order_relaxed);
    go = next != 0 && clock_ >= next;
  }
  if (!go) return;

  std::unique_lock<std::mutex> lock(mutex_);
  while (pumpOnce(lock)) {
  }
}

// One round of taking due events: true when events were handled and the
// caller should look again (with the mutex held again).
bool EeScheduler::pumpOnce(std::unique_lock<std::mutex>& lock) {
  // The scan sorts the events whose cycles have passed into three cases: a VBLANK also due by host
  // time, an event with no host deadline, and events that must still be compared with the host
  // clock, of which the earliest deadline is kept.
  int64_t now = hostClock_->now();
  if (events_.empty()) {
    recomputeNextEvent();
    return false;
  }

  bool vblankDue = false;
  bool newlyEarly = false;
  bool reachedWithoutHostDeadline = false;
  int64_t earliestHost = 0;  // W: 0 = unset
  for (const EeTimedEvent& e : events_) {
    if (clock_ < e.cycleDeadline) continue;
    if (switches_.vblankPacing && isVblank(e)) {
      if (e.hostDeadline > now) {
        if (e.cycleDeadline > earlyVblankMark_) {
          // Raising the mark makes the next recompute drop this VBLANK from the cycle deadlines.
          // If the guest reaches cycle 4,915,299 after 10 ms of host time, the mark becomes
          // 4,915,299 and the VBLANK then waits for its host deadline alone.
          earlyVblankMark_ = e.cycleDeadline;
          newlyEarly = true;
        }
      } else {
        vblankDue = true;
      }
    } else if (e.hostDeadline == 0) {
      // Nothing to wait for in host time: due as soon as its cycles are.
      reachedWithoutHostDeadline = true;
    } else if (earliestHost == 0 || e.hostDeadline < earliestHost) {
      earliestHost = e.hostDeadline;
    }
  }

  const bool vif1Pending = links_.isVif1JobPending && links_.isVif1JobPending();
  if (!vblankDue && newlyEarly && vif1Pending) {
    // The guest is early for its VBLANK: a good moment to let the VIF1
    // worker and the GS stage catch up.
    lock.unlock();
    waitVif1AndGsIdle();
    lock.lock();
    recomputeNextEvent();
    return false;
  }

  // Nothing can be taken yet. Either no event needs handling, or the one with the earliest host
  // deadline is waited for here, with the guest clock standing still.
  if (!vblankDue && !reachedWithoutHostDeadline) {
    if (earliestHost == 0) {
      recomputeNextEvent();
      return false;
    }
    if (now < earliestHost) {
      if (vif1Pending) {
        lock.unlock();
        waitVif1AndGsIdle();
        lock.lock();
        return false;
      }
      // A request or stop ended the sleep, so the events stay queued and the caller can serve that
      // first; a later pump finds them again.
      if (waitHost(lock, earliestHost, &counters_.paceWaitNs)) {
        recomputeNextEvent();
        return false;
      }
    }
  }

  // The host clock is read again because the wait above may have slept, and events whose deadline
  // passed meanwhile belong in this round.
  now = hostClock_->now();
  std::vector<EeTimedEvent> due;
  auto isDue = [&](const EeTimedEvent& e) {
    return clock_ >= e.cycleDeadline && (e.hostDeadline == 0 || e.hostDeadline <= now);
  };
  // Due events move to the back and are cut off from there; the others stay in events_ in their
  // order.
  auto keep = std::stable_partition(events_.begin(), events_.end(), [&](const EeTimedEvent& e) { return !isDue(e); });
  due.assign(std::make_move_iterator(keep), std::make_move_iterator(events_.end()));
  events_.erase(keep, events_.end());
  recomputeNextEvent();
  if (due.empty()) return false;

  // Handling runs without the mutex because a VBLANK start schedules its successors through
  // scheduleEvent, which locks it. Returning true makes the caller look again, since those new
  // events may already be due.
  lock.unlock();
  handleDueEvents(std::move(due));
  lock.lock();
  return true;
}

// Runs the events in guest-time order, however late they were taken. At equal cycles the kind's
// number decides, so a VBLANK start (1) comes before an end (2).
void EeScheduler::handleDueEvents(std::vector<EeTimedEvent> due) {
  std::sort(due.begin(), due.end(), [](const EeTimedEvent& a, const EeTimedEvent& b) {
    if (a.cycleDeadline != b.cycleDeadline) return a.cycleDeadline < b.cycleDeadline;
    if (a.payload.kind != b.payload.kind) return a.payload.kind < b.payload.kind;
    if (a.payload.argument != b.payload.argument) return a.payload.argument < b.payload.argument;
    return a.sequence < b.sequence;
  });
  for (const EeTimedEvent& e : due) {
    if (e.payload.kind == EeEventKind::VblankStart) {
      int64_t base = e.hostDeadline;
      // Far behind the host clock: re-base the cadence instead of running
      // a burst of VBLANKs.
      if (switches_.vblankPacing) {
        const int64_t now = hostClock_->now();
        // The limit is four periods. With a host deadline of 100 ms and the clock at 170 ms,
        // 166.668 ms has passed, so the base becomes 170 ms and the next start is due at 186.667
        // ms.
        if (base + ee_timing::kVblankRebaseNs < now) base = now;
      }
      // Both follow-up events count from this event's own cycle deadline, not from the current
      // clock, so lateness does not add up over frames. The count has not been raised yet, hence
      // the + 1.
      scheduleEvent(e.cycleDeadline + ee_timing::kVblankEndCycles, base + ee_timing::kVblankEndNs,
                    EeEventPayload{EeEventKind::VblankEnd, 0, vblankCount() + 1});
      scheduleVblankStart(e.cycleDeadline + ee_timing::kVblankPeriodCycles, base + ee_timing::kVblankPeriodNs);
    }
    handleSchedulerEvent(e.payload);
  }
}

void EeScheduler::handleSchedulerEvent(const EeEventPayload& payload) {
  switch (payload.kind) {
    case EeEventKind::VblankStart: {
      // The count, the FIELD bit and the guest's vsync words are updated before waiters wake and
      // the interrupt is raised, so guest code that runs because of this VBLANK sees the new
      // values.
      const uint64_t count = vblankCount_.fetch_add(1, std::memory_order_relaxed) + 1;
      PS2Memory& memory = runtime_.memory();
      // The GS front end reads the count on the main and GS stage threads.
      std::atomic_ref<uint64_t>(memory.gsPrivileged.words[GsPrivilegedRegisters::VBLANK_COUNT])
          .store(count, std::memory_order_relaxed);
      if (links_.onVblankStart) links_.onVblankStart(count);
      if ((count & 1) != 0) {
        memory.gsPrivileged.csr().fetch_or(kFieldBit);
      } else {
        memory.gsPrivileged.csr().fetch_and(~kFieldBit);
      }
      writeVsyncWords(1, count);
      // Clearing both addresses makes the registration good for one VBLANK; the guest has to
      // register them again to be told of the next.
      vsyncFlagAddress_ = 0;
      vsyncCounterAddress_ = 0;
      wakeVblankWaiters(count);
      raiseInterrupt(EeInterruptKind::Intc, ee_timing::kIntcVblankStart);
      break;
    }
    case EeEventKind::VblankEnd:
      raiseInterrupt(EeInterruptKind::Intc, ee_timing::kIntcVblankEnd);
      break;
    case EeEventKind::WakeExternal:
      wakeExternalWaiters(static_cast<int32_t>(payload.argument), payload.data, 0);
      break;
    case EeEventKind::AlarmExpiry: {
      const int32_t id = static_cast<int32_t>(payload.argument);
      auto it = alarms_.find(id);
      if (it == alarms_.end()) break;  // released before it fired
      // The alarm is copied out and erased before its handler is queued, so each alarm fires once.
      // The handler receives the id in a0, the ticks in a1 and its argument in a2, with the gp
      // stored in the alarm.
      const EeAlarm alarm = it->second;
      alarms_.erase(it);
      R5900Context ctx;
      ctx.pc = alarm.handler;
      setWord(ctx, ee_reg::kA0, static_cast<uint32_t>(alarm.id));
      setGprResult64(ctx, ee_reg::kA1, alarm.ticks);
      setWord(ctx, ee_reg::kA2, alarm.argument);
      setWord(ctx, ee_reg::kGp, alarm.gp);
      queueInvocation(EeInvocation(EeInvocationKind::Alarm, ctx));
      break;
    }
  }
}

// Turns bit i of the pending mask into interrupt cause 9 + i: mask 0b0101 raises causes 9 and 11.
// The mask is cleared first, so bits set while raising are kept for the next call.
void EeScheduler::raiseTimerInterrupts() {
  const uint32_t bits = pendingTimerInterrupts_;
  pendingTimerInterrupts_ = 0;
  for (int i = 0; i < 4; ++i) {
    if ((bits & (1u << i)) != 0) raiseInterrupt(EeInterruptKind::Intc, ee_timing::kIntcTimer0 + i);
  }
}

// Swaps the queue out under the mutex and handles it unlocked, so other threads can go on posting
// meanwhile.
void EeScheduler::takeRequests() {
  std::deque<EeRequest> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(requests_);
  }
  for (const EeRequest& r : taken) {
    handleSchedulerEvent(EeEventPayload{r.kind, static_cast<uint32_t>(r.key), r.token});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t next = nextEventCycle_.load(std::memory_order_relaxed);
  // Worked out afresh under the mutex that postExternalRequest also holds when it sets the flag. A
  // request posted while the others were handled therefore keeps the flag true instead of being
  // overwritten.
  leaveNow_.store((next != 0 && clock_ >= next) || !requests_.empty() || stopRequested(), std::memory_order_relaxed);
}

void EeScheduler::serviceInterrupts() {
  pumpTimedEvents();
  raiseTimerInterrupts();
  if (leaveNow_.load(std::memory_order_relaxed)) takeRequests();
  // Checked last, so that a switch requested while the events, timers and requests above were
  // handled takes effect in this same pass. Afterwards no thread is current.
  if (switchRequested_) {
    if (EeThread* current = currentThread()) requeueThread(*current, !sliceExpired_);
    currentThreadId_ = 0;
    switchRequested_ = false;
  }
}

void EeScheduler::wakeVblankWaiters(uint64_t count) {
  for (int32_t id : threadIds()) {
    EeThread* t = findThread(id);
    if (t == nullptr || !t->isWaiting() || t->waitKind != EeWaitKind::Vsync) continue;
    const auto* w = std::get_if<EeVsyncWait>(&t->waitPayload);
    // The count must exceed the target: a thread waiting with target 5 wakes at count 6.
    if (w == nullptr || w->target >= count) continue;
    // A result of 0 or more was fixed when the wait began. A negative one asks for the parity of
    // this VBLANK: 1 for an even count, 0 for an odd one.
    const int32_t result = w->result >= 0 ? w->result : ((count & 1) == 0 ? 1 : 0);
    wakeThread(*t, result, false);
  }
  publishThreadSnapshot();
}

void EeScheduler::postExternalRequest() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued requests are handled together, so a second one like the last
    // would only wake the waiters the first one already woke.
    const bool same = !requests_.empty() && requests_.back().kind == EeEventKind::WakeExternal &&
                      requests_.back().key == 0 && requests_.back().token == 0;
    if (!same) requests_.push_back(EeRequest{EeEventKind::WakeExternal, 0, 0});
    leaveNow_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_one();
}

// Sleeps until `deadline` or a request or stop; true when one of those ended
// the wait. The caller holds the mutex.
bool EeScheduler::waitHost(std::unique_lock<std::mutex>& lock, int64_t deadline, int64_t* waitedNs) {
  const int64_t start = hostClock_->now();
  const bool ended =
      hostClock_->waitUntil(lock, wake_, deadline, [this] { return requestPending() || stopRequested(); });
  if (waitedNs != nullptr) *waitedNs += hostClock_->now() - start;
  return ended;
}

// Must be called without mutex_, as the wait may be long and would hold up threads that post
// requests or schedule events.
void EeScheduler::waitVif1AndGsIdle() {
  if (!links_.waitVif1AndGsIdle) return;
  const int64_t start = hostClock_->now();
  links_.waitVif1AndGsIdle();
  counters_.vif1WaitNs += hostClock_->now() - start;
}

// Skips idle guest time up to the next timed event or timer event. Returns false when there is
// nothing to skip to, and with pacing off also when the next target has already been reached.
bool EeScheduler::idleSkip() {
  const uint64_t timerCycles = timers_->cyclesToNextEvent();
  if (!switches_.vblankPacing) {
    uint64_t target = nextEventCycle_.load(std::memory_order_relaxed);
    if (timerCycles != EeTimerPort::kNoEvent) {
      const uint64_t timerAt = clock_ + timerCycles;
      if (!(target != 0 && timerAt >= target)) target = timerAt;
    }
    if (target == 0 || clock_ >= target) return false;
    advanceClockTo(target);
    leaveNow_.store(true, std::memory_order_relaxed);
    return true;
  }

  std::unique_lock<std::mutex> lock(mutex_);
  bool have = false;
  int64_t hostDeadline = 0;
  uint64_t cycleDeadline = 0;
  for (const EeTimedEvent& e : events_) {
    // With pacing on the earliest host deadline wins, not the earliest cycle. An event without one
    // has 0 and so comes first, without any wait.
    if (!have || e.hostDeadline < hostDeadline) {
      have = true;
      hostDeadline = e.hostDeadline;
      cycleDeadline = e.cycleDeadline;
    }
  }
  const int64_t now = hostClock_->now();
  if (timerCycles != EeTimerPort::kNoEvent) {
    // Timers have no host deadline, so their distance in cycles is converted: 294,912 cycles are
    // 1,000,000 ns from now.
    const int64_t timerHost = now + ee_timing::cyclesToNanoseconds(timerCycles);
    if (!have || timerHost < hostDeadline) {
      have = true;
      hostDeadline = timerHost;
      cycleDeadline = clock_ + timerCycles;
    }
  }
  if (!have) return false;
  bool ended = false;
  if (now < hostDeadline && !requestPending()) ended = waitHost(lock, hostDeadline, &counters_.paceWaitNs);
  lock.unlock();
  if (!ended) advanceClockTo(cycleDeadline);
  // Makes the next pump compare the VBLANK's host deadline with the host clock, which the cycle
  // test alone would miss for a VBLANK already marked early.
  pacingHit_ = true;
  leaveNow_.store(true, std::memory_order_relaxed);
  return true;
}

// Sleeps until the next event, timer event, request or stop. A request or stop that is already
// pending returns at once with the clock untouched.
void EeScheduler::waitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (requestPending() || stopRequested()) return;
  const uint64_t timerCycles = timers_->cyclesToNextEvent();
  if (events_.empty() && timerCycles == EeTimerPort::kNoEvent) {
    // With no event and no timer to come, only a request or stop can bring work, so there is no
    // cycle to advance to afterwards.
    waitHost(lock, 0, &counters_.idleWaitNs);
    return;
  }

  const EeTimedEvent* first = nullptr;
  for (const EeTimedEvent& e : events_) {
    if (first == nullptr) {
      first = &e;
      continue;
    }
    bool earlier;
    // Paced events are ordered by host time and unpaced ones by guest cycles; the sequence number
    // settles full ties in favour of the event scheduled first.
    if (switches_.vblankPacing) {
      earlier = e.hostDeadline != first->hostDeadline     ? e.hostDeadline < first->hostDeadline
                : e.cycleDeadline != first->cycleDeadline ? e.cycleDeadline < first->cycleDeadline
                                                          : e.sequence < first->sequence;
    } else {
      earlier = e.cycleDeadline != first->cycleDeadline ? e.cycleDeadline < first->cycleDeadline
                                                        : e.sequence < first->sequence;
    }
    if (earlier) first = &e;
  }
  const int64_t now = hostClock_->now();
  int64_t hostDeadline = first != nullptr ? first->hostDeadline : 0;
  uint64_t cycleDeadline = first != nullptr ? first->cycleDeadline : 0;
  if (timerCycles != EeTimerPort::kNoEvent) {
    const int64_t timerHost = now + ee_timing::cyclesToNanoseconds(timerCycles);
    if (first == nullptr || timerHost < hostDeadline) {
      hostDeadline = timerHost;
      cycleDeadline = clock_ + timerCycles;
    }
  }
  // An event without a host deadline is due as soon as its cycles are.
  const bool ended = hostDeadline > now && waitHost(lock, hostDeadline, &counters_.idleWaitNs);
  // Woken early: the guest clock must not jump to an event whose host time has not come.
  if (ended) return;
  lock.unlock();
  advanceClockTo(cycleDeadline);
  leaveNow_.store(true, std::memory_order_relaxed);
}
