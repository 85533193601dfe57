/*
 * Carries out EE-to-IOP transfers at once, inside the syscall. setSifDma reads and checks the
 * descriptors, copies each accepted range through a host buffer, raises one DMAC interrupt and
 * takes an id. The EE copy helpers split a range into runs that are contiguous in host memory. The
 * register calls only pass their arguments to the shared command state.
 */
#include "sif_registers_dma.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ee_kernel.h"
#include "ee_syscall_abi.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"

namespace ps2_syscalls {
namespace {

using namespace ee_syscall_abi;

constexpr uint32_t kMaxDescriptors = 32;
constexpr uint32_t kDescriptorBytes = 16;
constexpr int32_t kMaxTransferBytes = 0x2000000;
constexpr int kSifDmaCause = 5;

constexpr uint32_t kScratchpadWindow = 0x70000000u;
constexpr uint32_t kScratchpadBytes = 0x4000u;
constexpr uint32_t kRdramBlock = 0x2000000u;

struct SifDmaDescriptor {
  uint32_t source = 0;
  uint32_t destination = 0;
  uint32_t size = 0;
};

bool overlaps(uint32_t first, uint32_t last, uint32_t low, uint32_t high) { return first <= high && last >= low; }

bool inScratchpadWindow(uint32_t address, uint32_t& offset) {
  // Bit 31 is dropped, and the unsigned subtraction makes lower addresses wrap to huge offsets, so
  // one comparison tests both ends. 0x70000010 gives 0x10, while 0x00100000 gives 0x90100000 and
  // fails.
  offset = (address & 0x7FFFFFFFu) - kScratchpadWindow;
  return offset < kScratchpadBytes;
}

// Guest words are little-endian; each byte is resolved on its own so a word
// at the end of a region never reads past its host block.
bool readRuleWord(uint8_t* rdram, uint32_t address, uint32_t& value) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* byte = guestPointer(rdram, address + i);
    if (byte == nullptr) return false;
    word |= uint32_t(*byte) << (8 * i);
  }
  // The caller's value changes only once all four bytes have been resolved.
  value = word;
  return true;
}

bool readDescriptor(uint8_t* rdram, uint32_t address, SifDmaDescriptor& d) {
  return readRuleWord(rdram, address, d.source) && readRuleWord(rdram, address + 4, d.destination) &&
         readRuleWord(rdram, address + 8, d.size);
}

// The guest address rule maps runs linearly up to the end of the scratchpad
// window or of a 32 MiB RDRAM block; anything else goes a byte at a time.
uint32_t linearRun(uint32_t address) {
  uint32_t offset = 0;
  if (inScratchpadWindow(address, offset)) return kScratchpadBytes - offset;
  if (address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u)) {
    // At 0x81FFFFF0 this leaves 0x10 bytes before the block ends and the address has to be
    // resolved again.
    return kRdramBlock - (address & (kRdramBlock - 1));
  }
  return 1;
}

// Calls copy(host pointer, offset into the caller's buffer, count) for each
// run of the range the guest address rule maps linearly.
template <typename Copy>
bool forEachLinearRun(uint8_t* rdram, uint32_t address, uint32_t length, Copy copy) {
  for (uint32_t done = 0; done < length;) {
    uint8_t* host = guestPointer(rdram, address + done);
    // The pointer holds only for the run that starts here. When a later run fails, the earlier
    // ones have already been copied.
    if (host == nullptr) return false;
    const uint32_t n = std::min(length - done, linearRun(address + done));
    copy(host, done, n);
    done += n;
  }
  return true;
}

// The whole array is checked before a byte moves, so a refused call leaves
// IOP memory as it was.
bool acceptDescriptors(uint8_t* rdram, PS2Runtime* runtime, uint32_t descriptors, uint32_t count,
                       std::vector<SifDmaDescriptor>& accepted) {
  for (uint32_t i = 0; i < count; ++i) {
    SifDmaDescriptor d;
    if (!readDescriptor(rdram, descriptors + i * kDescriptorBytes, d)) return false;
    const int32_t size = static_cast<int32_t>(d.size);
    // An empty or negative descriptor is skipped without a look at its addresses and does not
    // refuse the call.
    if (size <= 0) continue;
    // Refusing a null runtime here means that any accepted descriptor guarantees a runtime for the
    // transfer loop.
    if (size > kMaxTransferBytes || runtime == nullptr) return false;
    if (!isSifEeRangeValid(rdram, d.source, d.size)) return false;
    if (!runtime->isIopRangeValid(d.destination, d.size)) return false;
    accepted.push_back(d);
  }
  return true;
}

