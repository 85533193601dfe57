#pragma once
// The primitives of a deferred batch, in submission order: whole copies in
// room reserved once, one slot of whole cache lines each.
//
// The submitting thread holds the backend mutex for each primitive, and the
// mutex's release waits for every store before it. Stored one by one into the
// slots, which the raster threads read while planning the previous batch,
// each copy would first take its lines back from their caches while the
// submitter waits. So copies gather in a small staging area that stays in the
// submitter's cache, and every few primitives the staged copies are streamed
// to their slots together (streaming stores write whole lines without reading
// them, and leave the submitter's own cache to the drawing).
//
// publish moves the last staged copies out and fences the stores: call it
// before any read of the batch, and before handing it to other threads.

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "gs_records.h"

class GsPrimitiveSlots {
 public:
  explicit GsPrimitiveSlots(size_t capacity);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Appends a copy; the caller keeps the size below the capacity.
  void push_back(const GsPrimitive& primitive);
  // Drops every copy.
  void clear() { size_ = published_ = 0; }
  // Makes every copy appended so far readable, on this thread and on threads
  // it then hands the batch to.
  void publish();

  const GsPrimitive& operator[](size_t i) const {
    assert(i < published_);
    return *std::launder(reinterpret_cast<const GsPrimitive*>(slots_[i].bytes));
  }

 private:
  static constexpr size_t kStaged = 16;
  struct alignas(64) Slot {
    unsigned char bytes[(sizeof(GsPrimitive) + 63) / 64 * 64];
  };
  static_assert(std::is_trivially_copyable_v<GsPrimitive> && std::is_trivially_destructible_v<GsPrimitive>,
                "slots are written as bytes and dropped without being destroyed");

  // Streams staged copies first .. size_ - 1 to their slots.
  void streamStaged(size_t first);

  std::unique_ptr<Slot[]> slots_;
  Slot staged_[kStaged] = {};
  size_t size_ = 0;
  size_t published_ = 0;  // the copies already in their slots
};
