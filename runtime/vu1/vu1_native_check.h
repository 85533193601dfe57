#pragma once
// The native-versus-interpreter check (KILN_VU1_NATIVE_CHECK): every native
// run first runs on copies of the register file and data memory, with its
// packets collected instead of sent and its register writes traced; then the
// interpreter runs the same start on the real state, sending its packets as
// usual. For a program that ended, the two outcomes are compared (registers,
// Q and I, MAC, clip, TPC, data memory, the kicked bytes; status, P, R and
// the run fields are not): the first 40 mismatches of a process print
// "[vu1native] mismatch ...", and the first 6 per entry path add the trace of
// register writes around the first difference.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "native_vu1_program.h"
#include "native_vu1_support.h"
#include "vu1_native_run.h"

class VuUnit;
class VuRunStatistics;

// The difference text of two outcomes; empty when they agree.
std::string vu1DescribeDifferences(const Vu1State& native, const Vu1State& interp, const uint8_t* nativeData,
                                   const uint8_t* interpData, uint32_t dataSize,
                                   const std::vector<uint8_t>& nativePackets,
                                   const std::vector<uint8_t>& interpPackets);

// Counts one comparison in `stats` and, when the outcomes differ, one
// mismatch (printing the first 40). True when they differ.
bool vu1CompareStates(VuRunStatistics& stats, const Vu1State& native, const Vu1State& interp,
                      const uint8_t* nativeData, const uint8_t* interpData, uint32_t dataSize,
                      const std::vector<uint8_t>& nativePackets, const std::vector<uint8_t>& interpPackets,
                      uint32_t startPc);

// The trace report's lines for two write lists.
std::string vu1TraceReport(const std::vector<Vu1TraceRecord>& native, const std::vector<Vu1TraceRecord>& interp);

// The check-mode path of vu1RunNative once a program was found.
bool vu1RunNativeChecked(VuUnit& unit, NativeVu1Program program, uint8_t* data, uint32_t dataSize,
                         Vu1EntryPath path, Vu1InterpreterContinuation& continuation);
