/*
 * Maps syscall numbers to handlers and runs them. Built-in rows fill a registry on first use, and
 * further rows may be installed at start-up under numbers the built-in ones leave free. A dispatch
 * first looks for a handler the guest has registered and pushes it as a guest call; otherwise it
 * takes the native handler from a flat index. A number without either gives false, and a separate
 * routine logs unknown calls, counts them and answers 0.
 */
#include "ee_syscall_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "ee_interrupt_syscalls.h"
#include "ee_osd_config.h"
#include "ee_sync_syscalls.h"
#include "ee_syscall_abi.h"
#include "ee_system_syscalls.h"
#include "ee_thread_syscalls.h"
#include "guest_libc_handlers.h"

namespace {

using namespace ps2_syscalls;
using ps2_stubs::returnZero;

// The name is taken from the handler's own spelling, so the two can't drift apart.
#define KILN_ROW(number, handler) SyscallRow{number, #handler, &handler}
// The platform's names of the cause-mask calls begin with an underscore,
// which C++ keeps for itself; the handlers drop it.
#define KILN_MASK_ROW(number, handler) SyscallRow{number, "_" #handler, &handler}

// The sign is part of the number: 0x5A is copyGuestMemory while -0x5A is ReferEventFlagStatus. A
// handler may stand under several numbers, but a number must appear once, since a later row would
// silently take over the slot.
constexpr SyscallRow kRows[] = {
    KILN_ROW(0x1, returnZero), KILN_ROW(0x61, returnZero), KILN_ROW(0x62, returnZero),
    KILN_ROW(0x64, returnZero), KILN_ROW(0x78, returnZero), KILN_ROW(0x85, returnZero),
    KILN_ROW(-0x68, returnZero), KILN_ROW(-0x78, returnZero),
    KILN_ROW(0x2, GsSetCrt),
    KILN_ROW(0x4, ExitThread), KILN_ROW(0x23, ExitThread),
    KILN_ROW(0x10, AddIntcHandler),
    KILN_ROW(0x11, RemoveIntcHandler),
    KILN_ROW(0x12, AddDmacHandler),
    KILN_ROW(0x13, RemoveDmacHandler),
    KILN_MASK_ROW(0x14, EnableIntc), KILN_MASK_ROW(-0x1A, EnableIntc),
    KILN_MASK_ROW(0x15, DisableIntc), KILN_MASK_ROW(-0x1B, DisableIntc),
    KILN_MASK_ROW(0x16, EnableDmac), KILN_MASK_ROW(-0x1C, EnableDmac),
    KILN_MASK_ROW(0x17, DisableDmac), KILN_MASK_ROW(-0x1D, DisableDmac),
    KILN_ROW(0x18, SetAlarm), KILN_ROW(0xFC, SetAlarm), KILN_ROW(-0x1E, SetAlarm), KILN_ROW(-0xFD, SetAlarm),
    KILN_ROW(0x19, ReleaseAlarm), KILN_ROW(0xFE, ReleaseAlarm), KILN_ROW(-0x1F, ReleaseAlarm),
    KILN_ROW(-0xFF, ReleaseAlarm),
    KILN_ROW(0x20, CreateThread),
    KILN_ROW(0x21, DeleteThread),
    KILN_ROW(0x22, StartThread),
    KILN_ROW(0x24, ExitDeleteThread),
    KILN_ROW(0x25, TerminateThread), KILN_ROW(-0x26, TerminateThread),
    KILN_ROW(0x29, ChangeThreadPriority),
    KILN_ROW(0x2B, RotateThreadReadyQueue),
    KILN_ROW(0x2D, ReleaseWaitThread),
    KILN_ROW(0x2F, GetThreadId), KILN_ROW(-0x2F, GetThreadId),
    KILN_ROW(0x30, ReferThreadStatus),
    KILN_ROW(0x32, SleepThread),
    KILN_ROW(0x33, WakeupThread),
    KILN_ROW(0x35, CancelWakeupThread),
    KILN_ROW(0x37, SuspendThread), KILN_ROW(-0x38, SuspendThread),
    KILN_ROW(0x39, ResumeThread), KILN_ROW(-0x3A, ResumeThread),
    KILN_ROW(0x3C, SetupThread),
    KILN_ROW(0x3D, SetupHeap),
    KILN_ROW(0x3E, EndOfHeap),
    KILN_ROW(0x40, CreateSema),
    KILN_ROW(0x41, DeleteSema),
    KILN_ROW(0x42, SignalSema),
    KILN_ROW(0x44, WaitSema),
    KILN_ROW(0x45, PollSema), KILN_ROW(-0x46, PollSema),
    KILN_ROW(0x47, ReferSemaStatus), KILN_ROW(-0x48, ReferSemaStatus),
    KILN_ROW(0x4A, SetOsdConfigParam),
    KILN_ROW(0x4B, GetOsdConfigParam),
    KILN_ROW(0x50, CreateEventFlag),
    KILN_ROW(0x51, DeleteEventFlag),
    KILN_ROW(0x52, SetEventFlag),
    KILN_ROW(0x54, ClearEventFlag), KILN_ROW(-0x55, ClearEventFlag),
    KILN_ROW(0x56, WaitEventFlag),
    KILN_ROW(0x57, PollEventFlag), KILN_ROW(-0x58, PollEventFlag),
    KILN_ROW(0x59, ReferEventFlagStatus), KILN_ROW(-0x5A, ReferEventFlagStatus),
    KILN_ROW(0x5A, copyGuestMemory),
    KILN_ROW(0x5B, readSyscallVector),
    KILN_ROW(0x5C, EnableIntcHandler), KILN_ROW(-0x5C, EnableIntcHandler),
    KILN_ROW(0x5D, DisableIntcHandler), KILN_ROW(-0x5D, DisableIntcHandler),
    KILN_ROW(0x5E, EnableDmacHandler), KILN_ROW(-0x5E, EnableDmacHandler),
    KILN_ROW(0x5F, DisableDmacHandler), KILN_ROW(-0x5F, DisableDmacHandler),
    KILN_ROW(0x6E, SetOsdConfigParam2),
    KILN_ROW(0x6F, GetOsdConfigParam2),
    KILN_ROW(0x70, GsGetIMR),
    KILN_ROW(0x71, GsPutIMR),
    KILN_ROW(0x73, SetVSyncFlag),
    KILN_ROW(0x74, SetSyscall),
    KILN_ROW(0x7C, ignoreCall), KILN_ROW(-0x7C, ignoreCall),
    KILN_ROW(0x7F, GetMemorySize),
    KILN_ROW(0x82, resetTlb),
    KILN_ROW(0x83, findGuestWord),
    KILN_ROW(-0x2A, iChangeThreadPriority),
    KILN_ROW(-0x2C, iRotateThreadReadyQueue),
    KILN_ROW(-0x2E, iReleaseWaitThread),
    KILN_ROW(-0x31, iReferThreadStatus),
    KILN_ROW(-0x34, iWakeupThread),
    KILN_ROW(-0x36, iCancelWakeupThread),
    KILN_ROW(-0x43, iSignalSema),
    KILN_ROW(-0x49, iDeleteSema),
    KILN_ROW(-0x53, iSetEventFlag),
    KILN_ROW(-0x70, iGsGetIMR),
    KILN_ROW(-0x71, iGsPutIMR),
};

#undef KILN_ROW
#undef KILN_MASK_ROW

// Numbers run from -0xFF to 0xFE; one slot per number keeps the lookup a
// single index.
constexpr int32_t kLowestNumber = -0x100;
// Covers -0x100 to 0xFF. Number n sits in slot n + 0x100, so -0xFF goes to slot 1 and 0xFE to slot
// 0x1FE.
constexpr int32_t kSlots = 0x200;

using HandlerIndex = std::array<SyscallHandler, kSlots>;

// Must hold before a number is turned into a slot, because the index itself is not bounds-checked.
bool inRange(int32_t number) { return number >= kLowestNumber && number < kLowestNumber + kSlots; }

// The kernel's rows and those installed from above, with the index over
// both. Written only at start-up (installSyscallRows), read after.
struct SyscallRegistry {
  // The built-in rows come first and installed ones follow; installSyscallRows relies on this to
  // tell them apart.
  std::vector<SyscallRow> rows;
  // Starts out all null, which is how a number without a handler is recognised.
  HandlerIndex index{};

