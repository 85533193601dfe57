/*
 * Searches for the next free id from a counter, asking the caller's test about each candidate.
 */
#include "ee_kernel_ids.h"

namespace {

int32_t afterThreadId(int32_t id) { return id >= EeThreadIdCounter::kLast ? EeThreadIdCounter::kFirst : id + 1; }
int32_t afterObjectId(int32_t id) { return id >= EeObjectIdCounter::kLast ? EeObjectIdCounter::kFirst : id + 1; }

}  // namespace

int32_t EeThreadIdCounter::allocate(const EeIdInUse& inUse) {
  constexpr int kCandidates = kLast - kFirst + 1;
  for (int tried = 0; tried < kCandidates; ++tried) {
    const int32_t candidate = next_;
    // Used candidates advance the counter too; a failed search has stepped through all 254 ids and
    // leaves it where it began.
    next_ = afterThreadId(next_);
    if (!inUse(candidate)) return candidate;
  }
  return -1;
}

int32_t EeObjectIdCounter::allocate(const EeIdInUse& inUse) {
  const int32_t start = next_ < kFirst ? kFirst : next_;
  int32_t candidate = start;
  do {
    if (!inUse(candidate)) {
      // With 5 in use and the counter at 5, this returns 6 and leaves 7.
      next_ = afterObjectId(candidate);
      return candidate;
    }
    candidate = afterObjectId(candidate);
  } while (candidate != start);
  return -1;
}
