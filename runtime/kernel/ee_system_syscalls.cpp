/*
 * Answers the guest's questions about its memory layout and works directly on guest memory and
 * device registers. Arguments are read from the argument registers and the answer is left in v0.
 * Apart from a report counter, nothing is stored here: heap bounds, TLB and GS registers belong to
 * the runtime, and the main thread's stack to the scheduler. SetupHeap sets the bounds that
 * EndOfHeap reports afterwards. The heap and GS handlers still answer when the runtime is null.
 */
#include "ee_system_syscalls.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ee_guest_blocks.h"
#include "ee_syscall_abi.h"
#include "runtime_log.h"

namespace ps2_syscalls {
namespace {

using namespace ee_syscall_abi;

// 32 MiB, used both as the size reported to the guest and as the address just past RAM from which
// SetupThread counts a stack down.
constexpr uint32_t kMemorySize = 0x2000000u;
constexpr uint32_t kHeapLimit = PS2Runtime::kHeapLimit;
constexpr uint32_t kSyscallVectorAddress = 0x80011F80u;
constexpr int kClippedCopyReports = 8;

bool inKernelSegments(uint32_t word) { return word >= 0x80000000u && word < 0xC0000000u; }

// Treats the cached and uncached kernel addresses of one location as equal: 0x80011F80 matches
// 0xA0011F80, since both reduce to 0x00011F80. A plain 0x00011F80 matches neither, because both
// words must lie in the kernel segments.
bool sameGuestWord(uint32_t word, uint32_t value) {
  if (word == value) return true;
  return inKernelSegments(word) && inKernelSegments(value) && (word & 0x1FFFFFFFu) == (value & 0x1FFFFFFFu);
}

void setResult64(R5900Context* ctx, int reg, uint64_t value) { setGprResult64(*ctx, reg, value); }

// fetch_add yields the count before this call, so calls 0 to 7 print and later ones stay silent; a
// guest that clips in a loop cannot flood the log.
void noteClippedCopy(uint32_t destination, uint32_t source, uint32_t asked, uint32_t copied) {
  static std::atomic<int> reports{0};
  if (reports.fetch_add(1, std::memory_order_relaxed) >= kClippedCopyReports) return;
  std::fprintf(stderr, "[ee-kernel] copyGuestMemory 0x%08X <- 0x%08X: %u bytes asked, %u copied (end of memory)\n",
               destination, source, asked, copied);
}

// v0 carries the full 64-bit mask and v1 its upper half. The runtime must not be null; GsGetIMR
// checks that first.
void gsGetImr(R5900Context* ctx, PS2Runtime* runtime) {
  const uint64_t imr = runtime->memory().gsPrivileged.words[GsPrivilegedRegisters::IMR];
  RUNTIME_LOG("PS2 GsGetIMR: Returning IMR=0x" << std::hex << imr << " pc=0x" << ctx->pc << " ra=0x"
                                               << gprLow32(*ctx, ee_reg::kRa) << '\n');
  setResult64(ctx, ee_reg::kV0, imr);
  setResult64(ctx, ee_reg::kV1, imr >> 32);
}

void gsPutImr(R5900Context* ctx, PS2Runtime* runtime) {
  uint64_t& imr = runtime->memory().gsPrivileged.words[GsPrivilegedRegisters::IMR];
  // Since imr refers to the register itself, the old value has to be copied before the store; it
  // is what the guest gets back.
  const uint64_t previous = imr;
  const uint64_t value = arg64(ctx, 0);
  imr = value;
  RUNTIME_LOG("PS2 GsPutIMR: " << std::hex << " new=0x" << value << " a0_64=0x" << value << " a0_32=0x"
                               << arg(ctx, 0) << " a1_32=0x" << arg(ctx, 1) << " pc=0x" << ctx->pc << " ra=0x"
                               << gprLow32(*ctx, ee_reg::kRa) << '\n');
  setResult64(ctx, ee_reg::kV0, previous);
  setResult64(ctx, ee_reg::kV1, previous >> 32);
}

}  // namespace

void GetMemorySize(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResultWord(ctx, kMemorySize); }

// The start is rounded up to 16 bytes, so 0x100001 becomes 0x100010. A size of 0 or 0xFFFFFFFF, or
// one reaching past the limit, gives the heap everything up to kHeapLimit.
void SetupHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t start = (arg(ctx, 0) + 15u) & ~15u;
  const uint32_t size = arg(ctx, 1);
  uint32_t end = kHeapLimit;
  // The sum is taken in 64 bits; in 32 bits a huge size could wrap round and pass as a small end.
  if (size != 0 && size != 0xFFFFFFFFu && uint64_t(start) + size <= kHeapLimit) end = start + size;
  if (runtime == nullptr) return setResultWord(ctx, start);
  runtime->configureGuestHeap(start, start < end ? end : kHeapLimit);
  setResultWord(ctx, runtime->guestHeapStart());
}

void EndOfHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  setResultWord(ctx, runtime != nullptr ? runtime->guestHeapEnd() : kHeapLimit);
}

// Records the main thread's stack and gp, and answers the initial stack pointer, rounded down to
// 16 bytes. A stack argument of 0xFFFFFFFF puts the stack at the end of RAM: size 0x10000 gives
// base 0x1FF0000 and result 0x2000000.
void SetupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = enterKernel(rdram, ctx, runtime);
  if (s == nullptr) return;
  const uint32_t gpArg = arg(ctx, 0);
  const uint32_t stackArg = arg(ctx, 1);
  const int32_t size = signedArg(ctx, 2);
  uint32_t gp = gprLow32(*ctx, ee_reg::kGp);
  if (gpArg != 0) {
    // A 32-bit value is held sign-extended in a 64-bit register, so 0x80011F80 is stored as
    // 0xFFFFFFFF80011F80.
    setGuestGpr64(*ctx, ee_reg::kGp, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(gpArg))));
    gp = gpArg;
  }
  uint32_t stack = 0;
  uint32_t result = kMemorySize;
  if (stackArg != 0xFFFFFFFFu) {
    stack = stackArg;
    if (stackArg == 0) {
      // With no stack named, the caller's present stack pointer is the answer and 0 is recorded as
      // the base.
      result = gprLow32(*ctx, ee_reg::kSp) & ~0xFu;
    } else {
      result = (size > 0 ? stackArg + static_cast<uint32_t>(size) : stackArg) & ~0xFu;
    }
  } else if (size < 1 || size > 0x1FFFFFF) {
    stack = kMemorySize;
  } else {
    stack = (kMemorySize - static_cast<uint32_t>(size)) & ~0xFu;
  }
  s->setThreadStack(stack, size >= 1 ? size : 0, gp);
  setResultWord(ctx, result);
}

void copyGuestMemory(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  // Set first so that the early returns below answer 0 as well.
  setResult(ctx, 0);
  const uint32_t destination = arg(ctx, 0);
  const uint32_t source = arg(ctx, 1);
  const uint32_t bytes = arg(ctx, 2);
  if (rdram == nullptr || bytes == 0) return;
  uint8_t* const scratchpad = scratchpadOf(runtime);
  const GuestRegionSpan to = resolveGuestRegion(rdram, scratchpad, destination);
  const GuestRegionSpan from = resolveGuestRegion(rdram, scratchpad, source);
  if (to.bytes == nullptr || from.bytes == nullptr) return;
  // The shorter region decides: 0x100 bytes asked with 0x40 left at the destination copies 0x40.
  // memmove is needed because the two ranges may overlap.
  const uint32_t n = std::min({bytes, to.remaining, from.remaining});
  std::memmove(to.bytes, from.bytes, n);
  if (n != bytes) noteClippedCopy(destination, source, bytes, n);
}