  // No range check is made here, so a number added to kRows must lie within the slots.
  SyscallRegistry() : rows(std::begin(kRows), std::end(kRows)) {
    for (const SyscallRow& row : rows) index[static_cast<size_t>(row.number - kLowestNumber)] = row.handler;
  }
};

SyscallRegistry& registry() {
  // Built on the first call, so rows can be installed even from another file's static
  // initialisation.
  static SyscallRegistry r;
  return r;
}

uint32_t low32(const R5900Context* ctx, int reg) { return gprLow32(*ctx, reg); }

}  // namespace

// The span looks into the vector, so it must be fetched again after rows are installed, as growth
// can move them.
std::span<const SyscallRow> syscallTable() { return registry().rows; }

// Rows with a number out of range or already used by the kernel are skipped without a message. A
// number installed twice keeps one row, and the later handler wins.
void installSyscallRows(std::span<const SyscallRow> rows) {
  SyscallRegistry& r = registry();
  for (const SyscallRow& row : rows) {
    if (!inRange(row.number)) continue;
    // Worked out anew for each row, since push_back may move the storage and invalidate the
    // iterator.
    const auto kernelEnd = r.rows.begin() + static_cast<std::ptrdiff_t>(std::size(kRows));
    // The kernel's own numbers stay its own.
    if (std::any_of(r.rows.begin(), kernelEnd, [&](const SyscallRow& k) { return k.number == row.number; })) continue;
    auto installed = std::find_if(kernelEnd, r.rows.end(), [&](const SyscallRow& k) { return k.number == row.number; });
    if (installed != r.rows.end()) {
      *installed = row;
    } else {
      r.rows.push_back(row);
    }
    // Changed together with the row, so the listing and the lookup agree.
    r.index[static_cast<size_t>(row.number - kLowestNumber)] = row.handler;
  }
}

