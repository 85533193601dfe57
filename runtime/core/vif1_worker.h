// The VIF1 worker's job state, and the waits by which other threads keep away
// from VIF, GIF and DMA state while a job runs.
//
// A job is handed over (busy, outstanding), then finished by the worker
// (finished, not busy) and finally completed on the game thread, which clears
// outstanding. The worker's thread, its loop and the hand-off are built on
// this state; the register paths and the GIF submission only wait on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Vif1Worker {
 public:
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

  bool onWorkerThread() const;
  bool isJobPending() const { return outstanding.load(std::memory_order_acquire); }

  // Blocks until the worker is not busy. Returns at once when no job is
  // outstanding or on the worker itself. Does not run the completion.
  void waitIdle();

  // Runs the completion of a job the worker has finished, exactly once.
  void completeFinishedJob();
};

// The process's one worker.
Vif1Worker& vif1Worker();

bool isVif1JobPending();
bool onVif1WorkerThread();
void waitVif1Idle();
void completeFinishedVif1Job();
