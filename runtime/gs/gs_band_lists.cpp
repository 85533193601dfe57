/*
 * Sets up one thread's lists for a new job, with a table telling add which owned band comes first
 * from any band.
 */
#include "gs_band_lists.h"

void GsBandLists::start(const GsBandJob& job, uint32_t bandIndex) {
  rowLo_ = job.rowLo;
  rowHi_ = job.rowHi;
  index_ = bandIndex;
  step_ = job.bandCount > 0 ? job.bandCount : 1;
  const size_t jobBands = rowHi_ >= rowLo_ ? size_t((rowHi_ - rowLo_) >> 4) + 1 : 0;
  bands_ = jobBands > index_ ? (jobBands - index_ + step_ - 1) / step_ : 0;
  firstOwned_.resize(jobBands);
  // Index 1 of 3: band 2 gives 2 + 2 = 4.
  for (size_t g = 0; g < jobBands; ++g) firstOwned_[g] = g <= index_ ? index_ : g + (step_ - (g - index_) % step_) % step_;
  if (lists_.size() < bands_) lists_.resize(bands_);
  for (size_t j = 0; j < bands_; ++j) lists_[j].clear();
}
