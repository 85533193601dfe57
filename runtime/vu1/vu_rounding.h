#pragma once
// VU arithmetic truncates: the interpreter switches the thread to round toward
// zero for a run and puts the previous mode back afterwards.

#include <cfenv>

class ScopedRoundTowardZero {
 public:
  ScopedRoundTowardZero() : saved_(std::fegetround()) { std::fesetround(FE_TOWARDZERO); }
  ~ScopedRoundTowardZero() {
    // A mode that could not be read is not restored.
    if (saved_ >= 0) std::fesetround(saved_);
  }
  ScopedRoundTowardZero(const ScopedRoundTowardZero&) = delete;
  ScopedRoundTowardZero& operator=(const ScopedRoundTowardZero&) = delete;

 private:
  int saved_;
};
