/*
 * Connects the game's SIF command calls to the shared handler and register tables and to the
 * runtime's IOP memory. Registration stores a guest function and its data word by command id;
 * dispatchSifCommand later looks that entry up, copies the packet into guest memory and queues the
 * function on the EE scheduler. The two transfer calls move bytes between EE and IOP memory
 * through a host buffer, checking the IOP range first. Arguments come from the guest registers,
 * and from the guest stack for the send call's fifth and sixth.
 */
#include "sif_commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <vector>

#include "context_words.h"
#include "ee_kernel.h"
#include "ee_syscall_abi.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"
#include "runtime_log.h"
#include "sif_command_state.h"
#include "sif_guest_records.h"
#include "sif_registers_dma.h"

void resetSif() { ps2_syscalls::SifCommandState::instance().reset(); }

namespace ps2_stubs {
namespace {

using ee_syscall_abi::setResult;
using ee_syscall_abi::setResultWord;
using ps2_syscalls::SifCommandState;

// 32 MiB; checking against it before the host buffer is allocated bounds that allocation.
constexpr int32_t kMaxOtherDataBytes = 0x2000000;
constexpr uint32_t kOversizeWarnings = 32;
constexpr uint32_t kSendLogLines = 5;
constexpr uint32_t kIopAllocationAlignment = 64;

uint32_t reg(const R5900Context* ctx, int r) { return gprLow32(*ctx, r); }

// Sign-extends the word to 64 bits, as a 32-bit load does on the EE: 0x80001000 becomes
// 0xFFFFFFFF80001000.
void setArgument(R5900Context& ctx, int r, uint32_t value) {
  setGprResult64(ctx, r, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))));
}

}  // namespace

bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t commandId, const uint8_t* packet,
                        uint32_t length) {
  if (rdram == nullptr || runtime == nullptr || packet == nullptr) return false;
  if (length < kMinSifCommandBytes || length > kMaxSifCommandBytes) return false;
  // This is a copy taken under the SIF mutex, so the queued call keeps this function and data word
  // even if the handler is replaced or removed before it runs.
  const auto handler = SifCommandState::instance().handler(commandId);
  if (!handler || handler->function == 0 || !runtime->hasFunction(handler->function)) return false;
  EeScheduler* kernel = eeKernelScheduler(*runtime);
  if (kernel == nullptr) return false;

  // The handler needs a guest address, and it runs after this function has returned, when the
  // caller's packet may be gone. From here on, each failure path has to free the copy.
  const uint32_t copy = runtime->guestMalloc(length, 16);
  if (copy == 0) return false;
  uint8_t* bytes = guestSpan(rdram, copy, length);
  if (bytes == nullptr) {
    runtime->guestFree(copy);
    return false;
  }
  std::copy(packet, packet + length, bytes);
  try {
    R5900Context call = runtime->mainContext;
    call.pc = handler->function;
    setArgument(call, ee_reg::kA0, copy);
    setArgument(call, ee_reg::kA1, handler->data);
    setArgument(call, ee_reg::kA2, 0);
    setArgument(call, ee_reg::kA3, 0);
    setGprResult64(call, ee_reg::kSp, 0);
    setGprResult64(call, ee_reg::kRa, 0);
    // Once queued, the completion callback is what frees the guest copy, after the handler has
    // run; if queueing throws, the catch block frees it instead.
    kernel->queueInvocation(EeInvocation(
        EeInvocationKind::SifCommand, call, [runtime, copy](R5900Context&, R5900Context&) { runtime->guestFree(copy); },
        commandId));
  } catch (const std::exception&) {
    runtime->guestFree(copy);
    return false;
  }
  return true;
}

void registerSifCommandHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  SifCommandState::instance().setHandler(reg(ctx, ee_reg::kA0),
                                         ps2_syscalls::SifCommandHandler{reg(ctx, ee_reg::kA1), reg(ctx, ee_reg::kA2)});
  setResult(ctx, 0);
}

void removeSifCommandHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  SifCommandState::instance().removeHandler(reg(ctx, ee_reg::kA0));
  setResult(ctx, 0);
}

void sifInitCommands(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  SifCommandState::instance().reset();
  setResult(ctx, 0);
}

