#pragma once
// The SSE control and status word (MXCSR) of the calling thread: rounding
// mode, flush-to-zero and denormals-are-zero. Drawing that moves to another
// thread takes the word of the thread that handed it over, so it computes
// exactly as that thread would.

#include <cstdint>
#include <xmmintrin.h>

// Only the control bits travel; the sticky exception flags stay with each thread.
constexpr uint32_t kGsFloatControlMask = 0xFFC0u;

inline uint32_t readFloatControl() { return _mm_getcsr(); }

inline void loadFloatControl(uint32_t word) {
  _mm_setcsr((_mm_getcsr() & ~kGsFloatControlMask) | (word & kGsFloatControlMask));
}
