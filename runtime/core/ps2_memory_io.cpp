// The I/O page: what a register read returns and what a register write does.
//
// Registers without a behaviour of their own are plain words in ioRegisters.
// Device groups (timers, DMA channels, VIF and GIF state) are decided here
// before the plain word store, each group by a step of its own.
#include "ps2_memory.h"

using namespace ps2_map;

namespace {

constexpr uint32_t kIpuCmd = 0x10002000u;
constexpr uint32_t kIpuCtrl = 0x10002010u;
constexpr uint32_t kIpuBp = 0x10002020u;
constexpr uint32_t kIpuTop = 0x10002030u;
constexpr uint32_t kGifCtrl = 0x10003000u;
constexpr uint32_t kGifMode = 0x10003010u;
constexpr uint32_t kGifStat = 0x10003020u;
constexpr uint32_t kDmaFirst = 0x10008000u;
constexpr uint32_t kDmaLast = 0x1000EFFFu;
constexpr uint32_t kChcrStart = 0x100u;

bool inRange(uint32_t p, uint32_t first, uint32_t last) { return p >= first && p <= last; }

}  // namespace

uint32_t PS2Memory::readIORegister(uint32_t p) {
  if (isGsPrivilegedAddress(p)) return readGsPrivileged32(p);

  if (inRange(p, kIpuCmd, kIpuTop)) {
    switch (p) {
      case kIpuCmd:
      case kIpuBp:
      case kIpuTop: return ioWord(p);
      case kIpuCtrl: return ioWord(p) & 0x7FFFFFFFu;
      default: return 0;
    }
  }

  if (p == kGifStat) {
    return (storedIoWord(kGifStat) & 0xFFFFFFF0u) | (storedIoWord(kGifCtrl) & 0x8u) |
           (storedIoWord(kGifMode) & 0x5u) | (path3Masked ? 2u : 0u);
  }

  // Transfers finish inside the store that starts them, so a guest polling
  // STR of a channel control word (or D_CTRL) always sees it clear.
  if (inRange(p, kDmaFirst, kDmaLast) && (p & 0xFFu) == 0) {
    uint32_t& word = ioWord(p);
    word &= ~kChcrStart;
    return word;
  }

  if (inRange(p, 0x10000200u, 0x100002FFu)) return 0;
  if (inRange(p, 0x1000F200u, 0x1000F260u)) {
    if (p == 0x1000F230u) return 0x60000u;
    if (p == 0x1000F240u) return 0xF0000002u;
    return 0;
  }

  return storedIoWord(p);
}

bool PS2Memory::writeIORegister(uint32_t p, uint32_t value) {
  ioRegisters[p] = value;
  return false;
}

void PS2Memory::writeVifFifo(int /*vif*/, const __m128i& /*qword*/) {
  // The FIFO quadword belongs to the VIF command stream, never to the
  // register words: nothing is stored for it.
}
