/*
 * Supplies the code the kernel tests run: guest routines, the native handlers they call, the table
 * that finds both by address, and the log that MARK fills. A routine keeps its whole state in ctx
 * and guest memory, so it can return to the host in the middle and be entered again at the address
 * in ctx->pc. Calls go through jal or jalr to the dispatcher, which may land in another routine or
 * in a native; natives then act on the scheduler installed on the runtime. Tests see the outcome
 * through the one shared log, which has to be reset before each run.
 */
#include "kernel_guest.h"

#include "ee_kernel.h"
#include "guest_shape.h"
#include "ps2_runtime.h"

using namespace guest_shape;

namespace kernel_guest {
namespace {

constexpr int kDirectCall = static_cast<int>(DispatchKind::DirectCall);
constexpr int kIndirectCall = static_cast<int>(DispatchKind::IndirectCall);
// MIPS general register numbers, used as indexes into the register file: 18 is s2 and 8 is t0.
constexpr int s2 = 18;
constexpr int t0r = 8;

// Runs the instruction after a branch with inDelaySlot and branchPc set, so the context shows
// which branch it belongs to while the slot executes. Callers read the branch target before this,
// because the slot may change the register that holds it.
template <typename Slot>
void delaySlot(R5900Context* ctx, uint32_t branchPc, Slot slot) {
  ctx->inDelaySlot = 1;
  ctx->branchPc = branchPc;
  slot();
  ctx->inDelaySlot = 0;
}

// True means the callee has come back and the code falls through to the block at back. On false
// the routine must return at once and leave ctx alone; that block is then reached through the
// entry switch.
bool jal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t target, uint32_t at, uint32_t back) {
  setGpr32(ctx, ra, back);
  ctx->pc = target;
  return ee_runtime::callDispatch(rt, rdram, ctx, target, at, back, kDirectCall, "JAL");
}

// Unlike jal, this does not write ra. The caller sets it before running the delay slot, which
// comes between the link and the jump.
bool jalr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t target, uint32_t at, uint32_t back) {
  ctx->pc = target;
  return ee_runtime::callDispatch(rt, rdram, ctx, target, at, back, kIndirectCall, "JALR");
}

// worker(a0 marker, a1 count)
//   100000 addiu sp,sp,-16 | sw ra,0(sp) | or s0,a0,zero | or s1,a1,zero
//   100010 or a0,s0,zero | jal MARK | nop
//   10001c addiu s1,s1,-1 | bnez s1,100010 | nop
//   100028 lw ra,0(sp) | addiu sp,sp,16 | jr ra | or v0,s0,zero
void worker(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  // A resume address skips the prologue, so sp is not lowered and ra not stored a second time. Any
  // other pc starts at the first instruction.
  switch (ctx->pc) {
    case 0x100010: goto b_100010;
    case 0x10001C: goto b_10001C;
    default: break;
  }
  // Each block adds its instruction count on entry, delay slot included. With a count of 2 the
  // worker adds 4 + 2*3 + 2*3 + 4 = 20, without what MARK costs.
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100000;
  addiu(ctx, sp, sp, -16);
  sw(rdram, ctx, rt, 0x100004, ra, sp, 0);
  // Marker and count move to s0 and s1 because they must outlast MARK. The old values of s0 and s1
  // are not saved, so a guest caller cannot keep its own there.
  setGpr64(ctx, s0, gpr64(ctx, a0));
  setGpr64(ctx, s1, gpr64(ctx, a1));
b_100010:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100010;
  setGpr64(ctx, a0, gpr64(ctx, s0));
  if (!jal(rdram, ctx, rt, kMark, 0x100014, 0x10001C)) return;
b_10001C:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x10001C;
  // The test comes after the body, so the count must be at least 1: starting from 0, the first
  // decrement gives a non-zero value and the loop goes on.
  addiu(ctx, s1, s1, -1);
  if (gpr64(ctx, s1) != 0) {
    // pc names the loop head before the poll. If loopPoll answers true the function returns, and
    // re-entry continues with the next pass, its count still in s1.
    ctx->pc = 0x100010;
    if (ee_runtime::loopPoll(rt, takeCycles(ctx))) return;
    goto b_100010;
  }
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100028;
  lw(rdram, ctx, rt, 0x100028, ra, sp, 0);
  addiu(ctx, sp, sp, 16);
  const uint32_t target = gpr32(ctx, ra);
  delaySlot(ctx, 0x100030, [&] { setGpr64(ctx, v0, gpr64(ctx, s0)); });
  ctx->pc = target;
}

