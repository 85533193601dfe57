#pragma once
// The elementary-function unit of VU1: shared by the interpreter and the
// generated native programs, which must produce the same P bit for bit.

#include <cstdint>

// index is the lower second-table index (0x70 to 0x7E); fs holds the four lanes
// x, y, z, w of the source register and fsf names the lane of the one-operand
// forms. Runs in the caller's rounding mode (round toward zero for VU code).
// Returns false for an index that is no EFU operation.
bool vuEfuOp(uint32_t index, const float fs[4], uint32_t fsf, float& result, int& latency);

// The result latency of an EFU operation, or 0 for an index that is none.
int vuEfuLatency(uint32_t index);
