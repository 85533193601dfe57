/*
 * Runs one job at a time on a host thread and lets other threads wait for it. bind stores the
 * bodies and starts the thread; handOver sets busy and wakes loop, which runs the job, publishes
 * finished, clears busy and wakes the waiters. The completion is left to completeFinishedJob or
 * completeJob, whichever takes the finished flag first. A job therefore stays outstanding longer
 * than it is busy: waitIdle ends with busy, while isJobPending holds until the completion has run.
 */
#include "vif1_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

uint64_t nowNanos() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

constexpr uint64_t kReportPeriodNanos = 5'000'000'000ull;

}  // namespace

Vif1Worker::Vif1Worker() {
  if (const char* v = std::getenv("BMQAC_VIF1_THREAD"); v && v[0] == '0') threadEnabled = false;
  statsEnabled = std::getenv("BMQAC_VIF1_STATS") != nullptr;
}

Vif1Worker::~Vif1Worker() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the worker cannot test its condition, miss the change and then sleep
    // through the notify.
    stopping_ = true;
  }
  jobReady.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Vif1Worker::onWorkerThread() const {
  // Before start the stored id is the default one, which no running thread has, so the answer is
  // false for every caller.
  return threadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void Vif1Worker::bind(const void* owner, std::function<void()> jobBody, std::function<void()> jobCompletion) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    boundOwner = owner;
    job = std::move(jobBody);
    completion = std::move(jobCompletion);
  }
  start();
}

void Vif1Worker::start() {
  // Later binds only replace the bodies; the same thread picks them up with its next job.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { vif1WorkerLoop(*this); });
  threadId.store(thread_.get_id(), std::memory_order_release);
  std::fputs("[vif1] worker thread started\n", stderr);
}

void Vif1Worker::release(const void* owner) {
  if (boundOwner != owner) return;
  // The order matters: the worker must be out of the job before its body is dropped, and a
  // finished job still needs the bound completion.
  waitIdle();
  completeFinishedJob();
  std::lock_guard<std::mutex> lock(mutex);
  boundOwner = nullptr;
  job = nullptr;
  completion = nullptr;
}

void Vif1Worker::handOver(std::vector<std::vector<uint8_t>> jobChunks) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    chunks = std::move(jobChunks);
    busy = true;
    outstanding.store(true, std::memory_order_release);
  }
  jobReady.notify_one();
}

void Vif1Worker::waitIdle() {
  // On the worker the wait would never end, because busy is cleared only after the job returns.
  if (!isJobPending() || onWorkerThread()) return;
  const uint64_t start = statsEnabled ? nowNanos() : 0;
  std::unique_lock<std::mutex> lock(mutex);
  if (busy) {
    // The wait gives up the mutex only as it blocks, so awaitIdleWaiters, which reads the count
    // under the mutex, counts threads that are really held back.
    ++idleWaiters_;
    waiterArrived_.notify_all();
    jobDone.wait(lock, [this] { return !busy; });
    --idleWaiters_;
  }
  if (statsEnabled) {
    statWaits_.fetch_add(1, std::memory_order_relaxed);
    statWaitNanos_.fetch_add(nowNanos() - start, std::memory_order_relaxed);
  }
}

bool Vif1Worker::awaitIdleWaiters(int count, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  return waiterArrived_.wait_until(lock, deadline, [&] { return idleWaiters_ >= count; });
}

void Vif1Worker::completeFinishedJob() {
  if (!completion) return;
  // The exchange lets exactly one caller run a finished job's completion.
  if (!finished.exchange(false, std::memory_order_acq_rel)) return;
  completion();
  // Cleared after the completion, so other threads still see the job as pending while it runs.
  outstanding.store(false, std::memory_order_release);
  completedInline.store(true, std::memory_order_release);
}

bool Vif1Worker::completeJob() {
  if (completion && finished.exchange(false, std::memory_order_acq_rel)) {
    completion();
    outstanding.store(false, std::memory_order_release);
    // This call reports the completion itself; a flag left set would make the next call report it
    // again.
    completedInline.store(false, std::memory_order_release);
    return true;
  }
  return completedInline.exchange(false, std::memory_order_acq_rel);
}