// caller(a0 target, a1, a2, a3)
//   100100 addiu sp,sp,-16 | sw ra,0(sp) | or t9,a0,zero | or a0,a1,zero | or a1,a2,zero | jalr t9 | or a2,a3,zero
//   10011c or a0,v0,zero | jal MARK | nop
//   100128 lw ra,0(sp) | addiu sp,sp,16 | jr ra | nop
void caller(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case 0x10011C: goto b_10011C;
    case 0x100128: goto b_100128;
    default: break;
  }
  ctx->pendingInstructions += 7;
  ctx->pc = 0x100100;
  addiu(ctx, sp, sp, -16);
  sw(rdram, ctx, rt, 0x100104, ra, sp, 0);
  // The target leaves a0 first, then the arguments move down one register, each read before it is
  // overwritten. caller(f, 1, 2, 3) thus calls f(1, 2, 3), the last move being done in the delay
  // slot.
  setGpr64(ctx, t9, gpr64(ctx, a0));
  setGpr64(ctx, a0, gpr64(ctx, a1));
  setGpr64(ctx, a1, gpr64(ctx, a2));
  {
    const uint32_t target = gpr32(ctx, t9);
    setGpr32(ctx, ra, 0x10011C);
    delaySlot(ctx, 0x100114, [&] { setGpr64(ctx, a2, gpr64(ctx, a3)); });
    if (!jalr(rdram, ctx, rt, target, 0x100114, 0x10011C)) return;
  }
b_10011C:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x10011C;
  setGpr64(ctx, a0, gpr64(ctx, v0));
  if (!jal(rdram, ctx, rt, kMark, 0x100120, 0x100128)) return;
b_100128:
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100128;
  // v0 is not reloaded: markNative does not write it, so the target's result is still there as
  // this routine's own.
  lw(rdram, ctx, rt, 0x100128, ra, sp, 0);
  addiu(ctx, sp, sp, 16);
  ctx->pc = gpr32(ctx, ra);
}

// spinner(a0 count): 100200 addiu a0,a0,-1 | bnez a0,100200 | nop ; 10020c jr ra | nop
void spinner(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
// The loop head is also the entry address, so no switch is needed to resume. A count of 5 adds 5*3
// + 2 = 17 instructions.
b_100200:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100200;
  addiu(ctx, a0, a0, -1);
  if (gpr64(ctx, a0) != 0) {
    ctx->pc = 0x100200;
    if (ee_runtime::loopPoll(rt, takeCycles(ctx))) return;
    goto b_100200;
  }
  ctx->pendingInstructions += 2;
  ctx->pc = 0x10020C;
  ctx->pc = gpr32(ctx, ra);
}

// idleLoop(a0 address): 100300 lw t0,0(a0) | beq t0,zero,100300 | nop ; 10030c jr ra | or v0,t0,zero
void idleLoop(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
b_100300:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100300;
  lw(rdram, ctx, rt, 0x100300, t0r, a0, 0);
  if (gpr64(ctx, t0r) == 0) {
    ctx->pc = 0x100300;
    // The poll is the way out while the word stays zero: without it the host would never get
    // control back to run whatever stores the value. The word is loaded again on each pass.
    if (ee_runtime::loopPoll(rt, takeCycles(ctx))) return;
    goto b_100300;
  }
  ctx->pendingInstructions += 2;
  ctx->pc = 0x10030C;
  const uint32_t target = gpr32(ctx, ra);
  delaySlot(ctx, 0x10030C, [&] { setGpr64(ctx, v0, gpr64(ctx, t0r)); });
  ctx->pc = target;
}

