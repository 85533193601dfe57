// The VU1 replay self-check (BMQAC_VU1REPLAY=capture file): every run of a
// capture (vu1_capture.h) is replayed twice, through today's native program
// for its code image and through the interpreter, and both must give what
// was recorded: the register file, data memory and, for the native program,
// the GIF packets it kicked. A run recorded as bailed is only counted; a
// code image without a native program fails the check.
//
// Runs on the main thread before any emulation thread exists. The packet
// sizes a record declares are bounded by the bytes left in the file before
// anything is allocated or read.
//
//   const int exitCode = runVu1Replay(path, runtime);  // 0 or 2
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vu1_state.h"

class PS2Runtime;

inline constexpr uint32_t kVu1ReplayStateSize = sizeof(Vu1State);
inline constexpr uint64_t kVu1ReplayCycleBudget = 0x1000000;

// Length in quadwords of the GIF packet chain an XGKICK at `startQword`
// sends from VU1 data memory (1024 quadwords, addresses wrapping).
uint32_t gifPacketLength(const uint8_t* data, uint32_t startQword);

// What differs between a replayed and a recorded register file, as the
// replay prints it (empty when nothing does).
std::string diffVu1State(const Vu1State& replayed, const Vu1State& recorded);

// Replays the file, printing to `out`; 0 when every run agreed, 2 otherwise.
int runVu1Replay(const char* capturePath, std::FILE* out);
// The same, printing to the standard error stream.
int runVu1Replay(const char* capturePath, PS2Runtime& runtime);
