// The VIF1 worker: the host thread that runs VIF1 command streams (and, by
// MSCAL, VU1) while the game goes on, and the waits by which other threads
// keep away from VIF, GIF and DMA state while a job runs.
//
// A job is handed over (busy, outstanding), then finished by the worker
// (finished, not busy) and finally completed on the game thread, which clears
// outstanding. The completion (the VIF1 channel's D_STAT bit, CHCR, QWC and
// its DMAC interrupt) never runs on the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Vif1Worker {
 public:
  // Reads BMQAC_VIF1_THREAD and BMQAC_VIF1_STATS.
  Vif1Worker();
  // Stops and joins the thread (after the job it may be running).
  ~Vif1Worker();
  Vif1Worker(const Vif1Worker&) = delete;
  Vif1Worker& operator=(const Vif1Worker&) = delete;

  std::mutex mutex;
  std::condition_variable jobReady;  // the worker waits here for work
  std::condition_variable jobDone;   // waiters wait here for the worker to finish
  bool busy = false;                 // under mutex: a job is handed over and not finished
  std::atomic<bool> outstanding{false};      // handed over, completion not run yet
  std::atomic<bool> finished{false};         // finished, completion not taken yet
  std::atomic<bool> completedInline{false};  // completed outside the scheduler, not told yet
  std::atomic<std::thread::id> threadId{};   // the worker thread, once started
  std::function<void()> job;
  std::function<void()> completion;
  std::vector<std::vector<uint8_t>> chunks;  // the job's data, the worker's while busy
  // A byte buffer kept between chain walks and jobs (under mutex): a
  // finished job's first chunk comes back here for the next chain.
  std::vector<uint8_t> spareTransferBuffer;

  // BMQAC_VIF1_THREAD not starting with "0": VIF1 batches may go to the
  // thread. BMQAC_VIF1_STATS present: job and wait statistics.
  bool threadEnabled = true;
  bool statsEnabled = false;

  // The memory whose job and completion are bound (identity only).
  const void* boundOwner = nullptr;

  // Called (outside the lock) after every job, so that the EE scheduler
  // wakes and takes the completion; set under mutex.
  std::function<void()> externalEvent;

  // The GS stage's waits for waitVif1AndGsIdle; empty until the runtime
  // binds its units (empty entries: no GS stage to wait for).
  struct GsStageWaits {
    bool (*onStageThread)() = nullptr;
    void (*waitIdle)() = nullptr;
  } gsStage;

  bool onWorkerThread() const;
  bool isJobPending() const { return outstanding.load(std::memory_order_acquire); }
  bool started() const { return thread_.joinable(); }

  // Binds the job body and the completion (the memory must be idle towards
  // this worker), then starts the thread once.
  void bind(const void* owner, std::function<void()> jobBody, std::function<void()> jobCompletion);
  void start();
  // Unbinds an owner that goes away: waits for its job and drops the bodies.
  void release(const void* owner);

  // Hands a job's data to the worker thread. The previous job must be
  // finished and completed.
  void handOver(std::vector<std::vector<uint8_t>> jobChunks);

  // Blocks until the worker is not busy. Returns at once when no job is
  // outstanding or on the worker itself. Does not run the completion.
  void waitIdle();
  // Blocks until `count` threads at once are blocked in waitIdle, or until
  // the deadline: whether they were. For tests whose job must know that an
  // access is held back by it before it changes what the access reads.
  bool awaitIdleWaiters(int count, std::chrono::steady_clock::time_point deadline);

  // Runs the completion of a job the worker has finished, exactly once.
  void completeFinishedJob();

  // For the scheduler: true when a completion ran now, or ran elsewhere since
  // the last call; the scheduler then delivers the DMA interrupts.
  bool completeJob();

  // waitIdle, then the GS stage's idle wait; nothing on the GS stage thread.
  void waitIdleWithGs();

  // Takes the spare buffer (under mutex), leaving an empty one.
  std::vector<uint8_t> takeSpareBuffer();

 private:
  friend void vif1WorkerLoop(Vif1Worker& worker);
  void loop();
  void noteJob(uint64_t nanoseconds);

  std::thread thread_;
  bool stopping_ = false;  // under mutex
  int idleWaiters_ = 0;    // under mutex: threads blocked in waitIdle
  std::condition_variable waiterArrived_;

  // Statistics (only with statsEnabled).
  std::atomic<uint64_t> statJobs_{0};
  std::atomic<uint64_t> statJobNanos_{0};
  std::atomic<uint64_t> statLongestNanos_{0};
  std::atomic<uint64_t> statWaits_{0};
  std::atomic<uint64_t> statWaitNanos_{0};
  uint64_t lastReportNanos_ = 0;  // the worker's own
};

// The process's one worker.
Vif1Worker& vif1Worker();

// The worker thread's body for a worker.
void vif1WorkerLoop(Vif1Worker& worker);

bool isVif1JobPending();
bool onVif1WorkerThread();
void waitVif1Idle();
void completeFinishedVif1Job();
bool completeVif1Job();
void waitVif1AndGsIdle();
