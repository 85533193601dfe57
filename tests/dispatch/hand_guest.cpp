#include "hand_guest.h"

#include "guest_shape.h"
#include "ps2_runtime.h"

using namespace guest_shape;

namespace hand_guest {
namespace {

constexpr int kDirectCall = static_cast<int>(DispatchKind::DirectCall);
constexpr int kIndirectJump = static_cast<int>(DispatchKind::IndirectJump);
constexpr int kIndirectCall = static_cast<int>(DispatchKind::IndirectCall);

// The delay slot of a branch or jump, when it is not a NOP and cannot leave.
template <typename Slot>
void delaySlot(R5900Context* ctx, uint32_t branchPc, Slot slot) {
  ctx->inDelaySlot = 1;
  ctx->branchPc = branchPc;
  slot();
  ctx->inDelaySlot = 0;
}

// 0x100000 sumSquares
//   100000 addiu sp,sp,-32 | 100004 sw ra,16(sp) | 100008 or s1,a0,zero | 10000c or s0,zero,zero
//   100010 or a0,s1,zero   | 100014 jal square   | 100018 nop
//   10001c addu s0,s0,v0   | 100020 lui t9,0x10  | 100024 ori t9,t9,0x140 | 100028 jalr t9 | 10002c andi a0,s0,7
//   100030 addiu s1,s1,-1  | 100034 bnez s1,100010 | 100038 nop
//   10003c lw ra,16(sp)    | 100040 addiu sp,sp,32 | 100044 jr ra | 100048 nop
void sumSquares(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case kSumLoopHead: goto b_100010;
    case kSumAfterSquare: goto b_10001C;
    case kSumAfterTally: goto b_100030;
    default: break;
  }
  ctx->pendingInstructions += 4;
  ctx->pc = 0x100000;
  addiu(ctx, sp, sp, -32);
  sw(rdram, ctx, rt, 0x100004, ra, sp, 16);
  setGpr64(ctx, s1, gpr64(ctx, a0));
  setGpr64(ctx, s0, 0);
b_100010:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100010;
  setGpr64(ctx, a0, gpr64(ctx, s1));
  setGpr32(ctx, ra, kSumAfterSquare);
  ctx->pc = kSquare;
  if (!ee_runtime::callDispatch(rt, rdram, ctx, kSquare, kSumJal, kSumAfterSquare, kDirectCall, "JAL")) return;
b_10001C:
  ctx->pendingInstructions += 5;
  ctx->pc = 0x10001C;
  addu(ctx, s0, s0, v0);
  setGpr32(ctx, t9, 0x00100000);
  setGpr64(ctx, t9, gpr64(ctx, t9) | 0x140);
  {
    const uint32_t target = gpr32(ctx, t9);
    setGpr32(ctx, ra, kSumAfterTally);
    delaySlot(ctx, kSumJalr, [&] { setGpr64(ctx, a0, gpr64(ctx, s0) & 7); });
    ctx->pc = target;
    if (!ee_runtime::callDispatch(rt, rdram, ctx, target, kSumJalr, kSumAfterTally, kIndirectCall, "JALR")) return;
  }
b_100030:
  ctx->pendingInstructions += 3;
  ctx->pc = 0x100030;
  addiu(ctx, s1, s1, -1);
  if (gpr64(ctx, s1) != 0) {
    ctx->pc = kSumLoopHead;
    if (ee_runtime::loopPoll(rt, takeCycles(ctx))) return;
    goto b_100010;
  }
  ctx->pendingInstructions += 4;
  ctx->pc = 0x10003C;
  lw(rdram, ctx, rt, 0x10003C, ra, sp, 16);
  addiu(ctx, sp, sp, 32);
  ctx->pc = gpr32(ctx, ra);
}

// 0x100100 square: addiu sp,sp,-16 | mult v0,a0,a0 | jr ra | addiu sp,sp,16
void square(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 4;
  ctx->pc = kSquare;
  addiu(ctx, sp, sp, -16);
  const int64_t product = int64_t(int32_t(gpr32(ctx, a0))) * int32_t(gpr32(ctx, a0));
  ctx->lo = uint64_t(int64_t(int32_t(uint32_t(product))));
  ctx->hi = uint64_t(int64_t(int32_t(uint32_t(uint64_t(product) >> 32))));
  setGpr64(ctx, v0, int64_t(ctx->lo));
  const uint32_t target = gpr32(ctx, ra);
  delaySlot(ctx, 0x100108, [&] { addiu(ctx, sp, sp, 16); });
  ctx->pc = target;
}

// 0x100140 tally: lw t0,0(gp) | addiu t0,t0,1 | sw t0,0(gp) | addiu a0,a0,-1 | bgez a0,100140 | nop
//                 jr ra | nop
void tally(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
b_100140:
  ctx->pendingInstructions += 6;
  ctx->pc = kTally;
  lw(rdram, ctx, rt, 0x100140, t0, gp, 0);
  addiu(ctx, t0, t0, 1);
  sw(rdram, ctx, rt, 0x100148, t0, gp, 0);
  addiu(ctx, a0, a0, -1);
  if (gpr64(ctx, a0) >= 0) {
    ctx->pc = kTally;
    if (ee_runtime::loopPoll(rt, takeCycles(ctx))) return;
    goto b_100140;
  }
  ctx->pendingInstructions += 2;
  ctx->pc = 0x100158;
  ctx->pc = gpr32(ctx, ra);
}

// 0x100200 probeCall: jalr a1 | nop | ori s7,zero,1 | nop, then 0x100210
void probeCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case kProbeCallReturn: goto b_100208;
    default: break;
  }
  ctx->pendingInstructions += 2;
  ctx->pc = kProbeCall;
  {
    const uint32_t target = gpr32(ctx, a1);
    setGpr32(ctx, ra, kProbeCallReturn);
    ctx->pc = target;
    if (!ee_runtime::callDispatch(rt, rdram, ctx, target, kProbeCall, kProbeCallReturn, kIndirectCall, "JALR")) {
      return;
    }
  }