// handler(a0, a1, a2)
//   100400 addiu sp,sp,-16 | sw ra,0(sp) | jal MARK | nop
//   100410 lw ra,0(sp) | addiu sp,sp,16 | jr ra | nop
void handler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case 0x100410: goto b_100410;
    default: break;
  }
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100400;
  addiu(ctx, sp, sp, -16);
  sw(rdram, ctx, rt, 0x100404, ra, sp, 0);
  // Nothing before this call writes a0 to a2, so MARK records them exactly as the handler received
  // them.
  if (!jal(rdram, ctx, rt, kMark, 0x100408, 0x100410)) return;
b_100410:
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100410;
  lw(rdram, ctx, rt, 0x100410, ra, sp, 0);
  addiu(ctx, sp, sp, 16);
  ctx->pc = gpr32(ctx, ra);
}

// flagHandler(a0 cause, a1 address): 100500 sw a0,0(a1) | jr ra | nop
void flagHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100500;
  // Storing a non-zero cause at the address idleLoop polls ends that loop; a cause of 0 leaves it
  // polling.
  sw(rdram, ctx, rt, 0x100500, a0, a1, 0);
  ctx->pc = gpr32(ctx, ra);
}

// blockingHandler(a0, a1, a2)
//   100600 addiu sp,sp,-16 | sw ra,0(sp) | or a0,a2,zero | or a1,zero,zero | jal WAIT_EXTERNAL | nop
//   100618 or a0,v0,zero | jal MARK | nop
//   100624 lw ra,0(sp) | addiu sp,sp,16 | jr ra | nop
void blockingHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case 0x100618: goto b_100618;
    case 0x100624: goto b_100624;
    default: break;
  }
  ctx->pendingInstructions += 6;
  ctx->pc = 0x100600;
  addiu(ctx, sp, sp, -16);
  sw(rdram, ctx, rt, 0x100604, ra, sp, 0);
  // The key comes from the third argument, and the first two are overwritten here, so they are
  // gone by the time the wait ends.
  setGpr64(ctx, a0, gpr64(ctx, a2));
  setGpr64(ctx, a1, 0);
  if (!jal(rdram, ctx, rt, kWaitExternal, 0x100610, 0x100618)) return;
b_100618:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100618;
  // This block runs once the wait is over, and v0 is then the result of the wait, which goes to
  // MARK.
  setGpr64(ctx, a0, gpr64(ctx, v0));
  if (!jal(rdram, ctx, rt, kMark, 0x10061C, 0x100624)) return;
b_100624:
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100624;
  lw(rdram, ctx, rt, 0x100624, ra, sp, 0);
  addiu(ctx, sp, sp, 16);
  ctx->pc = gpr32(ctx, ra);
}

// nester(a0 marker)
//   100700 addiu sp,sp,-16 | sw ra,0(sp) | sw a0,4(sp) | or a1,a0,zero | lui a0,0x10 | addiu a2,zero,2
//          | jal CALL_GUEST | nop
//   100720 lw a1,4(sp) | lui a0,0x10 | addiu a2,zero,2 | jal CALL_GUEST | nop
//   100734 lw ra,0(sp) | addiu sp,sp,16 | jr ra | nop
void nester(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case 0x100720: goto b_100720;
    case 0x100734: goto b_100734;
    default: break;
  }
  ctx->pendingInstructions += 8;
  ctx->pc = 0x100700;
  addiu(ctx, sp, sp, -16);
  sw(rdram, ctx, rt, 0x100704, ra, sp, 0);
  // The marker is kept in the frame, above ra, because a0 is about to hold the function address
  // and the second call needs the marker again.
  sw(rdram, ctx, rt, 0x100708, a0, sp, 4);
  setGpr64(ctx, a1, gpr64(ctx, a0));
  // kWorker is 0x10 << 16, which is why one lui loads it and the block counts a single
  // instruction. Marker 7 gives four marks of 7 in all, two from each call.
  setGpr32(ctx, a0, kWorker);
  setGpr64(ctx, a2, 2);
  if (!jal(rdram, ctx, rt, kCallGuest, 0x100718, 0x100720)) return;
