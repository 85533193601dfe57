// The one header that generated EE code includes.
//
// It fixes the contract between generated code and the runtime: the host
// function signature, the EE context with its byte layout, the runtime calls
// that generated code makes, and the inline RDRAM fast paths. Everything here
// must stay free of runtime headers so that thousands of generated units
// compile quickly and on their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <smmintrin.h>

class PS2Runtime;

// One guest thread's EE state. Generated code addresses every field by a
// constant displacement, so the offsets below are frozen: changing one means
// regenerating all guest code. Ranges named unused* are never touched and stay
// zero; they keep the named fields where the layout puts them.
struct alignas(16) R5900Context {
  __m128i gpr[32]{};                // 0x000: r0-r31, bits 64-127 only for 128-bit instructions
  uint32_t pc{};                    // 0x200
  uint8_t unused204[12]{};
  uint64_t hi{};                    // 0x210
  uint64_t lo{};                    // 0x218
  uint64_t hi1{};                   // 0x220: second multiply/divide pipeline
  uint64_t lo1{};                   // 0x228
  uint32_t sa{};                    // 0x230: funnel-shift amount in bits
  uint8_t unused234[12]{};
  __m128 vf[32]{};                  // 0x240: VU0 VF0-VF31, lanes x y z w
  uint8_t unused440[32]{};
  float q{};                        // 0x460
  uint8_t unused464[28]{};
  __m128 acc{};                     // 0x480: VU0 accumulator
  uint8_t unused490[32]{};
  uint32_t vpuStat{};               // 0x4B0: COP2 control register 29
  uint8_t unused4B4[20]{};
  uint32_t fbrst{};                 // 0x4C8: COP2 control register 28
  uint8_t unused4CC[48]{};
  uint32_t cop0Index{};             // 0x4FC
  uint32_t cop0Random{};            // 0x500
  uint32_t cop0EntryLo0{};          // 0x504
  uint32_t cop0EntryLo1{};          // 0x508
  uint32_t cop0Context{};           // 0x50C
  uint32_t cop0PageMask{};          // 0x510
  uint32_t cop0Wired{};             // 0x514
  uint32_t cop0BadVAddr{};          // 0x518
  uint32_t cop0Count{};             // 0x51C
  uint32_t cop0EntryHi{};           // 0x520
  uint32_t cop0Compare{};           // 0x524
  uint32_t cop0Status{};            // 0x528
  uint32_t cop0Cause{};             // 0x52C
  uint32_t cop0Epc{};               // 0x530
  uint32_t cop0PrId{};              // 0x534
  uint32_t cop0Config{};            // 0x538
  uint32_t cop0BadPAddr{};          // 0x53C
  uint32_t cop0Debug{};             // 0x540
  uint32_t cop0Perf{};              // 0x544
  uint32_t cop0TagLo{};             // 0x548
  uint32_t cop0TagHi{};             // 0x54C
  uint32_t cop0ErrorEpc{};          // 0x550
  // 8 bytes at a 4-byte offset: a uint64_t here would be moved by alignment.
  uint32_t eretScratch[2]{};        // 0x554: cleared after every ERET
  uint8_t inDelaySlot{};            // 0x55C: 1 only while a delay-slot instruction runs
  uint8_t unused55D[3]{};
  uint32_t branchPc{};              // 0x560: the branch whose delay slot runs
  uint8_t unused564[128]{};
  uint32_t fpr[32]{};               // 0x5E4: FPU registers as raw single-precision bits
  float fpuAcc{};                   // 0x664
  uint32_t fcr31{};                 // 0x668
  uint32_t pendingInstructions{};   // 0x66C: counted since the count was last taken

  R5900Context() {
    q = 1.0f;
    vf[0] = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
    cop0Random = 47;
    cop0Status = 0x10001;  // EIE and IE
    cop0PrId = 0x2E20;
  }
};

