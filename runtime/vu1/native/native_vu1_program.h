#pragma once
// What a generated native VU1 program is and how a build's programs are
// found. Each program is one host function made by vu1gen from one 16 KiB
// code image; a build links one table of them (generated beside the
// programs), which registers itself during static initialisation.
//
// The program contract:
//   int32_t program(Vu1State* state, uint8_t* data /* 16384 bytes */, uint32_t startPc, const KickSink* sink)
//   - 0: no entry at startPc; nothing was touched (not even MXCSR).
//   - 1: the program ended at an E bit; TPC is the pair after the delay slot.
//   - 2: the program stopped early (a branch limit, an unknown jump target,
//        an enabled D or T bit, something it does not reproduce); TPC is where
//        the interpreter continues, and what was still in flight is in the
//        thread's handover (native_vu1_support.h).
//   MXCSR is saved, set to round toward zero and restored on every exit;
//   vf0 and vi0 read (0, 0, 0, 1) and 0 at every exit; every XGKICK is one
//   call of sink->kick, issued no earlier than the previous packet's end.

#include <cstdint>

#include "vu1_state.h"

inline constexpr int32_t kNativeVu1NoEntry = 0;
inline constexpr int32_t kNativeVu1Ended = 1;
inline constexpr int32_t kNativeVu1Bailed = 2;

using NativeVu1Program = int32_t (*)(Vu1State* state, uint8_t* data, uint32_t startPc, const KickSink* sink);

// A byte range [start, end) of micro memory that a program depends on.
struct NativeVu1Range {
  uint16_t start;
  uint16_t end;
};

// One table entry: the program and the micro-memory bytes it was made from.
struct NativeVu1Entry {
  uint64_t imageHash;           // FNV-1a 64 of the whole image (its saved file name); not used to match
  uint32_t rangeCount;
  const NativeVu1Range* ranges;
  const uint8_t* expected;      // the image's bytes of every range, in range order
  NativeVu1Program program;
};

// What the generator knows about a program beyond the match: its name and
// the addresses where a run may start. Diagnostics and tests read it.
struct NativeVu1ProgramInfo {
  const char* name;
  uint64_t imageHash;
  uint32_t entryCount;
  const uint32_t* entries;
  NativeVu1Program avx2Path;  // the program's two instruction-set paths, whatever the processor
  NativeVu1Program ssePath;
};

// A build's table, ordered by the end of each entry's first range,
// descending (entries with the same end keep the generator's order).
struct NativeVu1Table {
  const NativeVu1Entry* entries = nullptr;
  uint32_t count = 0;
  const NativeVu1ProgramInfo* info = nullptr;  // count entries, or null
};

// Called by the generated table's static initialiser. A build has one
// table; a second registration is refused (false) with a message.
bool registerNativeVu1Table(const NativeVu1Table& table);

// The registered table, empty when the build carries none.
const NativeVu1Table& registeredNativeVu1Table();