// Null means either a number out of range or a free slot.
SyscallHandler findSyscallHandler(int32_t number) {
  if (!inRange(number)) return nullptr;
  return registry().index[static_cast<size_t>(number - kLowestNumber)];
}

// The guest's override goes first, and the built-in handler runs if that declines. On false
// nothing has handled the call, and the caller has to deal with it.
bool dispatchSyscallNumber(int32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (ps2_syscalls::dispatchSyscallOverride(number, rdram, ctx, runtime)) return true;
  const SyscallHandler handler = findSyscallHandler(number);
  if (handler == nullptr) return false;
  handler(rdram, ctx, runtime);
  return true;
}

UnknownSyscallCounter& UnknownSyscallCounter::instance() {
  static UnknownSyscallCounter counter;
  return counter;
}

uint64_t UnknownSyscallCounter::count(uint32_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A number seen for the first time starts at 0 in the map, so its first call returns 1. The lock
  // covers both lookup and increment.
  return ++hits_[number];
}

void reportUnimplementedSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t encoded) {
  reportUnimplementedSyscall(rdram, ctx, runtime, encoded, UnknownSyscallCounter::instance());
}

void reportUnimplementedSyscall(uint8_t*, R5900Context* ctx, PS2Runtime*, uint32_t encoded,
                                UnknownSyscallCounter& counter) {
  const uint32_t v0 = low32(ctx, ee_reg::kV0);
  const uint32_t v1 = low32(ctx, 3);
  const uint32_t a0 = low32(ctx, ee_reg::kA0);
  const uint32_t a1 = low32(ctx, ee_reg::kA0 + 1);
  const uint32_t a2 = low32(ctx, ee_reg::kA0 + 2);
  const uint32_t a3 = low32(ctx, ee_reg::kA0 + 3);
  const uint32_t ra = low32(ctx, ee_reg::kRa);
  std::fprintf(stderr, "[Syscall TODO] encoded=0x%x v1=0x%x v0=0x%x a0=0x%x a1=0x%x a2=0x%x a3=0x%x pc=0x%x\n",
               encoded, v1, v0, a0, a1, a2, a3, ctx->pc);
  // An instruction with 0 in its code field leaves the number in v1: encoded 0 with v1 0x7A is
  // counted as 0x7A.
  const uint32_t chosen = encoded != 0 ? encoded : v1;
  std::fprintf(stderr,
               "Warning: Unimplemented PS2 syscall called. PC=0x%x, RA=0x%x, Encoded=0x%x, v0=0x%x, v1=0x%x, "
               "Chosen=0x%x\n",
               ctx->pc, ra, encoded, v0, v1, chosen);
  std::fprintf(stderr, "  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", a0, a1, a2, a3);
  const uint64_t hits = counter.count(chosen);
  // This line is limited to hits 1, 5000, 10000 and so on; the lines above are printed on each
  // call.
  if (hits == 1 || hits % 5000 == 0) {
    std::fprintf(stderr, "  -> Unknown syscallId=0x%x hits=%llu\n", chosen, static_cast<unsigned long long>(hits));
  }
  // Clears all 128 bits of v0, so the guest reads 0. It comes last because the report shows the
  // old v0.
  ctx->gpr[ee_reg::kV0] = _mm_setzero_si128();
}