static_assert(sizeof(R5900Context) == 0x670, "R5900Context is 1,648 bytes");
static_assert(alignof(R5900Context) == 16, "R5900Context is 16-byte aligned");
static_assert(std::is_standard_layout_v<R5900Context>, "offsets must be well defined");
static_assert(std::is_trivially_copyable_v<R5900Context>, "contexts are copied as plain bytes");
static_assert(offsetof(R5900Context, gpr) == 0x000);
static_assert(offsetof(R5900Context, pc) == 0x200);
static_assert(offsetof(R5900Context, hi) == 0x210);
static_assert(offsetof(R5900Context, lo) == 0x218);
static_assert(offsetof(R5900Context, hi1) == 0x220);
static_assert(offsetof(R5900Context, lo1) == 0x228);
static_assert(offsetof(R5900Context, sa) == 0x230);
static_assert(offsetof(R5900Context, vf) == 0x240);
static_assert(offsetof(R5900Context, q) == 0x460);
static_assert(offsetof(R5900Context, acc) == 0x480);
static_assert(offsetof(R5900Context, vpuStat) == 0x4B0);
static_assert(offsetof(R5900Context, fbrst) == 0x4C8);
static_assert(offsetof(R5900Context, cop0Index) == 0x4FC);
static_assert(offsetof(R5900Context, cop0Random) == 0x500);
static_assert(offsetof(R5900Context, cop0EntryLo0) == 0x504);
static_assert(offsetof(R5900Context, cop0EntryLo1) == 0x508);
static_assert(offsetof(R5900Context, cop0Context) == 0x50C);
static_assert(offsetof(R5900Context, cop0PageMask) == 0x510);
static_assert(offsetof(R5900Context, cop0Wired) == 0x514);
static_assert(offsetof(R5900Context, cop0BadVAddr) == 0x518);
static_assert(offsetof(R5900Context, cop0Count) == 0x51C);
static_assert(offsetof(R5900Context, cop0EntryHi) == 0x520);
static_assert(offsetof(R5900Context, cop0Compare) == 0x524);
static_assert(offsetof(R5900Context, cop0Status) == 0x528);
static_assert(offsetof(R5900Context, cop0Cause) == 0x52C);
static_assert(offsetof(R5900Context, cop0Epc) == 0x530);
static_assert(offsetof(R5900Context, cop0PrId) == 0x534);
static_assert(offsetof(R5900Context, cop0Config) == 0x538);
static_assert(offsetof(R5900Context, cop0BadPAddr) == 0x53C);
static_assert(offsetof(R5900Context, cop0Debug) == 0x540);
static_assert(offsetof(R5900Context, cop0Perf) == 0x544);
static_assert(offsetof(R5900Context, cop0TagLo) == 0x548);
static_assert(offsetof(R5900Context, cop0TagHi) == 0x54C);
static_assert(offsetof(R5900Context, cop0ErrorEpc) == 0x550);
static_assert(offsetof(R5900Context, eretScratch) == 0x554);
static_assert(sizeof(R5900Context::eretScratch) == 8);
static_assert(offsetof(R5900Context, inDelaySlot) == 0x55C);
static_assert(offsetof(R5900Context, branchPc) == 0x560);
static_assert(offsetof(R5900Context, fpr) == 0x5E4);
static_assert(offsetof(R5900Context, fpuAcc) == 0x664);
static_assert(offsetof(R5900Context, fcr31) == 0x668);
static_assert(offsetof(R5900Context, pendingInstructions) == 0x66C);

// Generated functions and native handlers of guest functions. Where guest
// execution continues is the pc left in the context.
using RecompiledFunction = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The kind of a control transfer handed to the dispatcher.
enum class DispatchKind : int {
  DirectJump = 0,
  DirectCall = 1,
  IndirectJump = 2,
  IndirectCall = 3,
  Return = 4,
};

// Reads and clears the pending instruction count (loop back-edges hand it on).
inline uint32_t takeCycles(R5900Context* ctx) {
  const uint32_t n = ctx->pendingInstructions;
  ctx->pendingInstructions = 0;
  return n;
}