void markSifCommandsReady(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

void sceSifSendCmd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  static std::atomic<uint32_t> logged{0};
  const uint32_t commandId = reg(ctx, ee_reg::kA0);
  const uint32_t packet = reg(ctx, ee_reg::kA1);
  const uint32_t packetSize = reg(ctx, ee_reg::kA2);
  const uint32_t extraSource = reg(ctx, ee_reg::kA3);
  const uint32_t sp = reg(ctx, ee_reg::kSp);
  // The fifth and sixth arguments are on the guest stack. An unreadable word counts as 0, which
  // makes the condition below skip the transfer and still answer 1.
  const uint32_t extraDestination = ps2_syscalls::guestWordOrZero(rdram, sp + 16);
  const uint32_t extraSize = ps2_syscalls::guestWordOrZero(rdram, sp + 20);
  if (logged.fetch_add(1, std::memory_order_relaxed) < kSendLogLines) {
    RUNTIME_LOG("[sceSifSendCmd] cid=0x" << std::hex << commandId << " packet=0x" << packet << " psize=0x"
                                          << packetSize << " extra=0x" << extraDestination << std::dec << '\n');
  }
  int32_t answer = 1;
  if (extraSize != 0 && extraSource != 0 && extraDestination != 0) {
    // The extra destination names IOP memory: the bytes go there, never into
    // low EE RAM.
    const uint32_t cut = extraSize > ps2_syscalls::kClampedCopyLimit ? ps2_syscalls::kClampedCopyLimit : extraSize;
    // The range is tested with the cut length: a request for 0x180000 bytes needs just the first
    // 0x100000 to be valid.
    if (runtime == nullptr || !runtime->isIopRangeValid(extraDestination, cut)) {
      answer = 0;
    } else {
      if (cut != extraSize) ps2_syscalls::warnClampedCopy(extraSize, cut, extraDestination, extraSource);
      std::vector<uint8_t> bytes(cut);
      // Reading stops at the first unmapped source byte; the bytes before it are still written,
      // and the answer stays 1 even if none could be read.
      const uint32_t read = ps2_syscalls::readGuestBytesUntilUnmapped(rdram, extraSource, bytes.data(), cut);
      if (read != 0) runtime->writeIopMemory(extraDestination, bytes.data(), read);
    }
  }
  setResult(ctx, answer);
}

void sceSifGetOtherData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  static std::atomic<uint32_t> warned{0};
  const uint32_t receiveRecord = reg(ctx, ee_reg::kA0);
  const uint32_t source = reg(ctx, ee_reg::kA1);
  const uint32_t destination = reg(ctx, ee_reg::kA2);
  const int32_t size = static_cast<int32_t>(reg(ctx, ee_reg::kA3));
  if (size <= 0) return setResult(ctx, 0);
  if (size > kMaxOtherDataBytes) {
    if (warned.fetch_add(1, std::memory_order_relaxed) < kOversizeWarnings) {
      std::fprintf(stderr, "sceSifGetOtherData rejected oversized transfer size=0x%x\n", static_cast<uint32_t>(size));
    }
    return setResult(ctx, -1);
  }
  const uint32_t length = static_cast<uint32_t>(size);
  // Phase 0 goes out before the range checks, so a refused transfer has a phase 0 notice and no
  // phase 1.
  if (runtime != nullptr) runtime->tickIop(rdram, IopTransferEvent{1, 0, source, destination, length});
  if (runtime == nullptr || !runtime->isIopRangeValid(source, length) ||
      !ps2_syscalls::isSifEeRangeValid(rdram, destination, length)) {
    return setResult(ctx, -1);
  }
  // The whole block is read from IOP memory before any EE byte is written, so a failed IOP read
  // leaves the destination as it was.
  std::vector<uint8_t> bytes(length);
  if (!runtime->readIopMemory(source, bytes.data(), length) ||
      !ps2_syscalls::writeSifEeBytes(rdram, destination, bytes.data(), length)) {
    return setResult(ctx, -1);
  }
  // The record's words at 0x10, 0x14 and 0x18 receive source, destination and size. A record that
  // isn't mapped is skipped, and the call still returns 0.
  ps2_syscalls::GuestRecord record(rdram, receiveRecord + 0x10, 12);
  if (record) {
    record.setWord(0, source);
    record.setWord(4, destination);
    record.setWord(8, length);
  }
  runtime->tickIop(rdram, IopTransferEvent{1, 1, source, destination, length});
  setResult(ctx, 0);
}

void allocIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t size = reg(ctx, ee_reg::kA0);
  setResultWord(ctx, runtime != nullptr ? runtime->allocIopMemory(size, kIopAllocationAlignment) : 0);
}

// Unlike allocIopHeap, takes the size from a1; a0 is not read. Without a runtime the answer is 0.
void allocIopSystemMemory(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t size = reg(ctx, ee_reg::kA1);
  setResultWord(ctx, runtime != nullptr ? runtime->allocIopMemory(size, kIopAllocationAlignment) : 0);
}

void resetIopFromEe(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime != nullptr) runtime->resetIop();
  setResult(ctx, 1);
}

void returnFirstArgument(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResultWord(ctx, reg(ctx, ee_reg::kA0)); }

void returnSecondArgument(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResultWord(ctx, reg(ctx, ee_reg::kA1)); }

void guestPrintfStub(uint8_t*, R5900Context*, PS2Runtime*) {}

}  // namespace ps2_stubs
