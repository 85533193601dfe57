// Publishing the kernel's state for the debugger: built from the live tables
// on the game thread and swapped in under the snapshot mutex.
#include <algorithm>

#include "context_words.h"
#include "ee_scheduler.h"

namespace {

// Puts rows in ascending id order, whatever order the tables iterate in.
template <typename Row>
void sortById(std::vector<Row>& rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
}

}  // namespace

// The registers come from the context that runs next, so with a handler stacked on the thread pc
// and sp are the handler's, while entry, stack and threadGp stay the thread's own.
EeThreadRow EeScheduler::threadRow(const EeThread& t) const {
  const R5900Context& ctx = t.currentContext();
  EeThreadRow row;
  row.id = t.id;
  row.pc = ctx.pc;
  row.ra = gprLow32(ctx, ee_reg::kRa);
  row.sp = gprLow32(ctx, ee_reg::kSp);
  row.gp = gprLow32(ctx, ee_reg::kGp);
  row.entry = t.entry;
  row.stack = t.stack;
  row.stackSize = t.stackSize;
  row.threadGp = t.gp;
  row.initialPriority = t.initialPriority;
  row.priority = t.priority;
  row.state = static_cast<uint8_t>(t.state);
  row.waitKind = static_cast<uint8_t>(t.waitKind);
  // Payload and wait kind must agree before an id is shown; other waits leave waitObject at 0.
  if (const auto* s = std::get_if<EeSemaWait>(&t.waitPayload); s != nullptr && t.waitKind == EeWaitKind::Sema) {
    row.waitObject = s->semaId;
  } else if (const auto* e = std::get_if<EeEventWait>(&t.waitPayload);
             e != nullptr && t.waitKind == EeWaitKind::Event) {
    row.waitObject = e->eventFlagId;
  }
  row.suspendCount = t.suspendCount;
  row.wakeupCount = t.wakeupCount;
  row.invocationDepth = static_cast<uint32_t>(t.invocations.size());
  return row;
}

void EeScheduler::publishThreadSnapshot() {
  EeKernelSnapshot next;
  next.clock = clock_;
  next.sliceEnd = sliceEnd_;
  next.nextEventCycle = nextEventCycle();
  next.currentThreadId = currentThreadId_;
  next.threads.reserve(threads_.size());
  for (const auto& [id, thread] : threads_) {
    // Negative ids are handler threads, which the debugger's list leaves out.
    if (id >= 0) next.threads.push_back(threadRow(*thread));
  }
  sortById(next.threads);
  for (const auto& [id, s] : semaphores_) {
    next.semaphores.push_back(EeSemaRow{id, s.count, s.maxCount, static_cast<uint32_t>(s.waiters.size())});
  }
  sortById(next.semaphores);
  for (const auto& [id, f] : eventFlags_) {
    next.eventFlags.push_back(EeEventFlagRow{id, f.bits, f.initialBits, f.attr, static_cast<uint32_t>(f.waiters.size())});
  }
  sortById(next.eventFlags);

  // The rows are built before the lock, so readers are held up only for the swaps. The lock is
  // declared after next and so released first; the previous rows are then freed outside it.
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  next.generation = ++snapshotGeneration_;
  snapshot_.threads.swap(next.threads);
  snapshot_.semaphores.swap(next.semaphores);
  snapshot_.eventFlags.swap(next.eventFlags);
  snapshot_.generation = next.generation;
  snapshot_.clock = next.clock;
  snapshot_.sliceEnd = next.sliceEnd;
  snapshot_.nextEventCycle = next.nextEventCycle;
  snapshot_.currentThreadId = next.currentThreadId;
}

// Copies everything under the mutex, so a reader gets rows and clock values of a single
// publication.
void EeScheduler::copySnapshot(EeKernelSnapshot& out) const {
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  out = snapshot_;
}
