#include "gs_raster_pool.h"

#include <utility>

#include "gs_float_control.h"

GsRasterPool::GsRasterPool(BandFunction runBand) : runBand_(std::move(runBand)) {}

GsRasterPool::~GsRasterPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  workReady_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void GsRasterPool::start(uint32_t threadCount) {
  workers_.reserve(threadCount > 0 ? threadCount - 1 : 0);
  for (uint32_t k = uint32_t(workers_.size()) + 1; k < threadCount; ++k)
    workers_.emplace_back([this, k] { rasterWorkerLoop(k); });
}

void GsRasterPool::run(int32_t rowLo, int32_t rowHi) {
  GsBandJob job{rowLo, rowHi, bandCount()};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    pending_ = int32_t(workers_.size());
    ++generation_;
    floatControl_ = readFloatControl();
  }
  workReady_.notify_all();
  // The workers read the caller's batch until they report back, so the caller
  // waits for them even if its own band fails.
  struct WaitForWorkers {
    GsRasterPool& pool;
    ~WaitForWorkers() {
      std::unique_lock<std::mutex> lock(pool.mutex_);
      pool.workDone_.wait(lock, [this] { return pool.pending_ == 0; });
    }
  } waitForWorkers{*this};
  runBand_(0, job);
}

void GsRasterPool::rasterWorkerLoop(uint32_t bandIndex) {
  // Workers are all started before the first run, which a worker may see
  // only after it has begun: its first generation is the one after 0.
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t seen = 0;
  for (;;) {
    workReady_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    const GsBandJob job = job_;
    const uint32_t floatControl = floatControl_;
    lock.unlock();
    loadFloatControl(floatControl);
    runBand_(bandIndex, job);
    lock.lock();
    if (--pending_ == 0) workDone_.notify_one();
  }
}
