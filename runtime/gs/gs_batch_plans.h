#pragma once
// The plans of a deferred batch and the rows each primitive can reach, made
// at its drain by the threads that draw it instead of one by one on the
// submitting thread. Every thread of a parallel drain first takes chunks of
// the batch off a shared counter and plans them, then draws; a band that
// reaches a primitive whose chunk it does not know made waits for the chunks
// up to that one.
//
// No thread waits while it holds an unplanned chunk: every chunk is taken
// before its taker draws anything, so each wait ends.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "gs_primitive_plan.h"
#include "gs_primitive_slots.h"

class GsBatchPlans {
 public:
  // A chunk is at most this many primitives; a batch too short to give every
  // thread two such chunks is cut finer (down to single primitives), so that
  // its few plans are made side by side rather than by one thread while the
  // others wait.
  static constexpr uint32_t kMaxChunkShift = 4;

  explicit GsBatchPlans(size_t maxPrimitives);

  // Forgets the plans and readies the set for a batch of count primitives
  // drawn by that many threads. Called before the drain's threads start.
  void reset(size_t count, uint32_t threads);
  // Primitives per chunk of the current batch.
  size_t chunkSize() const { return size_t(1) << chunkShift_; }
  // Plans chunks of the batch until none is left untaken. Any thread of the drain.
  void planChunks(const GsRasterTarget& target, const GsPrimitiveSlots& primitives);
  // Plans every chunk still untaken on the calling thread, for a drain that
  // draws serially (after a parallel drain, none is left).
  void planAll(const GsRasterTarget& target, const GsPrimitiveSlots& primitives) {
    planChunks(target, primitives);
  }
  // After planAll, or after a parallel drain has ended.
  const GsPrimitivePlan& operator[](size_t i) const { return *plan(i); }

  // One thread's view of which chunks are made, as it draws the batch in order.
  class Reader {
   public:
    explicit Reader(const GsBatchPlans& plans) : plans_(plans) {}
    // The plan of primitive i, waiting until the chunks up to its own are made.
    const GsPrimitivePlan& waitFor(size_t i) {
      if ((i >> plans_.chunkShift_) >= known_) waitForChunk(i >> plans_.chunkShift_);
      return *plans_.plan(i);
    }
    // Its row reach, from a packed array: every band scans it whole, and a
    // scan of the plans themselves would miss the cache at each one.
    GsRowReach reachOf(size_t i) {
      if ((i >> plans_.chunkShift_) >= known_) waitForChunk(i >> plans_.chunkShift_);
      return plans_.reach_[i];
    }

   private:
    void waitForChunk(size_t chunk);

    const GsBatchPlans& plans_;
    size_t known_ = 0;  // leading chunks seen made
  };

 private:
  // Room for a plan, written at each drain and at no other time, so a large
  // batch costs its submitting thread no pass over it. Whole lines, as each
  // plan is streamed in (gs_stream_copy.h).
  struct alignas(64) PlanSlot {
    unsigned char bytes[(sizeof(GsPrimitivePlan) + 63) / 64 * 64];
  };
  static_assert(std::is_trivially_destructible_v<GsPrimitivePlan> && std::is_trivially_copyable_v<GsPrimitivePlan>,
                "plans are streamed into place as bytes and dropped without being destroyed");
  static_assert(alignof(GsPrimitivePlan) <= 64);

  const GsPrimitivePlan* plan(size_t i) const {
    return std::launder(reinterpret_cast<const GsPrimitivePlan*>(slots_[i].bytes));
  }
  void planChunk(size_t chunk, const GsRasterTarget& target, const GsPrimitiveSlots& primitives);

  std::unique_ptr<PlanSlot[]> slots_;
  std::unique_ptr<GsRowReach[]> reach_;
  size_t count_ = 0;
  size_t chunks_ = 0;
  uint32_t chunkShift_ = kMaxChunkShift;
  std::unique_ptr<std::atomic<uint32_t>[]> made_;  // per chunk: 1 once planned
  std::atomic<size_t> nextChunk_{0};
};
