/*
 * Collects primitive copies in a ring of staged slots, streams each full group to its final place,
 * and lets publish send the remainder and fence it.
 */
#include "gs_primitive_slots.h"

#include <immintrin.h>

#include <cstring>

#include "gs_stream_copy.h"

GsPrimitiveSlots::GsPrimitiveSlots(size_t capacity) : slots_(new Slot[capacity]) {}

void GsPrimitiveSlots::push_back(const GsPrimitive& primitive) {
  // In vector moves rather than a string copy: the loads of a primitive that
  // is not in cache then overlap.
  const unsigned char* from = reinterpret_cast<const unsigned char*>(&primitive);
  unsigned char* to = staged_[size_ % kStaged].bytes;
  constexpr size_t kWhole = sizeof(GsPrimitive) / 16 * 16;
  for (size_t offset = 0; offset < kWhole; offset += 16)
    _mm_store_si128(reinterpret_cast<__m128i*>(to + offset),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset)));
  std::memcpy(to + kWhole, from + kWhole, sizeof(GsPrimitive) - kWhole);
  // The 16th copy streams slots 0 to 15.
  if (++size_ % kStaged == 0) streamStaged(size_ - kStaged);
}

void GsPrimitiveSlots::streamStaged(size_t first) {
  for (size_t i = first; i < size_; ++i) streamCopy(slots_[i].bytes, staged_[i % kStaged].bytes, sizeof(Slot));
  published_ = size_;
}

void GsPrimitiveSlots::publish() {
  // After publishing 20 copies, the group finished at 32 streams slots 16 to 31 again, harmlessly,
  // as staging still holds them.
  if (published_ < size_) streamStaged(published_);
  _mm_sfence();
}