// Transfers already made stay made when a later one fails.
bool transfer(uint8_t* rdram, PS2Runtime& runtime, const SifDmaDescriptor& d) {
  runtime.tickIop(rdram, IopTransferEvent{0, 0, d.source, d.destination, d.size});
  // The data passes through a host buffer, so an EE read that fails halfway writes nothing to the
  // IOP for this descriptor.
  std::vector<uint8_t> bytes(d.size);
  if (!readSifEeBytes(rdram, d.source, bytes.data(), d.size)) return false;
  if (!runtime.writeIopMemory(d.destination, bytes.data(), d.size)) return false;
  runtime.tickIop(rdram, IopTransferEvent{0, 1, d.source, d.destination, d.size});
  return true;
}

}  // namespace

SifDmaTransferIds& SifDmaTransferIds::instance() {
  static SifDmaTransferIds ids;
  return ids;
}

uint32_t SifDmaTransferIds::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // After 0xFFFFFFFF the counter stands at 0; this call then answers 1 and leaves 2 for the next.
  if (next_ == 0) {
    next_ = 2;
    return 1;
  }
  return next_++;
}

bool isSifEeRangeValid(const uint8_t* rdram, uint32_t address, uint32_t length) {
  if (rdram == nullptr) return false;
  if (length == 0) return true;
  // The sum needs 64 bits: 0xFFFFFFF0 with length 0x20 ends at 0x10000000F, which would look like
  // a small address in 32.
  const uint64_t end = uint64_t(address) + length - 1;
  if (end > 0xFFFFFFFFu) return false;
  const uint32_t last = static_cast<uint32_t>(end);
  if (overlaps(address, last, 0x40000000u, kScratchpadWindow - 1)) return false;
  // Both ends are inclusive, so 0x20 bytes from 0x70003FF0 end at 0x7000400F and are refused here.
  if (overlaps(address, last, kScratchpadWindow + kScratchpadBytes, 0x7FFFFFFFu)) return false;
  if (overlaps(address, last, 0xC0000000u, 0xFFFFFFFFu)) return false;
  // The gaps on both sides are already ruled out, so a range that touches the scratchpad lies
  // wholly inside it.
  if (overlaps(address, last, kScratchpadWindow, kScratchpadWindow + kScratchpadBytes - 1)) {
    return scratchpadBase != nullptr;
  }
  return true;
}

bool readSifEeBytes(uint8_t* rdram, uint32_t address, uint8_t* out, uint32_t length) {
  return forEachLinearRun(rdram, address, length,
                          [out](const uint8_t* host, uint32_t at, uint32_t n) { std::memcpy(out + at, host, n); });
}

bool writeSifEeBytes(uint8_t* rdram, uint32_t address, const uint8_t* bytes, uint32_t length) {
  return forEachLinearRun(rdram, address, length,
                          [bytes](uint8_t* host, uint32_t at, uint32_t n) { std::memcpy(host, bytes + at, n); });
}

uint32_t setSifDma(uint8_t* rdram, PS2Runtime* runtime, uint32_t descriptors, uint32_t count,
                   SifDmaTransferIds& ids) {
  if (descriptors == 0 || count == 0 || count > kMaxDescriptors) return 0;
  std::vector<SifDmaDescriptor> accepted;
  accepted.reserve(count);
  if (!acceptDescriptors(rdram, runtime, descriptors, count, accepted)) return 0;
  for (const SifDmaDescriptor& d : accepted) {
    if (!transfer(rdram, *runtime, d)) return 0;
  }
  // Raised once per call, after all the copies, and also when every descriptor was skipped. The
  // runtime can be null only in that last case.
  if (runtime != nullptr) raiseDmacInterrupt(rdram, *runtime, kSifDmaCause);
  return ids.take();
}

void sceSifDmaStat(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, -1); }

void sceSifSetDma(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setResultWord(ctx, setSifDma(rdram, runtime, arg(ctx, 0), arg(ctx, 1), SifDmaTransferIds::instance()));
}

void sceSifSetReg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setResultWord(ctx, SifCommandState::instance().setRegister(arg(ctx, 0), arg(ctx, 1)));
}

void sceSifGetReg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setResultWord(ctx, SifCommandState::instance().readRegister(arg(ctx, 0)));
}

}  // namespace ps2_syscalls
