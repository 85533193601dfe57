// Semaphores and event flags: creation, deletion, signalling and the waking
// of their FIFO waiters. Waiting itself is the syscalls' (they block the
// running thread with its wait descriptor).
#include <algorithm>
#include <cstring>

#include "ee_guest_blocks.h"
#include "ee_scheduler.h"
#include "ps2_runtime.h"

namespace {

// Sorting makes the result independent of the order in which the table iterates.
template <typename Table>
std::vector<int32_t> sortedIds(const Table& table) {
  std::vector<int32_t> ids;
  ids.reserve(table.size());
  for (const auto& [id, record] : table) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A waiter entry is only trusted while its thread still waits on that
// object; anything else is a stale entry to drop.
bool waitsOnSema(const EeThread* t, int32_t id) {
  if (t == nullptr || !t->isWaiting() || t->waitKind != EeWaitKind::Sema) return false;
  const auto* w = std::get_if<EeSemaWait>(&t->waitPayload);
  return w != nullptr && w->semaId == id;
}

// The result points into the thread's own wait payload, so it must be copied before the thread is
// woken.
const EeEventWait* eventWaitOn(const EeThread* t, int32_t id) {
  if (t == nullptr || !t->isWaiting() || t->waitKind != EeWaitKind::Event) return nullptr;
  const auto* w = std::get_if<EeEventWait>(&t->waitPayload);
  return w != nullptr && w->eventFlagId == id ? w : nullptr;
}

}  // namespace

// The counts are stored as given; CreateSema checks their range beforehand. Returns -1 when no id
// can be allocated.
int32_t EeScheduler::createSema(int32_t initialCount, int32_t maxCount, uint32_t attr, uint32_t option) {
  const int32_t id = semaIds_.allocate([this](int32_t candidate) { return semaphores_.count(candidate) != 0; });
  if (id < 0) return -1;
  EeSemaphore sema;
  sema.id = id;
  sema.count = initialCount;
  sema.maxCount = maxCount;
  sema.initialCount = initialCount;
  sema.attr = attr;
  sema.option = option;
  semaphores_.emplace(id, std::move(sema));
  publishThreadSnapshot();
  return id;
}

bool EeScheduler::deleteSema(int32_t id, bool immediate) {
  auto it = semaphores_.find(id);
  if (it == semaphores_.end()) return false;
  // The queue is taken out before the erase destroys it, and the semaphore is gone before the
  // first waiter wakes, so a lookup of the id already fails by then.
  const std::deque<int32_t> waiters = std::move(it->second.waiters);
  semaphores_.erase(it);
  for (int32_t threadId : waiters) {
    EeThread* t = findThread(threadId);
    // The waiter gets kWaitDeleted as its result in place of the id that WaitSema had set.
    if (waitsOnSema(t, id)) wakeThread(*t, ee_result::kWaitDeleted, immediate);
  }
  publishThreadSnapshot();
  return true;
}

// Hands the signal straight to the first real waiter and leaves the count alone. With count 0 and
// a queue of a stale thread 5 and a waiting thread 7, entry 5 is dropped, 7 wakes and the count
// stays 0.
int32_t EeScheduler::signalSema(int32_t id, bool immediate) {
  EeSemaphore* sema = findSema(id);
  if (sema == nullptr) return ee_result::kUnknownSema;
  while (!sema->waiters.empty()) {
    const int32_t threadId = sema->waiters.front();
    sema->waiters.pop_front();
    EeThread* t = findThread(threadId);
    if (!waitsOnSema(t, id)) continue;
    wakeThread(*t, id, immediate);
    publishThreadSnapshot();
    return id;
  }
  // Reached when no real waiter was left. With maxCount 1 and count 1 the signal is refused and
  // the count stays 1.
  if (sema->count >= sema->maxCount) return ee_result::kSemaOverflow;
  ++sema->count;
  publishThreadSnapshot();
  return id;
}

int32_t EeScheduler::createEventFlag(uint32_t attr, uint32_t option, uint32_t initialBits) {
  const int32_t id =
      eventFlagIds_.allocate([this](int32_t candidate) { return eventFlags_.count(candidate) != 0; });
  if (id < 0) return -1;
  EeEventFlag flag;
  flag.id = id;
  flag.attr = attr;
  flag.option = option;
  // Kept apart from bits, which later calls change, so that ReferEventFlagStatus can still report
  // it.
  flag.initialBits = initialBits;
  flag.bits = initialBits;
  eventFlags_.emplace(id, std::move(flag));
  publishThreadSnapshot();
  return id;
}

bool EeScheduler::deleteEventFlag(int32_t id, bool immediate) {
  auto it = eventFlags_.find(id);
  if (it == eventFlags_.end()) return false;
  // Same order as in deleteSema: take the queue, erase the flag, then wake.
  const std::deque<int32_t> waiters = std::move(it->second.waiters);
  eventFlags_.erase(it);
  for (int32_t threadId : waiters) {
    EeThread* t = findThread(threadId);
    if (eventWaitOn(t, id) != nullptr) wakeThread(*t, ee_result::kWaitDeleted, immediate);
  }
  publishThreadSnapshot();
  return true;
}

// Walks the waiters in FIFO order and wakes each one whose condition holds. Bits that one waiter's
// mode clears are gone for those behind it, so the order can decide who wakes. Waiters not yet
// satisfied keep their place.
bool EeScheduler::setEventFlag(int32_t id, uint32_t bits, bool immediate) {
  EeEventFlag* flag = findEventFlag(id);
  if (flag == nullptr) return false;
  flag->bits |= bits;
  for (auto it = flag->waiters.begin(); it != flag->waiters.end();) {
    EeThread* t = findThread(*it);
    const EeEventWait* w = eventWaitOn(t, id);
    if (w == nullptr) {
      it = flag->waiters.erase(it);
      continue;
    }
    if (!eventFlagConditionMet(flag->bits, w->bits, w->mode)) {
      ++it;
      continue;
    }
    const EeEventWait wait = *w;  // waking clears the descriptor
    // Written before the next line changes the bits, so the guest sees the value that met its
    // condition.
    writeEventFlagResult(wait.resultAddress, flag->bits);
    flag->bits = eventFlagBitsAfterWait(flag->bits, wait.bits, wait.mode);
    // The entry leaves the queue before its thread wakes, so a woken thread is not still listed as
    // a waiter.
    it = flag->waiters.erase(it);
    wakeThread(*t, 0, immediate);
  }
  publishThreadSnapshot();
  return true;
}

void EeScheduler::writeEventFlagResult(uint32_t address, uint32_t bits) {
  // Address 0 means the caller wants no result. An address that does not resolve is skipped
  // without an error, which is why checkEventWait tests it beforehand.
  if (address == 0) return;
  if (uint8_t* p = resolveKernelBlock(rdram_, runtime_.memory().scratchpad(), address, 4)) std::memcpy(p, &bits, 4);
}

std::vector<int32_t> EeScheduler::semaphoreIds() const { return sortedIds(semaphores_); }
std::vector<int32_t> EeScheduler::eventFlagIds() const { return sortedIds(eventFlags_); }
