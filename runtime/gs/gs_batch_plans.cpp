#include "gs_batch_plans.h"

#include <immintrin.h>

#include <algorithm>

#include "gs_stream_copy.h"

namespace {
constexpr int kSpins = 4096;
}  // namespace

GsBatchPlans::GsBatchPlans(size_t maxPrimitives)
    : slots_(new PlanSlot[maxPrimitives]),
      reach_(std::make_unique<GsRowReach[]>(maxPrimitives)),
      made_(std::make_unique<std::atomic<uint32_t>[]>(maxPrimitives + 1)) {}

void GsBatchPlans::reset(size_t count, uint32_t threads) {
  const size_t perThread = count / (2 * size_t(std::max<uint32_t>(threads, 1)));
  chunkShift_ = 0;
  while (chunkShift_ < kMaxChunkShift && (size_t(2) << chunkShift_) <= perThread) ++chunkShift_;
  count_ = count;
  chunks_ = (count + chunkSize() - 1) >> chunkShift_;
  for (size_t c = 0; c < chunks_; ++c) made_[c].store(0, std::memory_order_relaxed);
  nextChunk_.store(0, std::memory_order_relaxed);
}

void GsBatchPlans::planChunk(size_t chunk, const GsRasterTarget& target, const GsPrimitiveSlots& primitives) {
  const size_t end = std::min(count_, (chunk + 1) << chunkShift_);
  for (size_t i = chunk << chunkShift_; i < end; ++i) {
    // Made where it stays in this thread's cache, then streamed to its slot:
    // the slot's lines were last read by the threads that drew the previous
    // batch, and stores into them would wait for each line to come back.
    const GsPrimitivePlan plan(target, primitives[i]);
    reach_[i] = plan.reach;
    streamCopy(slots_[i].bytes, &plan, sizeof plan);
  }
  // The streamed plans are visible before the chunk is marked made.
  _mm_sfence();
  made_[chunk].store(1, std::memory_order_release);
  made_[chunk].notify_all();
}

void GsBatchPlans::planChunks(const GsRasterTarget& target, const GsPrimitiveSlots& primitives) {
  for (;;) {
    const size_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= chunks_) return;
    planChunk(chunk, target, primitives);
  }
}

void GsBatchPlans::Reader::waitForChunk(size_t chunk) {
  for (; known_ <= chunk; ++known_) {
    std::atomic<uint32_t>& made = plans_.made_[known_];
    // A chunk takes microseconds to plan, a sleep and a wake-up on a busy
    // machine far longer: spin a little before sleeping.
    for (int spin = 0; spin < kSpins && made.load(std::memory_order_acquire) == 0; ++spin) __builtin_ia32_pause();
    while (made.load(std::memory_order_acquire) == 0) made.wait(0, std::memory_order_acquire);
  }
}
