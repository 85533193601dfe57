#pragma once
// The primitives of a batch that each band of one band index can reach, in
// submission order: a raster thread reads the batch's row reaches once and
// then draws band by band from short lists, instead of scanning the whole
// batch for each of its bands.
//
// Band index k of n owns the 16-row bands k, k + n, k + 2n, ... counted from
// the job's low row (band j of the index is the job's band k + j * n). A
// primitive joins the list of every owned band its reach meets; one whose
// reach misses the job's rows, or is empty, joins none (it would draw
// nothing there). One instance per thread, reused from drain to drain.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gs_deferred_batch.h"
#include "gs_raster_pool.h"

class GsBandLists {
 public:
  // Starts the lists of band index k for the job, all empty.
  void start(const GsBandJob& job, uint32_t bandIndex);
  // Appends primitive i, of the given reach, to the lists of the owned bands it meets.
  void add(uint32_t i, GsRowReach reach) {
    const int64_t lo = reach.lo < rowLo_ ? rowLo_ : reach.lo;
    const int64_t hi = reach.hi > rowHi_ ? rowHi_ : reach.hi;
    if (lo > hi) return;
    const size_t last = size_t((hi - rowLo_) >> 4);
    for (size_t g = firstOwned_[size_t((lo - rowLo_) >> 4)]; g <= last; g += step_) lists_[g / step_].push_back(i);
  }

  // Owned bands, and the rows and primitives of owned band j.
  size_t bands() const { return bands_; }
  int32_t bandLow(size_t j) const { return int32_t(rowLo_ + 16 * int64_t(j * step_ + index_)); }
  int32_t bandHigh(size_t j) const {
    const int64_t high = int64_t(bandLow(j)) + 15;
    return int32_t(high < rowHi_ ? high : rowHi_);
  }
  std::span<const uint32_t> band(size_t j) const { return lists_[j]; }

 private:
  int64_t rowLo_ = 0, rowHi_ = -1;
  size_t index_ = 0, step_ = 1, bands_ = 0;
  // For each band of the job, the first band at or after it that this index owns.
  std::vector<size_t> firstOwned_;
  std::vector<std::vector<uint32_t>> lists_;
};
