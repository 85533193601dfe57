#pragma once
// The raster worker threads of one software rasterizer. A parallel drain hands
// every thread the same rows; band index k draws the 16-row bands k, k + n,
// k + 2n, ... (n threads, the drain's own thread being index 0), so each row
// belongs to exactly one thread and every thread draws the whole batch in
// submission order.
//
// Workers are started once and wait between drains; a drain costs one wake-up
// per worker and two hand-overs of the pool mutex. Every worker computes under
// the floating-point control word of the thread that started the drain.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct GsBandJob {
  int32_t rowLo = 0;
  int32_t rowHi = -1;
  uint32_t bandCount = 1;  // threads taking part, the drain's own included
};

class GsRasterPool {
 public:
  using BandFunction = std::function<void(uint32_t bandIndex, const GsBandJob& job)>;

  explicit GsRasterPool(BandFunction runBand);
  // Stops and joins every worker.
  ~GsRasterPool();
  GsRasterPool(const GsRasterPool&) = delete;
  GsRasterPool& operator=(const GsRasterPool&) = delete;

  // Starts workers with band indices 1 .. threadCount - 1; called once, before
  // the first run. A thread that cannot be started throws std::system_error;
  // the workers started before it stay.
  void start(uint32_t threadCount);
  // Threads that a run uses: the workers and the caller.
  uint32_t bandCount() const { return uint32_t(workers_.size()) + 1; }

  // Runs band index 0 on the calling thread and the others on the workers;
  // returns when every band is drawn. Not to be called from two threads at once.
  void run(int32_t rowLo, int32_t rowHi);

 private:
  void rasterWorkerLoop(uint32_t bandIndex);

  BandFunction runBand_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable workDone_;
  // Guarded by mutex_.
  uint64_t generation_ = 0;
  int32_t pending_ = 0;
  GsBandJob job_;
  uint32_t floatControl_ = 0;
  bool stop_ = false;
};
