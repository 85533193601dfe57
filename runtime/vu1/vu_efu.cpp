/*
 * Wraps the inline EFU arithmetic; latency 0 marks an unknown index and leaves result untouched.
 */
#include "vu_efu.h"

#include "vu_efu_impl.h"

int vuEfuLatency(uint32_t index) { return vu_efu::latency(index); }

bool vuEfuOp(uint32_t index, const float fs[4], uint32_t fsf, float& result, int& latency) {
  latency = vu_efu::latency(index);
  if (latency == 0) return false;
  return vu_efu::operate(index, fs, fsf, result);
}