// A host thread's last 64 looked-up guest pcs, for the reports of missing
// functions: lookup number k went to pcs[k % 64], and `count` lookups were
// made.
struct EeLookupTrace {
  uint32_t pcs[64]{};
  uint64_t count = 0;

  void record(uint32_t pc) {
    pcs[count & 63u] = pc;
    ++count;
  }
};

// The scheduler's request to leave generated code at the next charge point,
// settable from any thread. Held as a word that a charge can add to its
// cycles: 0, or a bias beyond any window, so that one compare tests both.
class EeLeaveRequest {
 public:
  static constexpr uint32_t kAsked = 1u << 31;

  bool load(std::memory_order order = std::memory_order_seq_cst) const { return word_.load(order) != 0; }
  void store(bool asked, std::memory_order order = std::memory_order_seq_cst) {
    word_.store(asked ? kAsked : 0u, order);
  }
  bool exchange(bool asked, std::memory_order order = std::memory_order_seq_cst) {
    return word_.exchange(asked ? kAsked : 0u, order) != 0;
  }
  // 0, or kAsked when a leave is asked for.
  uint32_t bias() const { return word_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> word_{0};
};

// Charges that generated code makes without calling the scheduler.
//
// After a charge that the scheduler answered false, the runtime may open a
// window: a number of EE cycles that further charges can add, converted one
// by one exactly as the scheduler converts them, before one of them could
// answer true or do anything but count (a slice end, a timed event, a
// pacing check, a timer interrupt, a step of the IOP). Charges inside the
// window only count down cyclesLeft; the runtime hands what they charged to
// the scheduler before anything else of it runs, so the scheduler sees the
// same clock at every point where it looks. The window closes at every
// entry into the runtime from generated code (slow paths, syscalls, native
// handlers, a full charge) and whenever generated code returns to the
// scheduler.
//
// This block is the first base of PS2Runtime, so generated code reaches it
// through the runtime pointer without knowing the runtime's definition.
struct EeInlineCharges {
  // What calls may do inside the window (callsInline).
  static constexpr uint8_t kCallsCharge = 1;  // charge inline: no pair count, call log or profile needs them
  static constexpr uint8_t kCallsDirect = 2;  // the table is the generated program's own, so a call to a
                                              // function start it names may run that host function directly