void Vif1Worker::waitIdleWithGs() {
  if (gsStage.onStageThread && gsStage.onStageThread()) return;
  waitIdle();
  if (gsStage.waitIdle) gsStage.waitIdle();
}

std::vector<uint8_t> Vif1Worker::takeSpareBuffer() {
  std::vector<uint8_t> buffer;
  std::lock_guard<std::mutex> lock(mutex);
  buffer.swap(spareTransferBuffer);
  return buffer;
}

void vif1WorkerLoop(Vif1Worker& worker) { worker.loop(); }

void Vif1Worker::loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      jobReady.wait(lock, [this] { return busy || stopping_; });
      // busy is tested first, so a job handed over before the stop still runs, and the following
      // pass ends the thread.
      if (!busy) return;  // stopping with nothing to do
    }
    const uint64_t start = statsEnabled ? nowNanos() : 0;
    // A failed job still counts as finished: the guest must see the channel end.
    try {
      if (job) job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[vif1] worker job failed: %s\n", e.what());
    } catch (...) {
      std::fputs("[vif1] worker job failed: unknown exception\n", stderr);
    }
    std::function<void()> signal;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Keeps the larger of the two allocations; the smaller one is freed with the chunks below.
      if (!chunks.empty() && chunks.front().capacity() > spareTransferBuffer.capacity()) {
        spareTransferBuffer.swap(chunks.front());
        spareTransferBuffer.clear();
      }
      chunks.clear();
      // finished is set before busy is cleared, both under the lock, so a thread returning from
      // waitIdle can run the completion at once.
      finished.store(true, std::memory_order_release);
      busy = false;
      signal = externalEvent;
    }
    jobDone.notify_all();
    if (statsEnabled) noteJob(nowNanos() - start);
    if (signal) signal();
  }
}

void Vif1Worker::noteJob(uint64_t nanoseconds) {
  statJobs_.fetch_add(1, std::memory_order_relaxed);
  statJobNanos_.fetch_add(nanoseconds, std::memory_order_relaxed);
  if (nanoseconds > statLongestNanos_.load(std::memory_order_relaxed)) {
    // A separate load and store is enough, since only the worker's loop calls this.
    statLongestNanos_.store(nanoseconds, std::memory_order_relaxed);
  }
  const uint64_t now = nowNanos();
  if (lastReportNanos_ == 0) {
    lastReportNanos_ = now;
    return;
  }
  // Reports come only when a job ends, so the period may exceed five seconds and the busy share
  // uses its real length: 50 jobs of 20 ms in 5 s give avg 20.00 ms and busy 20.0%.
  const uint64_t period = now - lastReportNanos_;
  if (period < kReportPeriodNanos) return;
  const uint64_t jobs = statJobs_.exchange(0);
  const uint64_t total = statJobNanos_.exchange(0);
  const uint64_t longest = statLongestNanos_.exchange(0);
  const uint64_t waits = statWaits_.exchange(0);
  const uint64_t waited = statWaitNanos_.exchange(0);
  std::fprintf(stderr, "[vif1] %llu jobs, avg %.2f ms, max %.2f ms, busy %.1f%%; game-thread waits %llu, %.1f ms\n",
               (unsigned long long)jobs, jobs ? double(total) / double(jobs) / 1e6 : 0.0, double(longest) / 1e6,
               double(total) * 100.0 / double(period), (unsigned long long)waits, double(waited) / 1e6);
  lastReportNanos_ = now;
}

Vif1Worker& vif1Worker() {
  static Vif1Worker worker;
  return worker;
}

bool isVif1JobPending() { return vif1Worker().isJobPending(); }
bool onVif1WorkerThread() { return vif1Worker().onWorkerThread(); }
void waitVif1Idle() { vif1Worker().waitIdle(); }
void completeFinishedVif1Job() { vif1Worker().completeFinishedJob(); }
bool completeVif1Job() { return vif1Worker().completeJob(); }
void waitVif1AndGsIdle() { vif1Worker().waitIdleWithGs(); }