b_100720:
  ctx->pendingInstructions += 5;
  ctx->pc = 0x100720;
  lw(rdram, ctx, rt, 0x100720, a1, sp, 4);
  setGpr32(ctx, a0, kWorker);
  setGpr64(ctx, a2, 2);
  if (!jal(rdram, ctx, rt, kCallGuest, 0x10072C, 0x100734)) return;
b_100734:
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100734;
  lw(rdram, ctx, rt, 0x100734, ra, sp, 0);
  addiu(ctx, sp, sp, 16);
  ctx->pc = gpr32(ctx, ra);
}

// repeatCaller(a0 target, a1 argument, a2 count)
//   100800 addiu sp,sp,-16 | sw ra,0(sp) | or s0,a0,zero | or s1,a1,zero | or s2,a2,zero
//   100814 or t9,s0,zero | jalr t9 | or a0,s1,zero
//   100820 or a0,v0,zero | jal MARK | nop
//   10082c addiu s2,s2,-1 | bnez s2,100814 | nop
//   100838 lw ra,0(sp) | addiu sp,sp,16 | jr ra | nop
void repeatCaller(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case 0x100814: goto b_100814;
    case 0x100820: goto b_100820;
    case 0x10082C: goto b_10082C;
    default: break;
  }
  ctx->pendingInstructions += 5;
  ctx->pc = 0x100800;
  addiu(ctx, sp, sp, -16);
  sw(rdram, ctx, rt, 0x100804, ra, sp, 0);
  // Target, argument and count live in s0 to s2 for the whole loop, so the target must leave these
  // registers unchanged. worker writes s0 and s1, and would alter the next pass.
  setGpr64(ctx, s0, gpr64(ctx, a0));
  setGpr64(ctx, s1, gpr64(ctx, a1));
  setGpr64(ctx, s2, gpr64(ctx, a2));
b_100814:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100814;
  setGpr64(ctx, t9, gpr64(ctx, s0));
  {
    const uint32_t target = gpr32(ctx, t9);
    setGpr32(ctx, ra, 0x100820);
    delaySlot(ctx, 0x100818, [&] { setGpr64(ctx, a0, gpr64(ctx, s1)); });
    if (!jalr(rdram, ctx, rt, target, 0x100818, 0x100820)) return;
  }
b_100820:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100820;
  setGpr64(ctx, a0, gpr64(ctx, v0));
  if (!jal(rdram, ctx, rt, kMark, 0x100824, 0x10082C)) return;
b_10082C:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x10082C;
  addiu(ctx, s2, s2, -1);
  if (gpr64(ctx, s2) != 0) {
    // Resumes at the block that reloads t9 and a0 from s0 and s1, since the target and MARK are
    // free to change both.
    ctx->pc = 0x100814;
    if (ee_runtime::loopPoll(rt, takeCycles(ctx))) return;
    goto b_100814;
  }
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100838;
  lw(rdram, ctx, rt, 0x100838, ra, sp, 0);
  addiu(ctx, sp, sp, 16);
  ctx->pc = gpr32(ctx, ra);
}

// returnTo(a0): 100900 jr a0 | nop
void returnTo(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 2;
  ctx->pc = 0x100900;
  // ra plays no part: pc becomes whatever a0 holds, even an address with no function behind it.
  ctx->pc = gpr32(ctx, a0);
}