  // Inline charges stay strictly below this; 0 while the window is closed.
  uint32_t cyclesLeft = 0;
  // cyclesLeft as the window opened: the difference is what was charged
  // inline and not handed to the scheduler yet.
  uint32_t windowCycles = 0;
  // The scheduler's guest cycles per eight instructions.
  uint32_t cyclesPerEight = 8;
  // The attached scheduler's request to leave generated code at the next
  // charge point (EeSchedulerInterface::leaveFlag), which other threads may
  // set at any time. It lives here so that every charge point reads it at a
  // fixed place behind the runtime pointer.
  EeLeaveRequest leaveNow;
  // Loop back edges convert their counts through this table: the cycles of
  // a count below kCountTable - 1 at that rate; the last entry, for every
  // larger count, is beyond any window. Valid while cyclesLeft is not 0.
  static constexpr uint32_t kCountTable = 1024;
  uint32_t countTableRate = 0;
  uint32_t cyclesOfCount[kCountTable] = {};
  // Loop polls may charge inline: no hook can fire, no trap or profile
  // needs them, and the rounding mode they keep already holds.
  bool pollsInline = false;
  // The back edges of generated functions convert their counts at this
  // rate in arithmetic the compiler folds (ee_detail::backEdgeCycles): the
  // EE kernel's default. They charge inline only while pollsInline holds
  // and the scheduler converts at this rate (backEdgesInline).
  static constexpr uint32_t kBackEdgeCyclesPerEight = 6;
  bool backEdgesInline = false;
  // kCallsCharge and kCallsDirect, or 0.
  uint8_t callsInline = 0;
  // The runtime's guest-PC table as the window found it: the function at
  // guest address tableBase + 4 * i is tableSlots[i] for i below
  // tableSlotCount. Valid while cyclesLeft is not 0.
  uint32_t tableBase = 0;
  uint32_t tableSlotCount = 0;
  const RecompiledFunction* tableSlots = nullptr;
  // The runtime's stop request, from any thread (PS2Runtime::stopFlag).
  std::atomic<bool> stopFlag{false};
  // The context that dispatches publish for readers on other threads; it
  // lives as long as the runtime.
  std::atomic<R5900Context*>* publishedContext = nullptr;
  // The lookup trace of the thread that opened the window, the one running
  // generated code until it closes. Valid while cyclesLeft is not 0.
  EeLookupTrace* lookupTrace = nullptr;
};

namespace ee_detail {

inline EeInlineCharges& inlineCharges(PS2Runtime* runtime) {
  return *reinterpret_cast<EeInlineCharges*>(runtime);
}

// One charge converted to EE cycles, as the scheduler converts it (a charge
// is at least one cycle). Computed in 64 bits: where the scheduler's 32-bit
// arithmetic would wrap, the result is far beyond any window.
inline uint64_t inlineChargeCycles(uint32_t instructions, uint32_t cyclesPerEight) {
  const uint64_t c = (uint64_t{instructions} * cyclesPerEight + 7u) >> 3;
  return c + (c == 0);
}

// A charge converted through the window's table: a count past the table
// converts to more than any window holds.
inline uint32_t tableChargeCycles(const EeInlineCharges& g, uint32_t instructions) {
  constexpr uint32_t kLast = EeInlineCharges::kCountTable - 1;
  return g.cyclesOfCount[__builtin_expect(instructions < kLast, 1) ? instructions : kLast];
}

// A back edge's charge converted at kBackEdgeCyclesPerEight as the
// scheduler converts it, in 64 bits. A count of 0, which no back edge has
// (its block counts the branch), converts far beyond any window instead of
// to the scheduler's one cycle, so that it takes the full path.
inline uint64_t backEdgeCycles(uint32_t instructions) {
  // ceil(n * rate / 8) with the fraction reduced, so that it folds to a
  // multiply-add and a shift.
  constexpr uint64_t kRate = EeInlineCharges::kBackEdgeCyclesPerEight;
  constexpr uint64_t kCommon = kRate % 8 == 0 ? 8 : kRate % 4 == 0 ? 4 : kRate % 2 == 0 ? 2 : 1;
  constexpr uint64_t kTimes = kRate / kCommon;
  constexpr unsigned kShift = kCommon == 8 ? 0 : kCommon == 4 ? 1 : kCommon == 2 ? 2 : 3;
  constexpr uint64_t kRoundUp = (uint64_t{1} << kShift) - 1;
  static_assert(kRate >= 1 && kRate <= 64);
  return (uint64_t{instructions - 1u} * kTimes + kTimes + kRoundUp) >> kShift;
}

// The low word of sp, which the dispatcher compares across a call.
inline uint32_t spWord(const R5900Context* ctx) {
  uint32_t v;
  std::memcpy(&v, &ctx->gpr[29], 4);
  return v;
}

// A call inside the window whose callee is known: the dispatcher's steps as
// they come out when nothing but the charge is switched on (pc := target,
// the count taken and charged inline, the context published, the lookup
// recorded), the callee run, and the return judged. Only for a callee whose
// answer of the window's checks is in hand.
inline bool callInsideWindow(EeInlineCharges& g, uint32_t cycles, RecompiledFunction callee, PS2Runtime* runtime,
                             uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                             uint32_t returnPc);

}  // namespace ee_detail

// Runtime calls made by generated code. Each forwards to the PS2Runtime member
// of the same name; they are free functions so that generated code needs no
// definition of PS2Runtime. Every out-of-line entry closes the inline-charge
// window (PS2Runtime::closeInlineCharges) before the runtime does anything
// else; a new entry must do the same.
namespace ee_runtime {

// JAL (kind 1, "JAL"), JALR (kind 3, "JALR") and register jumps other than
// through ra (kind 2, "JR", returnPc 0). True only when a call came back:
// pc is then returnPc and the caller goes on there. False: return at once,
// storing nothing more; the thread resumes at the pc left in the context.
bool callDispatch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                  uint32_t fromPc, uint32_t returnPc, int kind, const char* name);

// The loop poll with everything it does, PS2Runtime::loopPoll.
bool loopPollFull(PS2Runtime* runtime, uint32_t instructions);

// A loop's back edge that the window cannot take: pc := head, the context's
// count and `pending` (what the function counted locally) handed to
// loopPollFull; the context's count is left at 0.
bool loopEdgePoll(PS2Runtime* runtime, R5900Context* ctx, uint32_t head, uint32_t pending);

// The dispatcher's judgement of a call that came back from the callee,
// PS2Runtime::judgeReturnedCall; savedSp is the low word of sp before it.
bool judgeReturnedCall(PS2Runtime* runtime, R5900Context* ctx, uint32_t fromPc, uint32_t target,
                       uint32_t returnPc, uint32_t savedSp);

// JAL and JALR (kinds 1 and 3) to a target known only at run time: the
// dispatcher's call with its inline path taken here, so that a call inside
// an open window costs a table lookup and a host call. Whatever the window
// cannot take goes to callDispatch, which decides exactly as before. The
// count charged is the context's and `pend`, what the caller counted in a
// local since its last write-back; both are 0 afterwards.
inline bool callFunction(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                         uint32_t returnPc, int kind, const char* name, uint32_t& pend) {
  EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  const uint32_t counted = ctx->pendingInstructions + pend;
  pend = 0;
  if (__builtin_expect((g.callsInline & EeInlineCharges::kCallsCharge) != 0, 1)) {
    const uint32_t cycles = ee_detail::tableChargeCycles(g, counted);
    // A misaligned offset rotates into the high bits, past every slot.
    const uint32_t offset = target - g.tableBase;
    const uint32_t slot = (offset >> 2) | (offset << 30);
    const RecompiledFunction callee = slot < g.tableSlotCount ? g.tableSlots[slot] : nullptr;
    if (__builtin_expect(callee != nullptr && cycles < g.cyclesLeft &&
                             !g.leaveNow.load(std::memory_order_relaxed),
                         1)) {
      return ee_detail::callInsideWindow(g, cycles, callee, runtime, rdram, ctx, target, fromPc, returnPc);
    }
  }
  ctx->pendingInstructions = counted;
  return callDispatch(runtime, rdram, ctx, target, fromPc, returnPc, kind, name);
}

// JAL and the linking branches to the start of a generated function, whose
// host function `callee` is known when the code is generated: inside an
// open window over the program's own table the lookup is not needed, and
// the call is a direct host call. The target must not be the return
// address.
inline bool callKnown(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                      uint32_t returnPc, RecompiledFunction callee, uint32_t& pend) {
  EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  const uint32_t counted = ctx->pendingInstructions + pend;
  pend = 0;
  constexpr uint8_t kDirect = EeInlineCharges::kCallsCharge | EeInlineCharges::kCallsDirect;
  if (__builtin_expect(g.callsInline == kDirect, 1)) {
    const uint32_t cycles = ee_detail::tableChargeCycles(g, counted);
    if (__builtin_expect(cycles < g.cyclesLeft && !g.leaveNow.load(std::memory_order_relaxed), 1)) {
      return ee_detail::callInsideWindow(g, cycles, callee, runtime, rdram, ctx, target, fromPc, returnPc);
    }
  }
  ctx->pendingInstructions = counted;
  return callDispatch(runtime, rdram, ctx, target, fromPc, returnPc, 1, "JAL");
}

// At a loop's back edge, after storing the loop head as pc and taking the
// pending count with takeCycles. True: return at once. Inside an open
// window the charge only counts down and the answer is false, as the
// scheduler would have answered.
inline bool loopPoll(PS2Runtime* runtime, uint32_t instructions) {
  EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  const uint32_t cycles = ee_detail::tableChargeCycles(g, instructions);
  if (__builtin_expect(cycles < g.cyclesLeft && g.pollsInline &&
                           !g.leaveNow.load(std::memory_order_relaxed),
                       1)) {
    g.cyclesLeft -= cycles;
    return false;
  }
  return loopPollFull(runtime, instructions);
}

// What the loops of a generated function may charge inline, held in a local
// (`room`) between runtime calls so that a back edge reads nothing of the
// window but the leave flag: the window left while back edges may charge
// inline, else 0. Reloaded after every runtime call and every call.
inline uint32_t loopRoom(PS2Runtime* runtime) {
  const EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  return g.backEdgesInline ? g.cyclesLeft : 0u;
}

// Hands what the loops charged from `room` back to the window, before any
// runtime call, call or return. Nothing else changes the window while the
// function holds room, and room is never 0 once it was not, so a room of 0
// has charged nothing.
inline void settleLoopRoom(PS2Runtime* runtime, uint64_t room) {
  if (room != 0) ee_detail::inlineCharges(runtime).cyclesLeft = static_cast<uint32_t>(room);
}

// A loop's back edge in a generated function with a local pending count
// `pend` (the function holds the context's count there between write-backs)
// and the loops' room: the loop poll of the contract (pc := head, take the
// count, poll), with its answer. Inside an open window the poll only counts
// down room; nothing of the runtime runs, so neither the pc store nor the
// taken count can be observed and only the count is kept. The pass costs
// the conversion, which folds to a few instructions, the read of the leave
// request and one branch that goes one way until the window ends or a
// leave is asked for.
inline bool loopBackEdge(PS2Runtime* runtime, R5900Context* ctx, uint32_t head, uint32_t& pend, uint64_t& room) {
  const EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  // A leave request puts the charge beyond any room.
  const uint64_t cycles = ee_detail::backEdgeCycles(pend) + g.leaveNow.bias();
  if (__builtin_expect(cycles < room, 1)) {
    room -= cycles;
    pend = 0;
    return false;
  }
  settleLoopRoom(runtime, room);
  const bool leave = loopEdgePoll(runtime, ctx, head, pend);
  pend = 0;
  room = loopRoom(runtime);
  return leave;
}

}  // namespace ee_runtime

