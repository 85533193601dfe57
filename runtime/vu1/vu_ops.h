#pragma once
// What each VU instruction computes. Results of upper instructions are written
// straight into the register file; the interpreter loop turns them into
// delayed writes afterwards.

#include <cstdint>

class VuUnit;

void vuUpperOp(VuUnit& unit, uint32_t upperWord);
void vuLowerOpFallback(VuUnit& unit, uint32_t lowerWord, uint8_t* data, uint32_t dataSize);

// Classifies each masked lane by its exact value (computed in double on the
// clamped operands), fixes the lane, queues MAC and status and writes the lanes.
// extraSticky reaches only the sticky status bits.
void vuWriteUpperResult(VuUnit& unit, uint32_t reg, const float lanes[4], const double exact[4], uint8_t mask,
                        uint8_t extraSticky);
void vuWriteAccResult(VuUnit& unit, const float lanes[4], const double exact[4], uint8_t mask, uint8_t extraSticky);
// Writes lanes without touching the flags.
void vuMaskedCopy(VuUnit& unit, uint32_t reg, const uint32_t lanes[4], uint8_t mask);

// The flag nibble of one exact result (Z = 1, S = 2, U = 4, O = 8) and the lane
// value it leaves.
uint8_t vuClassifyResult(double exact, float single, float& fixed);
