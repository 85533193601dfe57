// Guest functions for the kernel's tests, written by hand in the shape the
// generator gives them (block counts on entry, an entry switch for every
// resume point, pc stored before control can leave, calls through the
// dispatcher with an immediate return when it answers false, polls at loop
// back edges), and native handlers bound at guest addresses that reach the
// kernel the way syscall handlers and library replacements do. Every native
// behaves like a binding wrapper: pc := ra first, so a handler that blocks
// resumes its caller at the return address.
//
// The table (0x100000 to 0x101000) is not the process's: tests hand it to
// their runtime with useGuestPcTable.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "guest_pc_table.h"

class EeScheduler;

namespace kernel_guest {

inline constexpr uint32_t kTableBase = 0x100000;
inline constexpr uint32_t kTableEnd = 0x101000;

// worker(a0 marker, a1 count): MARK(marker) count times; v0 = marker.
inline constexpr uint32_t kWorker = 0x100000;
// caller(a0 target, a1, a2, a3): v0 = target(a1, a2, a3); MARK(v0); returns v0.
inline constexpr uint32_t kCaller = 0x100100;
// spinner(a0 count): a loop of three instructions per pass, no calls.
inline constexpr uint32_t kSpinner = 0x100200;
// idleLoop(a0 address): polls the word at a0 until it is non-zero; v0 = it.
inline constexpr uint32_t kIdleLoop = 0x100300;
// handler(a0, a1, a2): MARK with the registers as given (interrupt and alarm
// handlers).
inline constexpr uint32_t kHandler = 0x100400;
// flagHandler(a0 cause, a1 address): stores a0 at a1.
inline constexpr uint32_t kFlagHandler = 0x100500;
// blockingHandler(a0, a1, a2): WAIT_EXTERNAL(key a2, token 0), then MARK(v0).
inline constexpr uint32_t kBlockingHandler = 0x100600;
// nester(a0 marker): CALL_GUEST(worker, marker, 2) twice.
inline constexpr uint32_t kNester = 0x100700;
// repeatCaller(a0 target, a1 argument, a2 count): count times MARK(target(argument)).
inline constexpr uint32_t kRepeatCaller = 0x100800;
// returnTo(a0): returns with pc = a0.
inline constexpr uint32_t kReturnTo = 0x100900;

// Natives.
inline constexpr uint32_t kMark = 0x100F00;          // records a0..a2 and where it ran
inline constexpr uint32_t kWaitExternal = 0x100F10;  // a0 key, a1 token: blocks (EXTERNAL)
inline constexpr uint32_t kWake = 0x100F20;          // a0 thread, a1 result: wakes, then reschedules
inline constexpr uint32_t kCallGuest = 0x100F30;     // a0 fn, a1..a3 its a0..a2: pushed guest call; v0 = its v0
inline constexpr uint32_t kStop = 0x100F40;          // ends the scheduler loop
inline constexpr uint32_t kSleep = 0x100F50;         // blocks (SLEEP)
inline constexpr uint32_t kWaitVblank = 0x100F60;    // a0 result: waits for the next VBLANK start
inline constexpr uint32_t kExitDelete = 0x100F70;    // ends the thread and erases its record
inline constexpr uint32_t kWakeInterruptForm = 0x100F80;  // a0 thread: wakes with result 0, immediate, no yield
inline constexpr uint32_t kStartVif1Chain = 0x100F90;     // a0 tag address: stores TADR, then 0x145 to VIF1's CHCR

struct Mark {
  int32_t thread = 0;
  uint32_t a0 = 0, a1 = 0, a2 = 0;
  uint64_t clock = 0;
  uint32_t depth = 0;
  uint32_t sp = 0;
};

// What the natives saw; one per test process.
struct Log {
  EeScheduler* scheduler = nullptr;
  std::vector<Mark> marks;
  std::function<void(const Mark&)> onMark;  // runs on the game thread inside MARK
  size_t stopAfterMarks = 0;                 // 0: never
};
Log& log();
void resetLog(EeScheduler* scheduler);

const GuestPcTable& table();

}  // namespace kernel_guest