namespace ee_detail {

inline bool callInsideWindow(EeInlineCharges& g, uint32_t cycles, RecompiledFunction callee, PS2Runtime* runtime,
                             uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                             uint32_t returnPc) {
  ctx->pc = target;
  ctx->pendingInstructions = 0;
  g.publishedContext->store(ctx, std::memory_order_release);
  g.cyclesLeft -= cycles;
  g.lookupTrace->record(target);
  const uint32_t savedSp = spWord(ctx);
  callee(rdram, ctx, runtime);
  // Back where the call returns, with the caller's stack and no stop: the
  // dispatcher's rules all come to "came back" then.
  if (__builtin_expect(ctx->pc == returnPc && returnPc != target && spWord(ctx) == savedSp && !g.stopFlag.load(),
                       1)) {
    return true;
  }
  return ee_runtime::judgeReturnedCall(runtime, ctx, fromPc, target, returnPc, savedSp);
}

}  // namespace ee_detail

namespace ee_runtime {

// Native handlers begin here: the window closes and what it charged reaches
// the scheduler before the handler can look at guest time.
void enterNative(PS2Runtime* runtime);

// The guest-PC table of the generated program. Its registration object hands
// the runtime the table's bounds and slots once, during static
// initialisation: base is the lowest registered guest address, end the
// highest plus 4, slotCount (end - base) / 4, and slot (pc - base) >> 2 holds
// the host function that starts or resumes at pc (null where none does). The
// slots stay owned by the generated code and must not change once the first
// guest code runs. False, with a message on the standard error stream, when
// the bounds do not describe the slots or a table is already registered; the
// runtime then keeps what it had.
bool registerGuestPcTable(uint32_t base, uint32_t end, uint32_t slotCount, const RecompiledFunction* slots);

// The executable the generated program was made from: its file name (no
// folders; the literal must stay valid), its entry point and the CRC-32 of
// the whole file. The registration object hands it over with the table;
// the ELF loader then refuses any other executable. False, with a message,
// when an identity is already registered.
bool registerGeneratedIdentity(const char* elfFileName, uint32_t entry, uint32_t crc32);

uint8_t slowRead8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint16_t slowRead16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint32_t slowRead32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint64_t slowRead64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
__m128i slowRead128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
void slowWrite8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value);
void slowWrite16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value);
void slowWrite32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value);
void slowWrite64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value);
void slowWrite128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                  const __m128i& value);