namespace ps2_syscalls {

// Returns false when the built-in handler should run, and true when the call has been answered
// here. A successful override leaves by a transfer to the dispatcher instead of returning.
bool dispatchSyscallOverride(int32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime == nullptr || ctx == nullptr) return false;
  uint32_t handler = 0;
  // A handler address of 0 counts as no override.
  if (!runtime->findSyscallOverride(number, handler) || handler == 0) return false;
  EeScheduler* s = eeKernelScheduler(*runtime);
  if (s == nullptr) return false;
  s->syscallEntrySync(rdram, ctx);
  // Sign extension keeps a number and its negative apart: -0x43 becomes 0xFFFFFFFFFFFFFFBD.
  const uint64_t tag = static_cast<uint64_t>(static_cast<int64_t>(number));
  // The guest handler asking for its own number again means the built-in one.
  if (s->hasInvocation(EeInvocationKind::SyscallOverride, tag)) return false;
  // An override without code answers -1 and still counts as handled, so the built-in handler does
  // not step in.
  if (!runtime->hasFunction(handler)) {
    ee_syscall_abi::setResult(ctx, -1);
    return true;
  }
  // a0 to a3 pass through unchanged: the handler sees the caller's arguments.
  R5900Context call = *ctx;
  call.pc = handler;
  setGprResult64(call, ee_reg::kSp,
                 static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(s->invocationStackFor()))));
  // With ra 0 the handler's return ends at pc 0, which the scheduler loop takes as the end of the
  // call.
  setGprResult64(call, ee_reg::kRa, 0);
  // The handler works on a copy of the registers, and of these only v0, in its full 128 bits,
  // reaches the caller.
  EeCompletion completion = [](R5900Context& finished, R5900Context& next) {
    next.gpr[ee_reg::kV0] = finished.gpr[ee_reg::kV0];
  };
  // Control leaves through this call, so no return statement follows it.
  s->pushInvocationAndTransfer(EeInvocation(EeInvocationKind::SyscallOverride, call, std::move(completion), tag));
}

void SetSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  // Negative numbers are refused below, so the interrupt forms listed under them can't be replaced
  // through this call.
  const int32_t number = ee_syscall_abi::signedArg(ctx, 0);
  const uint32_t handler = ee_syscall_abi::arg(ctx, 1);
  // The vector has a fixed size; a number outside it would write over
  // whatever lies next to it in low RDRAM.
  if (number < 0 || number >= kSyscallVectorEntries || runtime == nullptr) {
    return ee_syscall_abi::setResult(ctx, -1);
  }
  // A handler of 0 is accepted; dispatchSyscallOverride treats it as none, which brings the
  // built-in handler back.
  runtime->setSyscallOverride(rdram, number, handler);
  ee_syscall_abi::setResult(ctx, 0);
}

// Leaves the context alone, so the guest finds in v0 whatever it held before the call.
void ignoreCall(uint8_t*, R5900Context*, PS2Runtime*) {}

}  // namespace ps2_syscalls
