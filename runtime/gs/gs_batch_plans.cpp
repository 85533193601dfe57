#include "gs_batch_plans.h"

#include <algorithm>

GsBatchPlans::GsBatchPlans(size_t maxPrimitives)
    : made_(std::make_unique<std::atomic<uint32_t>[]>(maxPrimitives / kChunk + 1)) {
  plans_.reserve(maxPrimitives);
  reach_.reserve(maxPrimitives);
}

void GsBatchPlans::reset(size_t count) {
  plans_.clear();
  plans_.resize(count);
  reach_.resize(count);
  chunks_ = (count + kChunk - 1) / kChunk;
  for (size_t c = 0; c < chunks_; ++c) made_[c].store(0, std::memory_order_relaxed);
  nextChunk_.store(0, std::memory_order_relaxed);
}

void GsBatchPlans::planChunk(size_t chunk, const GsRasterTarget& target, const std::vector<GsPrimitive>& primitives) {
  const size_t end = std::min(plans_.size(), (chunk + 1) * kChunk);
  for (size_t i = chunk * kChunk; i < end; ++i) plan(i, target, primitives[i]);
  made_[chunk].store(1, std::memory_order_release);
  made_[chunk].notify_all();
}

void GsBatchPlans::planChunks(const GsRasterTarget& target, const std::vector<GsPrimitive>& primitives) {
  for (;;) {
    const size_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= chunks_) return;
    planChunk(chunk, target, primitives);
  }
}

void GsBatchPlans::planAll(const GsRasterTarget& target, const std::vector<GsPrimitive>& primitives) {
  for (size_t i = 0; i < plans_.size(); ++i) plan(i, target, primitives[i]);
}

void GsBatchPlans::plan(size_t i, const GsRasterTarget& target, const GsPrimitive& primitive) {
  if (plans_[i]) return;
  reach_[i] = plans_[i].emplace(target, primitive).reach;
}

void GsBatchPlans::Reader::waitForChunk(size_t chunk) {
  for (; known_ <= chunk; ++known_) {
    std::atomic<uint32_t>& made = plans_.made_[known_];
    while (made.load(std::memory_order_acquire) == 0) made.wait(0, std::memory_order_acquire);
  }
}