bool handleSyscall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t code);
void raiseBreak(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void raiseException(PS2Runtime* runtime, R5900Context* ctx, int code);
void tlbWrite(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
uint32_t afterEret(PS2Runtime* runtime, R5900Context* ctx);

}  // namespace ee_runtime

// ---------------------------------------------------------------------------
// RDRAM fast paths.
//
// Plain RDRAM is reached by masking the address to 32 MiB. isSpecialAddress
// tells the accesses that must go to the runtime's slow paths: everything from
// 0xC0000000 up, and the device windows (BIOS, scratchpad, I/O, GS privileged
// registers, VU memory) in KUSEG or their KSEG0/KSEG1 images. Every other
// address, including ones that name no memory, lands at its RDRAM offset.

inline constexpr uint32_t kRdramSize = 0x2000000u;
inline constexpr uint32_t kRdramMask = 0x1FFFFFFu;

// The window test alone, for an address already below 0xC0000000 and folded.
inline bool isSpecialPhysical(uint32_t p) {
  return (p - 0x1FC00000u) < 0x400000u    // BIOS
         || (p - 0x70000000u) < 0x4000u   // scratchpad
         || (p - 0x10000000u) < 0x10000u  // I/O registers
         || (p - 0x12000000u) < 0x2000u   // GS privileged registers
         || (p - 0x11000000u) < 0x10000u; // VU memories and the gaps between them
}

inline bool isSpecialAddress(uint32_t address) {
  if (address >= 0xC0000000u) return true;
  const uint32_t p = address < 0x80000000u ? address : (address & 0x1FFFFFFFu);
  return isSpecialPhysical(p);
}

namespace ee_detail {

// An access that would run past the end of RDRAM wraps byte by byte to its
// start, as the masked address of each byte says.
inline void rdramLoadWrapped(const uint8_t* rdram, uint32_t offset, void* out, uint32_t n) {
  auto* bytes = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < n; ++i) bytes[i] = rdram[(offset + i) & kRdramMask];
}

inline void rdramStoreWrapped(uint8_t* rdram, uint32_t offset, const void* in, uint32_t n) {
  const auto* bytes = static_cast<const uint8_t*>(in);
  for (uint32_t i = 0; i < n; ++i) rdram[(offset + i) & kRdramMask] = bytes[i];
}

// An access the caller has found wholly inside RDRAM's KUSEG image, where the
// address is the offset.
template <typename T>
inline T rdramLoadHeld(const uint8_t* rdram, uint64_t offset) {
  T v;
  std::memcpy(&v, rdram + offset, sizeof(T));
  return v;
}

template <typename T>
inline void rdramStoreHeld(uint8_t* rdram, uint64_t offset, const T& v) {
  std::memcpy(rdram + offset, &v, sizeof(T));
}

template <typename T>
inline T rdramLoad(const uint8_t* rdram, uint32_t address) {
  const uint32_t o = address & kRdramMask;
  T v;
  if (o <= kRdramSize - sizeof(T)) {
    std::memcpy(&v, rdram + o, sizeof(T));
  } else {
    rdramLoadWrapped(rdram, o, &v, sizeof(T));
  }
  return v;
}

template <typename T>
inline void rdramStore(uint8_t* rdram, uint32_t address, const T& v) {
  const uint32_t o = address & kRdramMask;
  if (o <= kRdramSize - sizeof(T)) {
    std::memcpy(rdram + o, &v, sizeof(T));
  } else {
    rdramStoreWrapped(rdram, o, &v, sizeof(T));
  }
}

}  // namespace ee_detail

