// The FPU and VU0 state of the reference interpreter: raw 32-bit words
// throughout, so that exponent-255 patterns are never read as host floats
// outside the arithmetic helpers.
#pragma once

#include <cstdint>

namespace eeref {

struct RefFpuState {
  uint32_t fpr[32] = {};
  uint32_t acc = 0;
  uint32_t fcr31 = 0;
};

struct RefVu0State {
  // Lanes x, y, z, w; VF0 holds (0, 0, 0, 1.0) and is never written.
  uint32_t vf[32][4] = {{0, 0, 0, 0x3F800000u}};
  uint32_t acc[4] = {};
  uint32_t q = 0x3F800000u;  // 1.0
  uint32_t vpuStat = 0;
  uint32_t fbrst = 0;
};

}  // namespace eeref
