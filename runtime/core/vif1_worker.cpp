#include "vif1_worker.h"

bool Vif1Worker::onWorkerThread() const {
  return threadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void Vif1Worker::waitIdle() {
  if (!isJobPending() || onWorkerThread()) return;
  std::unique_lock<std::mutex> lock(mutex);
  jobDone.wait(lock, [this] { return !busy; });
}

void Vif1Worker::completeFinishedJob() {
  if (!completion) return;
  // The exchange lets exactly one caller run a finished job's completion.
  if (!finished.exchange(false, std::memory_order_acq_rel)) return;
  completion();
  outstanding.store(false, std::memory_order_release);
  completedInline.store(true, std::memory_order_release);
}

Vif1Worker& vif1Worker() {
  static Vif1Worker worker;
  return worker;
}

bool isVif1JobPending() { return vif1Worker().isJobPending(); }
bool onVif1WorkerThread() { return vif1Worker().onWorkerThread(); }
void waitVif1Idle() { vif1Worker().waitIdle(); }
void completeFinishedVif1Job() { vif1Worker().completeFinishedJob(); }