// --- natives -------------------------------------------------------------------------

EeScheduler& kernelOf(PS2Runtime* rt) { return *eeKernelScheduler(*rt); }

void returnToCaller(R5900Context* ctx) { ctx->pc = gpr32(ctx, ra); }

// Writes the full 128-bit register: the value in the low half, zero in the high half.
void setV0(R5900Context* ctx, int64_t value) { ctx->gpr[v0] = _mm_set_epi64x(0, value); }

void markNative(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  EeScheduler& s = kernelOf(rt);
  EeThread* t = s.currentThread();
  Mark m;
  m.thread = s.currentThreadId();
  m.a0 = gpr32(ctx, a0);
  m.a1 = gpr32(ctx, a1);
  m.a2 = gpr32(ctx, a2);
  m.clock = s.clock();
  // With no current thread the depth is 0; otherwise it is the number of guest calls stacked on
  // the thread.
  m.depth = t != nullptr ? static_cast<uint32_t>(t->invocations.size()) : 0;
  m.sp = gpr32(ctx, sp);
  Log& l = log();
  // The mark is stored before the hook runs, so the hook already finds it in the log. The limit is
  // checked last: with stopAfterMarks at 3, the third mark requests the stop, and so does any
  // later one.
  l.marks.push_back(m);
  if (l.onMark) l.onMark(m);
  if (l.stopAfterMarks != 0 && l.marks.size() >= l.stopAfterMarks) s.requestStop();
}

void waitExternalNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  EeScheduler& s = kernelOf(rt);
  s.syscallEntrySync(rdram, ctx);
  // v0 is not set here, because the caller's result comes from whoever ends the wait.
  s.waitExternal(EeWaitKind::External, static_cast<int32_t>(gpr32(ctx, a0)), gpr32(ctx, a1), {});
}

void wakeNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  EeScheduler& s = kernelOf(rt);
  s.syscallEntrySync(rdram, ctx);
  // The result is in v0 before the yield, where control may leave this thread. It is 0 even when
  // the thread is unknown or not waiting, in which case nothing is woken.
  setV0(ctx, 0);
  EeThread* t = s.findThread(static_cast<int32_t>(gpr32(ctx, a0)));
  if (t != nullptr && t->isWaiting()) s.wakeThread(*t, static_cast<int32_t>(gpr32(ctx, a1)), false);
  s.yieldIfSwitchRequested(false);
}

void wakeInterruptFormNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  EeScheduler& s = kernelOf(rt);
  s.syscallEntrySync(rdram, ctx);
  setV0(ctx, 0);
  EeThread* t = s.findThread(static_cast<int32_t>(gpr32(ctx, a0)));
  // a1 is ignored: the woken thread gets 0. Both this call and the yield below pass true where
  // wakeNative passes false.
  if (t != nullptr && t->isWaiting()) s.wakeThread(*t, 0, true);
  s.yieldIfSwitchRequested(true);
}

void callGuestNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  EeScheduler& s = kernelOf(rt);
  s.syscallEntrySync(rdram, ctx);
  // The copy is taken after pc was set to ra, and the arguments are read from ctx rather than the
  // copy, so their order does not matter. sp and ra are cleared so the call does not carry the
  // caller's stack pointer or return address.
  R5900Context call = *ctx;
  call.pc = gpr32(ctx, a0);
  call.gpr[a0] = ctx->gpr[a1];
  call.gpr[a1] = ctx->gpr[a2];
  call.gpr[a2] = ctx->gpr[a3];
  setGpr64(&call, sp, 0);
  setGpr64(&call, ra, 0);
  s.pushInvocationAndTransfer(EeInvocation(EeInvocationKind::MediaLibrary, call,
                                           [](R5900Context& finished, R5900Context& next) {
                                             // Only the low 64 bits of v0 pass from the finished
                                             // call to the context that continues. For nester with
                                             // marker 7, that is worker's 7.
                                             next.gpr[v0] = _mm_set_epi64x(0, gpr64(&finished, v0));
                                           }));
}

