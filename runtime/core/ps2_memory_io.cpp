// The I/O page: what a register read returns and what a register write does.
//
// Registers without a behaviour of their own are plain words in ioRegisters.
// Device groups (timers, IPU, DMA status, VIF and GIF state) are decided here
// before the plain word store, each group by a step of its own. While a VIF1
// job runs on the worker, most of the page belongs to it: other threads let
// the job finish before they look at VIF, GIF or DMA state.
#include "ps2_memory.h"

#include "vif1_worker.h"
#include "vif_stream.h"

using namespace ps2_map;

namespace {

constexpr uint32_t kGifCtrl = 0x10003000u;
constexpr uint32_t kGifMode = 0x10003010u;
constexpr uint32_t kVif0First = 0x10003800u;
constexpr uint32_t kVif0Last = 0x100039FFu;
constexpr uint32_t kVif1First = 0x10003C00u;
constexpr uint32_t kVif1Last = 0x10003DFFu;
constexpr uint32_t kVif1Chcr = 0x10009000u;
constexpr uint32_t kDmaFirst = 0x10008000u;
constexpr uint32_t kDmaLast = 0x1000EFFFu;
constexpr uint32_t kChcrStart = 0x100u;

constexpr uint32_t kVif1Fbrst = 0x10003C10u;

bool inRange(uint32_t p, uint32_t first, uint32_t last) { return p >= first && p <= last; }

// The part of the page a VIF1 job can be changing. The IPU and scratchpad
// channels have nothing to do with VIF1 and never wait.
bool sharedWithVif1Job(uint32_t p) {
  return inRange(p, 0x10003000u, 0x1000FFFFu) && !inRange(p, 0x1000B000u, 0x1000BFFFu) &&
         !inRange(p, 0x1000D000u, 0x1000DFFFu);
}

}  // namespace

void PS2Memory::waitForVif1BeforeRead(uint32_t p) {
  Vif1Worker& worker = *vif1Worker_;
  if (!worker.isJobPending() || worker.onWorkerThread()) return;
  // A guest polling for the end of a VIF1 transfer must not block on it:
  // these two only take a completion that is ready.
  if (p == kVif1Chcr || p == kDStat) {
    worker.completeFinishedJob();
    return;
  }
  if (!sharedWithVif1Job(p)) return;
  worker.waitIdle();
  worker.completeFinishedJob();
}

void PS2Memory::waitForVif1BeforeWrite(uint32_t p) {
  Vif1Worker& worker = *vif1Worker_;
  if (!worker.isJobPending() || worker.onWorkerThread()) return;
  if (p == kDStat || !sharedWithVif1Job(p)) return;
  worker.waitIdle();
  worker.completeFinishedJob();
}

namespace {

// The words of a VIF register file that its command stream keeps, by offset
// in the VIF's register page; null for the others (FBRST, ERR, reserved).
uint32_t* streamRegister(VifRegisters& r, uint32_t offset) {
  switch (offset) {
    case 0x00: return &r.stat;
    case 0x30: return &r.mark;
    case 0x40: return &r.cycle;
    case 0x50: return &r.mode;
    case 0x60: return &r.num;
    case 0x70: return &r.mask;
    case 0x80: return &r.code;
    case 0x90: return &r.itops;
    case 0xA0: return &r.base;
    case 0xB0: return &r.ofst;
    case 0xC0: return &r.tops;
    case 0xD0: return &r.itop;
    case 0xE0: return &r.top;
    default: break;
  }
  if (offset >= 0x100 && offset < 0x140 && (offset & 0xF) == 0) return &r.row[(offset - 0x100) >> 4];
  if (offset >= 0x140 && offset < 0x180 && (offset & 0xF) == 0) return &r.col[(offset - 0x140) >> 4];
  return nullptr;
}

// The guest-writable words of a register file and what a store leaves in them.
void storeVifRegister(VifRegisters& r, uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x30:
      r.mark = value & 0xFFFFu;
      r.stat &= ~0x40u;
      break;
    case 0x40: r.cycle = value & 0xFFFFu; break;
    case 0x50: r.mode = value & 0x3u; break;
    case 0x60: r.num = value & 0xFFu; break;
    case 0x70: r.mask = value; break;
    case 0x80: r.code = value; break;
    case 0x90: r.itops = value & 0x3FFu; break;
    case 0xA0: r.base = value & 0x3FFu; break;
    case 0xB0: r.ofst = value & 0x3FFu; break;
    case 0xC0: r.tops = value & 0x3FFu; break;
    case 0xD0: r.itop = value & 0x3FFu; break;
    case 0xE0: r.top = value & 0x3FFu; break;
    default: break;  // STAT, ERR and the rest keep only the stored word
  }
}

}  // namespace