inline uint16_t rdramRead16(const uint8_t* rdram, uint32_t address) {
  return ee_detail::rdramLoad<uint16_t>(rdram, address);
}
inline uint32_t rdramRead32(const uint8_t* rdram, uint32_t address) {
  return ee_detail::rdramLoad<uint32_t>(rdram, address);
}
inline uint64_t rdramRead64(const uint8_t* rdram, uint32_t address) {
  return ee_detail::rdramLoad<uint64_t>(rdram, address);
}
inline __m128i rdramRead128(const uint8_t* rdram, uint32_t address) {
  const uint32_t o = address & kRdramMask;
  if (o <= kRdramSize - 16u) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rdram + o));
  __m128i v;
  ee_detail::rdramLoadWrapped(rdram, o, &v, 16);
  return v;
}

inline void rdramWrite8(uint8_t* rdram, uint32_t address, uint8_t value) {
  rdram[address & kRdramMask] = value;
}
inline void rdramWrite16(uint8_t* rdram, uint32_t address, uint16_t value) {
  ee_detail::rdramStore(rdram, address, value);
}
inline void rdramWrite32(uint8_t* rdram, uint32_t address, uint32_t value) {
  ee_detail::rdramStore(rdram, address, value);
}
inline void rdramWrite64(uint8_t* rdram, uint32_t address, uint64_t value) {
  ee_detail::rdramStore(rdram, address, value);
}
inline void rdramWrite128(uint8_t* rdram, uint32_t address, const __m128i& value) {
  const uint32_t o = address & kRdramMask;
  if (o <= kRdramSize - 16u) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rdram + o), value);
    return;
  }
  ee_detail::rdramStoreWrapped(rdram, o, &value, 16);
}

