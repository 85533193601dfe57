// Guest functions written by hand in the shape the generator gives them:
// block counts added on block entry, an entry switch on the pc for every
// resume point, the pc stored before every point where control can leave,
// calls and register jumps through the dispatcher and an immediate return
// whenever it answers false, polls at loop back edges. The unit registers
// its guest-PC table with the runtime from a static registration object, as
// generated code does.
//
// Guest layout (table 0x100000 to 0x100400):
//   0x100000 sumSquares(n): for i = n..1 { sum += square(i); tally(sum & 7) }
//            resumes at 0x100010 (loop head), 0x10001C, 0x100030 (returns)
//   0x100100 square(a0) -> v0
//   0x100140 tally(a0): adds a0 + 1 to the word at gp, one per loop pass
//   0x100200 probeCall: JALR a1, then s7 := 1 at its return address
//   0x100220 probeJal: JAL 0x1003F0 (an empty slot), then s7 := 1
//   0x100240 probeJump: JR a1, then s7 := 1
//   0x100300 ... 0x100390 callees that each leave a call in one way
//   0x100210, 0x100230, 0x100250, 0x100380: where the probes and the
//            fall-through callee end (a function that returns through ra)
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace hand_guest {

inline constexpr uint32_t kTableBase = 0x100000;
inline constexpr uint32_t kTableEnd = 0x100400;

inline constexpr uint32_t kSumSquares = 0x100000;
inline constexpr uint32_t kSumLoopHead = 0x100010;
inline constexpr uint32_t kSumJal = 0x100014;
inline constexpr uint32_t kSumAfterSquare = 0x10001C;
inline constexpr uint32_t kSumJalr = 0x100028;
inline constexpr uint32_t kSumAfterTally = 0x100030;
inline constexpr uint32_t kSquare = 0x100100;
inline constexpr uint32_t kTally = 0x100140;

inline constexpr uint32_t kProbeCall = 0x100200;
inline constexpr uint32_t kProbeCallReturn = 0x100208;
inline constexpr uint32_t kProbeCallEnd = 0x100210;
inline constexpr uint32_t kProbeJal = 0x100220;
inline constexpr uint32_t kProbeJalReturn = 0x100228;
inline constexpr uint32_t kProbeJalEnd = 0x100230;
inline constexpr uint32_t kProbeJump = 0x100240;
inline constexpr uint32_t kProbeJumpEnd = 0x100250;

// Callees; each sets s6 to its marker when it runs.
inline constexpr uint32_t kReturnsThroughRa = 0x100300;    // marker 1
inline constexpr uint32_t kNativeLeavesPc = 0x100310;      // marker 2, v0 := 7, pc untouched
inline constexpr uint32_t kSpinsAtStart = 0x100320;        // marker 3, `b .` polling forever
inline constexpr uint32_t kLeaksStack = 0x100330;          // marker 4, returns with sp 16 lower
inline constexpr uint32_t kStopsRun = 0x100340;            // marker 5, sets the stop flag
inline constexpr uint32_t kReturnsToZero = 0x100350;       // marker 6, returns to 0
inline constexpr uint32_t kReturnsToA2 = 0x100360;         // marker 7, returns to a2
inline constexpr uint32_t kFallsThrough = 0x100370;        // marker 8, ends at 0x100380
inline constexpr uint32_t kFallThroughEnd = 0x100380;
// A second routine whose body came out identical to kReturnsToA2's: the
// table holds the same host function for both.
inline constexpr uint32_t kReturnsToA2Twin = 0x100390;
inline constexpr uint32_t kEmptySlot = 0x1003F0;

// sumSquares' data: the tally word, addressed through gp.
inline constexpr uint32_t kTallyWord = 0x00200000;

// What sumSquares(n) computes and how many guest instructions it executes,
// from a plain model of the same guest code.
struct SumSquaresResult {
  uint32_t sum = 0;
  uint32_t tally = 0;
  uint64_t instructions = 0;
};
SumSquaresResult sumSquaresModel(uint32_t n);

// Whether the registration object's table reached the process's holder.
bool tableRegistered();

}  // namespace hand_guest
