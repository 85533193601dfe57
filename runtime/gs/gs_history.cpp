/*
 * Keeps the latest GS events in a fixed ring, where the write index and the count together locate
 * the oldest entry.
 */
#include "gs_history.h"

void GsHistoryRing::record(GsHistoryEntry entry, uint64_t tick) {
  if (paused_) return;
  if (lastTick_ == kNoTick) {
    lastTick_ = tick;
  } else if (tick != lastTick_) {
    ++frame_;
    lastTick_ = tick;
  }
  entry.sequence = nextSequence_++;
  entry.tick = tick;
  entry.frame = frame_;
  entries_[writeIndex_] = entry;
  writeIndex_ = (writeIndex_ + 1) % kCapacity;
  if (count_ < kCapacity) ++count_;
}

std::vector<GsHistoryEntry> GsHistoryRing::copy() const {
  std::vector<GsHistoryEntry> out;
  out.reserve(count_);
  // With 3 entries and writeIndex_ 3 the start is 512 % 512 = 0; a full ring starts at
  // writeIndex_.
  for (uint32_t i = 0; i < count_; ++i) out.push_back(entries_[(writeIndex_ + kCapacity - count_ + i) % kCapacity]);
  return out;
}

void GsHistoryRing::clear() {
  writeIndex_ = 0;
  count_ = 0;
  nextSequence_ = 1;
  frame_ = 0;
  lastTick_ = kNoTick;
}
