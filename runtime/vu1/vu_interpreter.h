#pragma once
// The cycle-level VU interpreter: runs instruction pairs from TPC through the
// timing model until the program stops or its cycle budget is spent.

#include <cstdint>
#include <vector>

#include "native_vu1_support.h"

class VuUnit;
struct VuHostLink;

// Returns the cycle counter, also stored in the cycle field of the state.
uint64_t vuInterpreterRun(VuUnit& unit, const uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize,
                          const VuHostLink* link, uint64_t cycleBudget);

// Fills the unit's decode cache for min(codeSize / 8, 2048) pairs.
void vuDecodeImage(VuUnit& unit, const uint8_t* code, uint32_t codeSize, const void* memory, uint64_t codeVersion);

// Reports an illegal instruction (or, with a negative code in place of the
// word, a full pipeline table) and halts the unit.
void vuReportIllegal(VuUnit& unit, bool upperHalf, uint32_t word);

// XGKICK: starts the instruction-rate transfer of the packet chain at a
// quadword index of data memory; vu1InterpKick advances it by one cycle.
void vuStartKick(VuUnit& unit, uint32_t qwordAddress);
void vu1InterpKick(VuUnit& unit);

// Bytes of data that follow a GIF tag, from its low 64 bits.
uint32_t gifTagDataBytes(uint64_t tagLow);

// What the native check mode watches of an interpreter run on this thread:
// when set, every finished XGKICK packet is appended to `packets` (and still
// sent) and every queued register write to `writes`.
struct VuInterpreterObserver {
  std::vector<uint8_t>* packets = nullptr;
  std::vector<Vu1TraceRecord>* writes = nullptr;
};
extern thread_local VuInterpreterObserver vuInterpreterObserver;