// Entry n lies at the vector base plus 4n, so number 4 reads 0x80011F90. An address that does not
// resolve reads as 0.
void readSyscallVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t address = kSyscallVectorAddress + 4u * arg(ctx, 0);
  uint32_t word = 0;
  if (const uint8_t* p = resolveKernelRange(rdram, scratchpadOf(runtime), address, 4)) std::memcpy(&word, p, 4);
  setResultWord(ctx, word);
}

// Searches aligned words from a0 up to, but not including, a1 and answers the first match's
// address, or 0. The start rounds up and the end down: 0x1001 to 0x100B examines only the word at
// 0x1004.
void findGuestWord(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t value = arg(ctx, 2);
  const uint64_t end = arg(ctx, 1) & ~3u;
  // Kept in 64 bits so that rounding up 0xFFFFFFFE gives 0x100000000, which ends the loop instead
  // of wrapping to address 0.
  uint64_t address = (uint64_t(arg(ctx, 0)) + 3) & ~uint64_t(3);
  uint8_t* const scratchpad = scratchpadOf(runtime);
  setResult(ctx, 0);
  while (address < end) {
    const GuestRegionSpan span = resolveGuestRegion(rdram, scratchpad, static_cast<uint32_t>(address));
    const uint64_t words = std::min<uint64_t>(end - address, span.remaining) / 4;
    if (span.bytes == nullptr || words == 0) return;  // nothing backs the rest of the range
    for (uint64_t i = 0; i < words; ++i) {
      uint32_t word;
      std::memcpy(&word, span.bytes + 4 * i, 4);
      if (sameGuestWord(word, value)) return setResultWord(ctx, static_cast<uint32_t>(address + 4 * i));
    }
    address += 4 * words;
  }
}

void resetTlb(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  uint32_t entries = 0;
  if (runtime != nullptr) {
    PS2Memory& memory = runtime->memory();
    entries = static_cast<uint32_t>(memory.tlb.size());
    for (uint32_t i = 0; i < entries; ++i) memory.writeTlbEntry(i, 0, 0, 0, false);
  }
  ctx->cop0Index = 0;
  ctx->cop0EntryLo0 = 0;
  ctx->cop0EntryLo1 = 0;
  ctx->cop0Context = 0;
  ctx->cop0PageMask = 0;
  ctx->cop0EntryHi = 0;
  // Random restarts at the highest entry index, for example 47 with 48 entries; without a runtime
  // there are none and it becomes 0.
  ctx->cop0Random = entries != 0 ? entries - 1 : 0;
  setResult(ctx, 0);
}

void GsSetCrt(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t interlaced = arg(ctx, 0);
  const uint32_t frameMode = arg(ctx, 2);
  if (runtime != nullptr) {
    uint64_t* words = runtime->memory().gsPrivileged.words;
    // Bit 0 selects interlace and bit 1 frame mode, so interlaced 1 with frameMode 1 stores 3.
    // Higher argument bits are dropped.
    words[GsPrivilegedRegisters::SMODE2] = ((frameMode & 1u) << 1) | (interlaced & 1u);
    // The low two bits enable the read circuits. If the guest has enabled neither, circuit 1 is
    // switched on so there is a picture to show; an existing choice is kept.
    if ((words[GsPrivilegedRegisters::PMODE] & 3u) == 0) words[GsPrivilegedRegisters::PMODE] |= 1u;
  }
  RUNTIME_LOG("PS2 GsSetCrt: interlaced=" << signedArg(ctx, 0) << ", videoMode=" << signedArg(ctx, 1)
                                          << ", frameMode=" << signedArg(ctx, 2) << '\n');
  setResult(ctx, 0);
}

void GsGetIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime == nullptr) return setResult(ctx, 0);
  gsGetImr(ctx, runtime);
}
void iGsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsGetIMR(rdram, ctx, runtime); }

void GsPutIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime == nullptr) return setResult(ctx, 0);
  gsPutImr(ctx, runtime);
}
void iGsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsPutIMR(rdram, ctx, runtime); }

}  // namespace ps2_syscalls