uint32_t PS2Memory::readIORegister(uint32_t p) {
  waitForVif1BeforeRead(p);

  int timer = 0;
  ee_timer::Register reg{};
  if (ee_timer::decodeRegister(p, timer, reg)) return readTimerRegister(timer, reg);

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

  // The VIF register files change under the command streams; a read shows
  // what the stream keeps, not the word last stored.
  if (inRange(p, kVif1First, kVif1Last)) {
    if (const uint32_t* reg = streamRegister(vif1Regs, p - kVif1First)) return *reg;
  }
  // VIF0's stored words stay as the guest wrote them; only those that the
  // guest cannot write come from its file.
  if (p == kVif0First) return vif0Regs.stat;
  if (p == kVif0First + 0x60) return vif0Regs.num;
  if (p == kVif0First + 0x80) return vif0Regs.code;

  if (inRange(p, 0x10000200u, 0x100002FFu)) return 0;
  if (inRange(p, 0x1000F200u, 0x1000F260u)) {
    if (p == 0x1000F230u) return 0x60000u;
    if (p == 0x1000F240u) return 0xF0000002u;
    return 0;
  }

  return storedIoWord(p);
}

bool PS2Memory::writeIORegister(uint32_t p, uint32_t value) {
  waitForVif1BeforeWrite(p);

  int timer = 0;
  ee_timer::Register reg{};
  if (ee_timer::decodeRegister(p, timer, reg)) {
    writeTimerRegister(timer, reg, value);
    return true;
  }

  if (inRange(p, kIpuCmd, kIpuTop)) {
    writeIpuRegister(p, value);
    return true;
  }

  if (p == kDStat) {
    writeDStat(value);
    return true;
  }

  ioRegisters[p] = value;

  if (inRange(p, kVif1First, kVif1Last)) {
    vifRegisterWriteCount.fetch_add(1, std::memory_order_relaxed);
    writeVif1Register(p, value);
    return true;
  }
  if (inRange(p, kVif0First, kVif0Last)) {
    vifRegisterWriteCount.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (inRange(p, kDmaFirst, kDmaLast)) {
    if ((p & 0xFFu) == 0 && (value & kChcrStart)) startDmaChannel(p, value);
    return true;
  }
  return false;
}

void PS2Memory::writeIpuRegister(uint32_t p, uint32_t value) {
  if (p != kIpuCtrl) {
    ioWord(p) = value;
    return;
  }
  ioWord(kIpuCtrl) = value & 0x7FFFFFFFu;
  if (value & 0x40000000u) {  // reset
    ioWord(kIpuCmd) = 0;
    ioWord(kIpuBp) = 0;
    ioWord(kIpuTop) = 0;
  }
}

void PS2Memory::writeDStat(uint32_t value) {
  const uint32_t old = storedIoWord(kDStat);
  // Status bits 0-9 are cleared by writing 1, mask bits 16-25 toggled by it;
  // bit 31 follows from the result, never from the value.
  uint32_t word = (old & 0x7C00FC00u) | ((old ^ value) & 0x03FF0000u) | (old & ~value & 0x3FFu);
  if ((word & 0x3FFu) & ((word >> 16) & 0x3FFu)) word |= 0x80000000u;
  ioWord(kDStat) = word;
}

void PS2Memory::writeVif1Register(uint32_t p, uint32_t value) {
  VifRegisters& r = vif1Regs;
  if (p == kVif1Fbrst) {
    if (value & 0x1u) resetVif1();
    if (value & 0x8u) r.stat &= ~0x3F00u;  // stall bits
    return;
  }
  storeVifRegister(r, p - kVif1First, value);
}

void PS2Memory::resetVif1() {
  std::unique_lock<std::mutex> gifPath = enterGifPath();
  const bool wasMasked = path3Masked;
  vif1Regs = VifRegisters{};
  vif1CommandCarry.clear();
  pendingImageQwords = 0;
  pendingImageDirectHL = false;
  path3Masked = false;
  // Packets held back while PATH3 was masked go out now, after the reset.
  if (wasMasked) releaseHeldPath3Locked(true);
}

void PS2Memory::writeVifFifo(int vif, const __m128i& qword) {
  // The FIFO quadword belongs to the VIF command stream, never to the
  // register words. VIF1's stream is the worker's while a job runs.
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), qword);
  if (vif == 0) {
    processVif0Stream(*this, bytes, 16);
    return;
  }
  vif1Worker_->waitIdle();
  processVif1Stream(*this, bytes, 16);
}

void PS2Memory::setPath3Masked(bool masked) {
  std::unique_lock<std::mutex> gifPath = enterGifPath();
  const bool wasMasked = path3Masked;
  path3Masked = masked;
  if (wasMasked && !masked) releaseHeldPath3Locked(true);
}
