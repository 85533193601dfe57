// How the kernel chooses the ids of its records. Each counter answers a free
// id given a test for ids in use, or -1 when none is free.
#pragma once

#include <cstdint>
#include <functional>

using EeIdInUse = std::function<bool(int32_t)>;

// Guest thread ids 2..255: each creation takes the counter as candidate and
// advances it (255 wraps to 2); used candidates are skipped, and after 254
// candidates the creation fails.
class EeThreadIdCounter {
 public:
  static constexpr int32_t kFirst = 2;
  static constexpr int32_t kLast = 255;

  int32_t allocate(const EeIdInUse& inUse);
  int32_t next() const { return next_; }
  void reset() { next_ = kFirst; }

 private:
  int32_t next_ = kFirst;
};

// Semaphore, event flag, alarm and interrupt-handler ids, 1..0x7FFFFFFF: the
// search starts at the counter, skips used ids, wraps from 0x7FFFFFFF to 1
// and fails when it comes back to where it began. The counter then names the
// id after the one taken.
class EeObjectIdCounter {
 public:
  static constexpr int32_t kFirst = 1;
  static constexpr int32_t kLast = 0x7FFFFFFF;

  int32_t allocate(const EeIdInUse& inUse);
  int32_t next() const { return next_; }
  void setNext(int32_t next) { next_ = next; }
  void reset() { next_ = kFirst; }

 private:
  int32_t next_ = kFirst;
};