void stopNative(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  kernelOf(rt).requestStop();
}

void sleepNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  EeScheduler& s = kernelOf(rt);
  s.syscallEntrySync(rdram, ctx);
  s.blockCurrentThread(EeWait{EeWaitKind::Sleep, {}, {}});
}

void waitVblankNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  waitNextVblank(rdram, ctx, rt, static_cast<int32_t>(gpr32(ctx, a0)));
}

void exitDeleteNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  // The return address is not put in pc, as it is in the other natives, because the thread ends
  // here and never goes back to its caller.
  EeScheduler& s = kernelOf(rt);
  s.syscallEntrySync(rdram, ctx);
  s.terminateCurrentThread(true);
}

void startVif1ChainNative(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  returnToCaller(ctx);
  // The tag address has to be in place first: the second write sets the start bit, 0x100, and the
  // channel then reads its first tag from there.
  rt->slowWrite32(rdram, ctx, 0x10009030, gpr32(ctx, a0));
  rt->slowWrite32(rdram, ctx, 0x10009000, 0x145);
}

// One slot per 4-byte instruction address, 0x1000 / 4 = 1024 in all. Addresses with no function
// keep a null slot.
struct Table {
  RecompiledFunction slots[(kTableEnd - kTableBase) / 4] = {};
  GuestPcTable table;

  // 0x10001C lands in slot 0x1C >> 2 = 7. There is no range check, so pc must lie from kTableBase
  // up to but not including kTableEnd.
  void put(uint32_t pc, RecompiledFunction f) { slots[(pc - kTableBase) >> 2] = f; }

  Table() {
    // Every address in a routine's entry switch is listed along with its start. A new resume point
    // needs both the case and the entry here, or the dispatcher cannot find the routine again.
    for (uint32_t pc : {kWorker, 0x100010u, 0x10001Cu}) put(pc, &worker);
    for (uint32_t pc : {kCaller, 0x10011Cu, 0x100128u}) put(pc, &caller);
    put(kSpinner, &spinner);
    put(kIdleLoop, &idleLoop);
    for (uint32_t pc : {kHandler, 0x100410u}) put(pc, &handler);
    put(kFlagHandler, &flagHandler);
    for (uint32_t pc : {kBlockingHandler, 0x100618u, 0x100624u}) put(pc, &blockingHandler);
    for (uint32_t pc : {kNester, 0x100720u, 0x100734u}) put(pc, &nester);
    for (uint32_t pc : {kRepeatCaller, 0x100814u, 0x100820u, 0x10082Cu}) put(pc, &repeatCaller);
    put(kReturnTo, &returnTo);
    put(kMark, &markNative);
    put(kWaitExternal, &waitExternalNative);
    put(kWake, &wakeNative);
    put(kCallGuest, &callGuestNative);
    put(kStop, &stopNative);
    put(kSleep, &sleepNative);
    put(kWaitVblank, &waitVblankNative);
    put(kExitDelete, &exitDeleteNative);
    put(kWakeInterruptForm, &wakeInterruptFormNative);
    put(kStartVif1Chain, &startVif1ChainNative);
    table.attach(kTableBase, kTableEnd, (kTableEnd - kTableBase) / 4, slots);
  }
};

}  // namespace

Log& log() {
  static Log l;
  return l;
}

// Also drops the hook and the mark limit, so a test has to set them after the fixture's boot,
// which calls this.
void resetLog(EeScheduler* scheduler) {
  Log& l = log();
  l.scheduler = scheduler;
  l.marks.clear();
  l.onMark = nullptr;
  l.stopAfterMarks = 0;
}

// Built on the first call and kept until the process ends, so runtimes can share the returned
// reference.
const GuestPcTable& table() {
  static Table t;
  return t.table;
}

}  // namespace kernel_guest
