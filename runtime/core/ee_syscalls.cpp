// Exception entries of generated code, the syscall entry and the kernel maps
// that the runtime keeps for the EE kernel.
#include <cstring>
#include <stdexcept>

#include "ee_exceptions.h"
#include "ps2_runtime.h"

using namespace ee_exception;

// Takes the code as the guest numbers it; only kTlbLoad selects the refill vector, and with
// Status.BEV set even that makes no difference.
void PS2Runtime::raiseException(R5900Context* ctx, int code) {
  const uint32_t c = static_cast<uint32_t>(code);
  // Overflow traps are never refills; a TLB load exception always is.
  raiseEeException(ctx, c, c == kTlbLoad);
}

void PS2Runtime::raiseBreak(uint8_t* /*rdram*/, R5900Context* ctx) { raiseEeException(ctx, kBreakpoint, false); }

// Cuts the entry out of the COP0 registers: EntryLo0 bits 6-25 are the frame number and bit 1 the
// valid bit, so 0x47 means frame 1, valid. A write the memory refuses shows up as a
// reserved-instruction exception.
void PS2Runtime::tlbWrite(uint8_t* /*rdram*/, R5900Context* ctx) {
  const bool written = ps2Memory.writeTlbEntry(ctx->cop0Index & 0x3Fu, ctx->cop0EntryHi & 0xFFFFF000u,
                                               (ctx->cop0EntryLo0 >> 6) & 0xFFFFFu,
                                               ctx->cop0PageMask & 0x01FFE000u, (ctx->cop0EntryLo0 & 2u) != 0);
  if (!written) raiseEeException(ctx, kReserved, false);
}

uint32_t PS2Runtime::afterEret(R5900Context* ctx) {
  ctx->eretScratch[0] = 0;
  ctx->eretScratch[1] = 0;
  return 0;
}

bool PS2Runtime::handleSyscall(uint8_t* rdram, R5900Context* ctx, uint32_t code) {
  if (ctx->inDelaySlot) {
    throw std::runtime_error(
        "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block "
        "model and is structurally unsupported by the emulator.");
  }
  // A non-zero code in the instruction is the number itself; otherwise the low word of register 3
  // (v1) holds it. Code 0 with v1 = 0x40 dispatches 0x40. The report below gets the raw code, not
  // this number.
  const uint32_t number = code != 0 ? code : static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[3]));
  if (kernelEntries.dispatchSyscallNumber && kernelEntries.dispatchSyscallNumber(number, rdram, ctx, this)) {
    return true;
  }
  if (kernelEntries.reportUnimplementedSyscall) {
    return kernelEntries.reportUnimplementedSyscall(rdram, ctx, this, code);
  }
  return false;
}

// Handler 0 removes the override. The map is changed first, so the override holds even without
// RDRAM or when the number's word lies outside the kernel words; findSyscallOverride reads the map
// only.
void PS2Runtime::setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler) {
  std::lock_guard<std::mutex> lock(kernelMapMutex);
  if (handler != 0) {
    syscallOverrides[number] = handler;
  } else {
    syscallOverrides.erase(number);
  }
  if (!rdram) return;
  // Worked out in 64 bits so that 4 x number cannot overflow; a negative number lands below the
  // vector and is dropped once the offset falls under 0.
  const int64_t offset = kSyscallVector + 4 * int64_t(number);
  if (offset < 0 || offset + 4 > kKernelWordsEnd) return;
  // Removal stores 0 in the guest's table word and takes its offset out of kernelWrittenWords, so
  // the set names just the words that hold a handler.
  std::memcpy(rdram + offset, &handler, 4);
  if (handler != 0) {
    kernelWrittenWords.insert(static_cast<uint32_t>(offset));
  } else {
    kernelWrittenWords.erase(static_cast<uint32_t>(offset));
  }
}

// On a miss `handler` keeps the caller's value, so only the result tells whether it was set.
bool PS2Runtime::findSyscallOverride(int32_t number, uint32_t& handler) {
  std::lock_guard<std::mutex> lock(kernelMapMutex);
  auto it = syscallOverrides.find(number);
  if (it == syscallOverrides.end()) return false;
  handler = it->second;
  return true;
}

void PS2Runtime::dropThreadExitHandlers(int32_t threadId) {
  std::lock_guard<std::mutex> lock(kernelMapMutex);
  threadExitHandlers.erase(threadId);
}

// Moves the list out and erases its entry under one lock, so each registered handler is handed out
// once; a second call for the thread returns an empty list.
std::vector<ThreadExitHandler> PS2Runtime::takeThreadExitHandlers(int32_t threadId) {
  std::lock_guard<std::mutex> lock(kernelMapMutex);
  auto it = threadExitHandlers.find(threadId);
  if (it == threadExitHandlers.end()) return {};
  std::vector<ThreadExitHandler> list = std::move(it->second);
  threadExitHandlers.erase(it);
  return list;
}

// Returns a copy made under the lock, so the caller can walk the offsets while other threads set
// overrides.
std::vector<uint32_t> PS2Runtime::kernelWrittenWordOffsets() {
  std::lock_guard<std::mutex> lock(kernelMapMutex);
  return {kernelWrittenWords.begin(), kernelWrittenWords.end()};
}
