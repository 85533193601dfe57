#pragma once
// What generated native VU1 programs share with the runtime: the flag and
// EFU queues of a run, the small functions a program may call out of line,
// the thread's handover block and the write-trace hook of the check mode.
//
// A native program keeps the interpreter's timing model in its own frame:
// every result is written at once and stamped with the cycle it becomes
// readable, MAC, status and clip updates wait in a FlagQueue until an
// instruction reads them or the run exits, Q and P wait with their ready
// cycles. When a program stops early (result 2) it leaves what is still in
// flight in the handover block of its thread, and the run entry hands it to
// the interpreter, which continues as if it had run the program itself.

#include <atomic>
#include <cstdint>

#include "vu1_state.h"

// Kinds of FlagQueue entries and what their value holds.
enum NativeVu1FlagKind : uint8_t {
  kNativeFlagMacStatus = 0,  // MAC in bits 0-15, status nibble in 16-19, extra sticky in 20-23
  kNativeFlagClip = 1,       // the clip flags
  kNativeFlagMacOnly = 2,    // MAC as above; the status update was cancelled by FSSET in the same pair
  kNativeFlagSticky = 3,     // FSSET: the sticky bits (value AND 0xFC0)
};

// Flag updates in issue order; head and tail count up and are used modulo 16.
struct FlagQueue {
  static constexpr uint32_t kSize = 16;
  uint64_t ready[kSize];
  uint32_t value[kSize];
  uint8_t kind[kSize];
  uint32_t head;
  uint32_t tail;
};

// P results of the EFU in issue order (at most two are pending).
struct EfuQueue {
  uint64_t ready[2];
  float value[2];
  uint32_t count;
};

// Applies one flag update as the interpreter's flag record does.
inline void nativeVu1ApplyFlag(uint32_t& mac, uint32_t& clip, uint32_t& status, uint8_t kind, uint32_t value) {
  switch (kind) {
    case kNativeFlagMacStatus: {
      const uint32_t nibble = (value >> 16) & 15;
      const uint32_t extra = (value >> 20) & 15;
      mac = value & 0xFFFFu;
      status = (status & 0xFF0u) | ((nibble | extra) << 6) | nibble;
      break;
    }
    case kNativeFlagMacOnly: mac = value & 0xFFFFu; break;
    case kNativeFlagClip: clip = value; break;
    default: status = (value & 0xFC0u) | (status & 0x3Fu); break;
  }
}

// Support functions a generated program calls when it keeps its queues out
// of line.
void flagQueueInit(FlagQueue* queue);
// Applies every queued entry, oldest first, to MAC, clip and status of `state`.
void flagQueueDrain(FlagQueue* queue, Vu1State* state);
void efuQueueInit(EfuQueue* queue);
float vuAbs(float value);
float vuFloatMax();
bool vuSignBit(float value);
float vuSqrt(float value);

// What a program that stopped early leaves for the interpreter. Cycles are
// the program's own, counted from 0 at its entry; `cycle` is the cycle at
// which the interpreter's first pair may issue.
struct NativeVu1Handover {
  uint64_t cycle;
  uint64_t vfReady[32][4];
  uint64_t viReady[16];
  uint64_t accReady[4];
  uint32_t flagCount;              // entries not yet due, oldest first
  uint64_t flagReady[FlagQueue::kSize];
  uint32_t flagValue[FlagQueue::kSize];
  uint8_t flagKind[FlagQueue::kSize];
  uint32_t pendingClip;            // clip flags including judgements not yet visible
  uint8_t qPending;
  uint8_t qFlags;                  // I = 16, D = 32
  uint64_t qReady;
  float qValue;
  uint32_t efuCount;               // P results not yet due, oldest first
  uint64_t efuReady[2];
  float efuValue[2];
  uint64_t efuBusyUntil;
  uint64_t kickBusyUntil;          // the last XGKICK's packet is on its way until then
  uint8_t branchBackupReg;         // 0: none; else the register a branch reads as bbValue
  int32_t branchBackupValue;
  uint8_t valid;                   // set by the program, cleared by the run entry that takes it
};

// Per thread, shared by every program run on it.
struct NativeVu1ThreadState {
  NativeVu1Handover handover;
};

NativeVu1ThreadState& nativeVu1ThreadState();

// One register write, as the check mode's trace records it: kind 0-31 a
// vector register, 32 the accumulator, 64 + n integer register n; lanes x = 8
// to w = 1 (8 for integer registers); an integer register's value is its
// 16-bit value sign-extended in the first word.
struct Vu1TraceRecord {
  uint32_t pc;
  uint32_t cycle;
  uint32_t kind;
  uint32_t mask;
  uint32_t value[4];
};
static_assert(sizeof(Vu1TraceRecord) == 32);

using Vu1WriteTrace = void (*)(const Vu1TraceRecord& record);

// Set only while a check-mode native run is in progress. A program reads it
// once at its entry and, when set, reports each register write through it.
extern std::atomic<Vu1WriteTrace> vu1WriteTraceHook;

// The bytes of the GIF packet chain that an XGKICK at `startByte` sends:
// tags and their data up to the one with EOP, wrapping at the end of data
// memory, cut after the tag that would take the chain past 64 KiB (that tag
// is sent without its data). `size` is a multiple of 16.
uint32_t vu1GifChainBytes(const uint8_t* data, uint32_t size, uint32_t startByte);

// True when native programs take their AVX2 and FMA path: the processor has
// both and KILN_VU1_NATIVE_SSE does not force the SSE4.1 path.
bool nativeVu1UseAvx2();