b_100208:
  ctx->pendingInstructions += 2;
  ctx->pc = kProbeCallReturn;
  setGpr64(ctx, s7, 1);
  ctx->pc = kProbeCallEnd;
}

// 0x100220 probeJal: jal 0x1003f0 | nop | ori s7,zero,1 | nop, then 0x100230
void probeJal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case kProbeJalReturn: goto b_100228;
    default: break;
  }
  ctx->pendingInstructions += 2;
  ctx->pc = kProbeJal;
  setGpr32(ctx, ra, kProbeJalReturn);
  ctx->pc = kEmptySlot;
  if (!ee_runtime::callDispatch(rt, rdram, ctx, kEmptySlot, kProbeJal, kProbeJalReturn, kDirectCall, "JAL")) return;
b_100228:
  ctx->pendingInstructions += 2;
  ctx->pc = kProbeJalReturn;
  setGpr64(ctx, s7, 1);
  ctx->pc = kProbeJalEnd;
}

// 0x100240 probeJump: jr a1 | nop | ori s7,zero,1 | nop, then 0x100250
void probeJump(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  ctx->pendingInstructions += 2;
  ctx->pc = kProbeJump;
  const uint32_t target = gpr32(ctx, a1);
  ctx->pc = target;
  if (!ee_runtime::callDispatch(rt, rdram, ctx, target, kProbeJump, 0, kIndirectJump, "JR")) return;
  ctx->pendingInstructions += 2;
  ctx->pc = 0x100248;
  setGpr64(ctx, s7, 1);
  ctx->pc = kProbeJumpEnd;
}

// Where the probes end: jr ra | nop
void probeEnd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 2;
  ctx->pc = gpr32(ctx, ra);
}

// 0x100300: addiu sp,sp,-16 | ori s6,zero,1 | jr ra | addiu sp,sp,16
void returnsThroughRa(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 4;
  ctx->pc = kReturnsThroughRa;
  addiu(ctx, sp, sp, -16);
  setGpr64(ctx, s6, 1);
  const uint32_t target = gpr32(ctx, ra);
  delaySlot(ctx, 0x100308, [&] { addiu(ctx, sp, sp, 16); });
  ctx->pc = target;
}

// 0x100310: a native handler that answers in v0 and leaves the pc alone.
void nativeLeavesPc(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setGpr64(ctx, s6, 2);
  ctx->gpr[v0] = _mm_set_epi64x(0, 7);
}

