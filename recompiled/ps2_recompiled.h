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
// functions: pcs[next] is the next to be written; wrapped once all 64 hold
// a pc.
struct EeLookupTrace {
  uint32_t pcs[64]{};
  uint32_t next = 0;
  bool wrapped = false;

  void record(uint32_t pc) {
    pcs[next] = pc;
    next = (next + 1) & 63u;
    if (next == 0) wrapped = true;
  }
};

// Charges that generated code makes without calling the scheduler.
//
// After a charge that the scheduler answered false, the runtime may open a
// window: a number of EE cycles that further charges can add, converted one
// by one exactly as the scheduler converts them, before one of them could
// answer true or do anything but count (a slice end, a timed event, a
// pacing check, a timer interrupt, a step of the IOP). Charges inside the
// window only add up here; the runtime hands the sum to the scheduler before
// anything else of it runs, so the scheduler sees the same clock at every
// point where it looks. The window closes at every entry into the runtime
// from generated code (slow paths, syscalls, native handlers, a full charge)
// and whenever generated code returns to the scheduler.
//
// This block is the first base of PS2Runtime, so generated code reaches it
// through the runtime pointer without knowing the runtime's definition.
struct EeInlineCharges {
  // Inline charges stay strictly below this; 0 while the window is closed.
  uint32_t cyclesLeft = 0;
  // Cycles charged inline and not handed to the scheduler yet.
  uint32_t deferredCycles = 0;
  // The scheduler's guest cycles per eight instructions.
  uint32_t cyclesPerEight = 8;
  // Loop polls may charge inline: no hook can fire, no trap or profile
  // needs them, and the rounding mode they keep already holds.
  bool pollsInline = false;
  // Calls to functions of the table may charge inline: no pair count, call
  // log or profile needs them.
  bool callsInline = false;
  // The scheduler's request to leave generated code at the next charge,
  // which other threads may set while the window is open. Valid while
  // cyclesLeft is not 0.
  const std::atomic<bool>* leaveRequested = nullptr;
  // The runtime's guest-PC table as the window found it: the function at
  // guest address tableBase + 4 * i is tableSlots[i] for offsets below
  // tableBytes. Valid while cyclesLeft is not 0.
  uint32_t tableBase = 0;
  uint32_t tableBytes = 0;
  const RecompiledFunction* tableSlots = nullptr;
  // The runtime's stop request and the context that dispatches publish for
  // readers on other threads; both live as long as the runtime.
  const std::atomic<bool>* stopSignal = nullptr;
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

// The low word of sp, which the dispatcher compares across a call.
inline uint32_t spWord(const R5900Context* ctx) {
  uint32_t v;
  std::memcpy(&v, &ctx->gpr[29], 4);
  return v;
}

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

// The dispatcher's judgement of a call that came back from the callee,
// PS2Runtime::judgeReturnedCall; savedSp is the low word of sp before it.
bool judgeReturnedCall(PS2Runtime* runtime, R5900Context* ctx, uint32_t fromPc, uint32_t target,
                       uint32_t returnPc, uint32_t savedSp);

// JAL and JALR (kinds 1 and 3): the dispatcher's call with its inline path
// taken here, so that a call inside an open window costs a table lookup and
// a host call. Whatever the window cannot take goes to callDispatch, which
// decides exactly as before.
inline bool callFunction(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                         uint32_t returnPc, int kind, const char* name) {
  EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  if (__builtin_expect(g.callsInline && g.cyclesLeft != 0, 1)) {
    const uint64_t cycles = ee_detail::inlineChargeCycles(ctx->pendingInstructions, g.cyclesPerEight);
    const uint32_t offset = target - g.tableBase;
    const RecompiledFunction callee =
        (offset & 3u) == 0 && offset < g.tableBytes ? g.tableSlots[offset >> 2] : nullptr;
    if (__builtin_expect(callee != nullptr && cycles < g.cyclesLeft &&
                             !g.leaveRequested->load(std::memory_order_relaxed),
                         1)) {
      ctx->pc = target;
      ctx->pendingInstructions = 0;
      g.publishedContext->store(ctx, std::memory_order_release);
      g.cyclesLeft -= static_cast<uint32_t>(cycles);
      g.deferredCycles += static_cast<uint32_t>(cycles);
      g.lookupTrace->record(target);
      const uint32_t savedSp = ee_detail::spWord(ctx);
      callee(rdram, ctx, runtime);
      // Back where the call returns, with the caller's stack and no stop:
      // the dispatcher's rules all come to "came back" then.
      if (__builtin_expect(ctx->pc == returnPc && returnPc != target &&
                               ee_detail::spWord(ctx) == savedSp &&
                               !g.stopSignal->load(),
                           1)) {
        return true;
      }
      return judgeReturnedCall(runtime, ctx, fromPc, target, returnPc, savedSp);
    }
  }
  return callDispatch(runtime, rdram, ctx, target, fromPc, returnPc, kind, name);
}

// At a loop's back edge, after storing the loop head as pc and taking the
// pending count with takeCycles. True: return at once. Inside an open
// window the charge only adds up and the answer is false, as the scheduler
// would have answered.
inline bool loopPoll(PS2Runtime* runtime, uint32_t instructions) {
  EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  const uint64_t cycles = ee_detail::inlineChargeCycles(instructions, g.cyclesPerEight);
  if (__builtin_expect(cycles < g.cyclesLeft && g.pollsInline &&
                           !g.leaveRequested->load(std::memory_order_relaxed),
                       1)) {
    g.cyclesLeft -= static_cast<uint32_t>(cycles);
    g.deferredCycles += static_cast<uint32_t>(cycles);
    return false;
  }
  return loopPollFull(runtime, instructions);
}

// Cycles a generated function charged inline and holds in a local until its
// next write-back, which hands them to the window before any runtime call,
// direct call or return. Keeping the running sum in a register spares tight
// loops a read-modify-write of the window per pass.
inline void settleLocalCharges(PS2Runtime* runtime, uint32_t& held) {
  if (held != 0) {
    EeInlineCharges& g = ee_detail::inlineCharges(runtime);
    g.cyclesLeft -= held;
    g.deferredCycles += held;
    held = 0;
  }
}

// What a generated function with loops keeps of the window in locals, so
// that a loop's back edge reads nothing through the runtime but the leave
// flag. Reloaded after every runtime call; `left` is 0 where polls may not
// charge inline. A loop mostly charges the same count pass after pass, so
// the conversion of the last count is kept too (a count of 0 is one cycle
// at any rate).
struct LoopWindow {
  uint32_t left;
  uint32_t perEight;
  const std::atomic<bool>* leave;
  uint32_t lastCount;
  uint32_t lastCycles;
};

inline LoopWindow loopWindow(PS2Runtime* runtime) {
  const EeInlineCharges& g = ee_detail::inlineCharges(runtime);
  return {g.pollsInline ? g.cyclesLeft : 0u, g.cyclesPerEight, g.leaveRequested, 0u, 1u};
}

// A loop's back edge in a generated function with a local pending count
// `pend` (the function holds the context's count there between write-backs)
// and locally held charges `held`: the loop poll of the contract (pc :=
// head, take the count, poll), with its answer. Inside an open window the
// poll only adds to `held`; nothing of the runtime runs, so neither the pc
// store nor the taken count can be observed and only the count is kept.
inline bool loopBackEdge(PS2Runtime* runtime, R5900Context* ctx, uint32_t head, uint32_t& pend, uint32_t& held,
                         LoopWindow& window) {
  const uint32_t n = pend;
  pend = 0;
  uint64_t cycles = window.lastCycles;
  if (__builtin_expect(n != window.lastCount, 0)) {
    cycles = ee_detail::inlineChargeCycles(n, window.perEight);
    // Conversions past 32 bits lie far beyond any window and are not kept.
    if (cycles <= UINT32_MAX) {
      window.lastCount = n;
      window.lastCycles = static_cast<uint32_t>(cycles);
    }
  }
  if (__builtin_expect(uint64_t{held} + cycles < window.left && !window.leave->load(std::memory_order_relaxed), 1)) {
    held += static_cast<uint32_t>(cycles);
    return false;
  }
  settleLocalCharges(runtime, held);
  ctx->pc = head;
  const uint32_t taken = ctx->pendingInstructions + n;
  ctx->pendingInstructions = 0;
  const bool leave = loopPollFull(runtime, taken);
  window = loopWindow(runtime);
  return leave;
}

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
inline T rdramLoadHeld(const uint8_t* rdram, uint32_t offset) {
  T v;
  std::memcpy(&v, rdram + offset, sizeof(T));
  return v;
}

template <typename T>
inline void rdramStoreHeld(uint8_t* rdram, uint32_t offset, const T& v) {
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

// Lane, float and VU0 helpers build on the context above.
#include "ee_lanes.h"
#include "ee_float.h"
#include "ee_vu0.h"
