/*
 * Unpacks the guest's argument registers for the interrupt and alarm calls and hands them to the
 * scheduler, which holds the handler tables, masks and alarms. Each call first goes through
 * enterKernel and stops if that yields no scheduler. The INTC and DMAC entry points differ only in
 * the kind they pass to a shared helper, so a change to a helper affects both.
 */
#include "ee_interrupt_syscalls.h"

#include "ee_guest_blocks.h"
#include "ee_syscall_abi.h"

namespace ps2_syscalls {
namespace {

using namespace ee_syscall_abi;
using Kind = EeInterruptKind;

// Arguments are the cause, the handler address, a flag that is non-zero to append at the tail, and
// the value passed to the handler. The caller's gp is recorded too, because raiseInterrupt loads
// it before the handler runs. The result is the new id, or -1.
void addHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, Kind kind) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  setResult(ctx, s->addInterruptHandler(kind, signedArg(ctx, 0), arg(ctx, 1), arg(ctx, 2) != 0, arg(ctx, 3),
                                        gprLow32(*ctx, ee_reg::kGp), gprLow32(*ctx, ee_reg::kSp)));
}

// The result is 0 whether or not an entry matched, since the scheduler's removal reports nothing
// back.
void removeHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, Kind kind) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  s->removeInterruptHandler(kind, signedArg(ctx, 0), signedArg(ctx, 1));
  setResult(ctx, 0);
}

// The handler is picked by the id in argument 1 alone; argument 0 is not read. An unknown id
// changes nothing and still gives 0.
void enableHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, Kind kind, bool enabled) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  s->setHandlerEnabled(kind, signedArg(ctx, 1), enabled);
  setResult(ctx, 0);
}

// Enabling a cause that is already enabled gives 0, and so does a bit number above 31, because
// nothing changed.
void setMask(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, Kind kind, bool enable) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  setResult(ctx, s->setInterruptMask(kind, arg(ctx, 0), enable) ? 1 : 0);
}

}  // namespace

void AddIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  addHandler(rdram, ctx, runtime, Kind::Intc);
}
void AddDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  addHandler(rdram, ctx, runtime, Kind::Dmac);
}
void RemoveIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  removeHandler(rdram, ctx, runtime, Kind::Intc);
}
void RemoveDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  removeHandler(rdram, ctx, runtime, Kind::Dmac);
}
void EnableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  enableHandler(rdram, ctx, runtime, Kind::Intc, true);
}
void DisableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  enableHandler(rdram, ctx, runtime, Kind::Intc, false);
}
void EnableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  enableHandler(rdram, ctx, runtime, Kind::Dmac, true);
}
void DisableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  enableHandler(rdram, ctx, runtime, Kind::Dmac, false);
}
void EnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setMask(rdram, ctx, runtime, Kind::Intc, true);
}
void DisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setMask(rdram, ctx, runtime, Kind::Intc, false);
}
void EnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setMask(rdram, ctx, runtime, Kind::Dmac, true);
}
void DisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setMask(rdram, ctx, runtime, Kind::Dmac, false);
}

// The tick count is cut to 16 bits, so 0x10001 is taken as 1.
void SetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  setResult(ctx, s->setAlarm(static_cast<uint16_t>(arg(ctx, 0)), arg(ctx, 1), arg(ctx, 2),
                             gprLow32(*ctx, ee_reg::kGp), gprLow32(*ctx, ee_reg::kSp)));
}

// Gives 0 when the alarm was still registered and -1 for an id the scheduler does not know.
void ReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  setResult(ctx, s->releaseAlarm(signedArg(ctx, 0)) ? 0 : -1);
}

// Both addresses are checked before either is stored, so one bad address leaves the earlier
// setting in place. Zero means that word is not wanted and passes the check.
void SetVSyncFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  uint8_t* const scratchpad = scratchpadOf(runtime);
  const uint32_t flag = arg(ctx, 0);
  const uint32_t counter = arg(ctx, 1);
  const bool flagOk = flag == 0 || resolveKernelBlock(rdram, scratchpad, flag, 4) != nullptr;
  // The counter is a 64-bit value and needs 8-byte alignment, stricter than resolveKernelBlock's
  // 4: 0x00100004 is refused here although the block check would accept it.
  const bool counterOk =
      counter == 0 || ((counter & 7u) == 0 && resolveKernelBlock(rdram, scratchpad, counter, 8) != nullptr);
  if (!flagOk || !counterOk) return setResult(ctx, -1);
  s->setVSyncFlag(flag, counter);
  setResult(ctx, 0);
}

}  // namespace ps2_syscalls