// 0x100320: ori s6,zero,3 | b 100320 | nop
void spinsAtStart(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
b_100320:
  ctx->pendingInstructions += 3;
  ctx->pc = kSpinsAtStart;
  setGpr64(ctx, s6, 3);
  ctx->pc = kSpinsAtStart;
  if (ee_runtime::loopPoll(rt, takeCycles(ctx))) return;
  goto b_100320;
}

// 0x100330: addiu sp,sp,-16 | ori s6,zero,4 | jr ra | nop
void leaksStack(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 4;
  ctx->pc = kLeaksStack;
  addiu(ctx, sp, sp, -16);
  setGpr64(ctx, s6, 4);
  ctx->pc = gpr32(ctx, ra);
}

// 0x100340: a native handler that ends the run and returns to ra.
void stopsRun(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
  setGpr64(ctx, s6, 5);
  rt->stopFlag = true;
  ctx->pc = gpr32(ctx, ra);
}

// 0x100350: ori s6,zero,6 | or ra,zero,zero | jr ra | nop
void returnsToZero(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 4;
  ctx->pc = kReturnsToZero;
  setGpr64(ctx, s6, 6);
  setGpr64(ctx, ra, 0);
  ctx->pc = gpr32(ctx, ra);
}

// 0x100360: ori s6,zero,7 | or ra,a2,zero | jr ra | nop
void returnsToA2(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 4;
  ctx->pc = kReturnsToA2;
  setGpr64(ctx, s6, 7);
  setGpr64(ctx, ra, gpr64(ctx, a2));
  ctx->pc = gpr32(ctx, ra);
}

// 0x100370: ori s6,zero,8 | nop, then the next function at 0x100380
void fallsThrough(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->pendingInstructions += 2;
  ctx->pc = kFallsThrough;
  setGpr64(ctx, s6, 8);
  ctx->pc = kFallThroughEnd;
}

RecompiledFunction slots[(kTableEnd - kTableBase) / 4];
bool registered = false;

void put(uint32_t pc, RecompiledFunction f) { slots[(pc - kTableBase) >> 2] = f; }

// The table's registration object, as the generator writes it: one store per
// registered address in increasing order, then the bounds.
struct Registration {
  Registration() {
    put(kSumSquares, &sumSquares);
    put(kSumLoopHead, &sumSquares);
    put(kSumAfterSquare, &sumSquares);
    put(kSumAfterTally, &sumSquares);
    put(kSquare, &square);
    put(kTally, &tally);
    put(kProbeCall, &probeCall);
    put(kProbeCallReturn, &probeCall);
    put(kProbeCallEnd, &probeEnd);
    put(kProbeJal, &probeJal);
    put(kProbeJalReturn, &probeJal);
    put(kProbeJalEnd, &probeEnd);
    put(kProbeJump, &probeJump);
    put(kProbeJumpEnd, &probeEnd);
    put(kReturnsThroughRa, &returnsThroughRa);
    put(kNativeLeavesPc, &nativeLeavesPc);
    put(kSpinsAtStart, &spinsAtStart);
    put(kLeaksStack, &leaksStack);
    put(kStopsRun, &stopsRun);
    put(kReturnsToZero, &returnsToZero);
    put(kReturnsToA2, &returnsToA2);
    put(kFallsThrough, &fallsThrough);
    put(kFallThroughEnd, &probeEnd);
    put(kReturnsToA2Twin, &returnsToA2);
    registered = ee_runtime::registerGuestPcTable(kTableBase, kTableEnd, (kTableEnd - kTableBase) / 4, slots);
  }
} registration;

}  // namespace

bool tableRegistered() { return registered; }

SumSquaresResult sumSquaresModel(uint32_t n) {
  SumSquaresResult r;
  r.instructions = 4;
  for (uint32_t i = n; i != 0; --i) {
    r.sum += i * i;
    const uint32_t k = r.sum & 7;
    r.tally += k + 1;
    r.instructions += 3 + 4 + 5 + (6 * (k + 1) + 2) + 3;
  }
  r.instructions += 4;
  return r;
}

}  // namespace hand_guest