// Loads and stores of the compact form of huge functions (built without
// optimisation): the address test, the RDRAM path and the slow path in one
// out-of-line call, made after the caller stored the pc (and in a delay slot
// the delay-slot state).
namespace ee_runtime {

inline uint8_t read8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  return isSpecialAddress(address) ? slowRead8(runtime, rdram, ctx, address) : rdram[address & kRdramMask];
}
inline uint16_t read16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  return isSpecialAddress(address) ? slowRead16(runtime, rdram, ctx, address) : rdramRead16(rdram, address);
}
inline uint32_t read32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  return isSpecialAddress(address) ? slowRead32(runtime, rdram, ctx, address) : rdramRead32(rdram, address);
}
inline uint64_t read64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  return isSpecialAddress(address) ? slowRead64(runtime, rdram, ctx, address) : rdramRead64(rdram, address);
}
inline __m128i read128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  return isSpecialAddress(address) ? slowRead128(runtime, rdram, ctx, address) : rdramRead128(rdram, address);
}
inline void write8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value) {
  if (isSpecialAddress(address)) return slowWrite8(runtime, rdram, ctx, address, value);
  rdramWrite8(rdram, address, value);
}
inline void write16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value) {
  if (isSpecialAddress(address)) return slowWrite16(runtime, rdram, ctx, address, value);
  rdramWrite16(rdram, address, value);
}
inline void write32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value) {
  if (isSpecialAddress(address)) return slowWrite32(runtime, rdram, ctx, address, value);
  rdramWrite32(rdram, address, value);
}
inline void write64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value) {
  if (isSpecialAddress(address)) return slowWrite64(runtime, rdram, ctx, address, value);
  rdramWrite64(rdram, address, value);
}
inline void write128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, const __m128i& value) {
  if (isSpecialAddress(address)) return slowWrite128(runtime, rdram, ctx, address, value);
  rdramWrite128(rdram, address, value);
}

}  // namespace ee_runtime

// Lane, float and VU0 helpers build on the context above.
#include "ee_lanes.h"
#include "ee_float.h"
#include "ee_vu0.h"
