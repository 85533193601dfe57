/*
 * Carries out the guest's DMA library calls on the emulated channel registers. A send resolves its
 * channel argument to a register base, programs the channel, lets the memory object run the
 * transfer and raises interrupts for the channels that finished. It also leaves a mark in the
 * process-wide DmaSendRecord, which a later sync consumes; callers take that record's mutex
 * themselves. Handlers read arguments from a0 upward and leave a signed result in v0.
 */
#include "ee_dma_library.h"

#include <cstring>

#include "dma_tag.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"
#include "runtime_log.h"
#include "vif1_worker.h"

namespace ee_dma_library {

namespace {

using namespace dma_channel;

constexpr int kGprV0 = 2;
constexpr int kGprA0 = 4;

uint32_t arg(const R5900Context* ctx, int n) { return uint32_t(_mm_cvtsi128_si32(ctx->gpr[kGprA0 + n])); }
// The value is sign-extended to 64 bits, so -1 fills the low half of v0 with ones.
void setResult(R5900Context* ctx, int32_t value) { ctx->gpr[kGprV0] = _mm_set_epi64x(0, int64_t(value)); }

// A word of guest memory as the handlers have always reached it: the
// scratchpad window through the current scratchpad (nothing without one),
// everything else folded into RDRAM. False when the word does not fit.
bool readGuestWord(uint8_t* rdram, uint32_t address, uint32_t& value) {
  if (ps2_map::isScratchpadWindow(address)) {
    const uint32_t offset = ps2_map::scratchpadOffset(address);
    if (!scratchpadBase || offset + 4 > ps2_map::kScratchpadSize) return false;
    std::memcpy(&value, scratchpadBase + offset, 4);
    return true;
  }
  const uint8_t* p = guestPointer(rdram, address);
  // guestPointer gives only the start of the word, so its end is checked here against RDRAM.
  if (!p || uint64_t(p - rdram) + 4 > ps2_map::kRdramSize) return false;
  std::memcpy(&value, p, 4);
  return true;
}

int channelOf(uint32_t base) {
  for (int n = 0; n < 10; ++n)
    if (kBases[n] == base) return n;
  return -1;
}

// D_CTRL codes of the environment's channel fields.
uint32_t stallSourceCode(uint8_t channel) {
  // In kBases order these are SIF0, from-SPR and IPU-from; another channel gives 0, no stall
  // source.
  switch (channel) {
    case 5: return 1;
    case 8: return 2;
    case 3: return 3;
    default: return 0;
  }
}
uint32_t stallDrainCode(uint8_t channel) {
  switch (channel) {
    case 1: return 1;
    case 2: return 2;
    case 6: return 3;
    default: return 0;
  }
}
uint32_t mfifoDrainCode(uint8_t channel) {
  switch (channel) {
    case 1: return 2;
    case 2: return 3;
    default: return 0;
  }
}

// The address a send hands the controller: the scratchpad window, with or
// without bit 31, stays a scratchpad address; everything else is physical.
uint32_t sendAddress(uint32_t a1) {
  // The unsigned subtraction wraps for addresses below the window, so one comparison tests both
  // ends. 0xF0000010 becomes 0x70000010, while 0x80123450 becomes 0x00123450.
  if (a1 - 0xF0000000u < ps2_map::kScratchpadSize) return a1 & 0x7FFFFFFFu;
  if (a1 - ps2_map::kScratchpadWindow < ps2_map::kScratchpadSize) return a1;
  return a1 & 0x1FFFFFFFu;
}

uint32_t normalQwc(uint32_t size) {
  // A size above 0xFFFF cannot fit the QWC field and is taken as bytes, rounded up to quadwords
  // and capped: 0x10000 gives 0x1000, but 0xFFFF stays 0xFFFF quadwords.
  if (size <= 0xFFFFu) return size;
  const uint64_t qwords = (uint64_t(size) + 15) / 16;
  return uint32_t(qwords > 0xFFFFu ? 0xFFFFu : qwords);
}

void logSend(uint8_t* rdram, uint32_t base, uint32_t madr, uint32_t qwc, uint32_t addr, uint32_t control,
             bool normal) {
  RUNTIME_LOG(std::hex << "[sceDmaSend] ch=0x" << base << " madr=0x" << madr << " qwc=0x" << qwc << " tadr=0x"
                       << addr << " chcr=0x" << control << std::dec << '\n');
  // Only a chain send has a tag at addr, so a normal send stops after the first line.
  if (normal || (base != kVif1 && base != kGif)) return;
  const uint8_t* head = guestSpan(rdram, addr, 16);
  if (!head) return;
  DmaTag tag;
  uint32_t w2 = 0, w3 = 0;
  std::memcpy(&tag.word, head, 8);
  std::memcpy(&w2, head + 8, 4);
  std::memcpy(&w3, head + 12, 4);
  RUNTIME_LOG(std::hex << "[sceDmaSend:head] ch=0x" << base << " tagQwc=0x" << tag.qwc() << " id=0x" << tag.id()
                       << " irq=0x" << uint32_t(tag.irq()) << " addr=0x" << tag.addr() << " w2=0x" << w2
                       << " w3=0x" << w3 << std::dec << '\n');
}

}  // namespace

bool isDmaChannelBase(uint32_t value) { return channelOf(value) >= 0; }

// Accepts a channel base, a channel number, an address within a channel's register block, or a
// guest pointer to a structure holding a base in its first or second word, tried in that order.
// Thus 5 gives 0x1000C000 and 0x10009020 gives 0x10009000. Zero means failure, which no real base
// can be mistaken for.
uint32_t dmaChannelBase(uint8_t* rdram, uint32_t d) {
  if (isDmaChannelBase(d)) return d;
  if (d < 10) return kBases[d];
  if (isDmaChannelBase(d & ~0xFFu)) return d & ~0xFFu;
  if (!rdram) return 0;
  uint32_t word = 0;
  if (!readGuestWord(rdram, d, word)) return 0;
  if (isDmaChannelBase(word)) return word;
  if (readGuestWord(rdram, d + 4, word) && isDmaChannelBase(word)) return word;
  return 0;
}

// Sets the mark rather than counting up, so several sends before a sync leave just one.
void DmaSendRecord::noteSend(uint32_t base) { pending_[base] = 1; }

int32_t DmaSendRecord::consume(uint32_t base, bool wait) {
  const auto it = pending_.find(base);
  if (it == pending_.end() || it->second == 0) return 0;
  // A waiting sync drops the mark and reports 0. A polling sync after a send reports 1 once, then
  // 0 until the next send.
  if (wait) {
    pending_.erase(it);
    return 0;
  }
  if (--it->second == 0) pending_.erase(it);
  return 1;
}

bool DmaSendRecord::takeLogSlot() {
  if (logged_ >= kLoggedSends) return false;
  ++logged_;
  return true;
}

void DmaSendRecord::reset() {
  pending_.clear();
  logged_ = 0;
}

DmaSendRecord& dmaSendRecord() {
  static DmaSendRecord record;
  return record;
}

// Returns -1 before touching any register when there is no runtime or the channel cannot be
// resolved.
int32_t sceDmaSend(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normal) {
  if (!runtime) return -1;
  const uint32_t base = dmaChannelBase(rdram, arg(ctx, 0));
  if (base == 0) return -1;
  PS2Memory& mem = runtime->memory();
  const uint32_t addr = sendAddress(arg(ctx, 1));
  // CHCR is rewritten whole below, so the channel's tag-transfer bit is saved here and merged back
  // in.
  const uint32_t tte = mem.readIORegister(base) & 0x40u;

  const uint32_t madr = normal ? addr : 0;
  const uint32_t qwc = normal ? normalQwc(arg(ctx, 2)) : 0;
  // Both values hold the start bit 0x100; 0x185 adds the chain mode bit 0x04. With the saved 0x40,
  // a chain send writes 0x1C5.
  const uint32_t control = (normal ? 0x181u : 0x185u) | tte;
  mem.writeIORegister(base + kQwc, qwc & 0xFFFFu);
  mem.writeIORegister(base + kMadr, madr);
  mem.writeIORegister(base + kTadr, addr);
  // CHCR goes last because its start bit sets the transfer off, and the count and addresses must
  // be in place by then.
  mem.writeIORegister(base, control);

  mem.processPendingTransfers();
  std::vector<int> channels = mem.takeCompletedChannels();
  if (channels.empty()) {
    // For VIF1 this read takes the completion of a job that has finished.
    mem.readIORegister(base);
    channels = mem.takeCompletedChannels();
  }
  const int channel = channelOf(base);
  // A job still running on the VIF1 worker raises its interrupt when its
  // completion is applied; raising one now as well would make two.
  const bool completionToCome = channel == 1 && mem.vif1WorkerState().isJobPending();
  // VIF0, VIF1 and GIF get their interrupt even when no completion was reported; the other
  // channels get one only if the memory object lists them.
  if (channels.empty() && channel >= 0 && channel <= 2 && !completionToCome) channels.push_back(channel);

  {
    // The block ends before the interrupts are raised, so the record's mutex is not held during
    // them.
    DmaSendRecord& record = dmaSendRecord();
    std::lock_guard<std::mutex> lock(record.mutex);
    record.noteSend(base);
    if (record.takeLogSlot()) logSend(rdram, base, madr, qwc, addr, control, normal);
  }
  for (int c : channels) runtime->raiseDmacInterrupt(rdram, c);
  return 0;
}

void getDmaChannel(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  setResult(ctx, int32_t(dmaChannelBase(rdram, arg(ctx, 0))));
}

void applyDmaEnvironment(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  // The block is four bytes (stall source, stall drain, MFIFO drain, release) followed by four
  // register words. The bytes are checked before the first register write, so a rejected block
  // changes nothing.
  const uint8_t* block = rdram && runtime ? guestSpan(rdram, arg(ctx, 0), 20) : nullptr;
  if (!block || block[0] >= 10) return setResult(ctx, -1);
  if (block[1] >= 10) return setResult(ctx, -2);
  if (block[2] >= 10) return setResult(ctx, -3);
  if (block[3] >= 7) return setResult(ctx, -4);
  uint32_t words[4];
  std::memcpy(words, block + 4, 16);

  PS2Memory& mem = runtime->memory();
  // Clears the three two-bit channel fields in bits 2 to 7. Source 8, drain 1 and MFIFO drain 2
  // then give 0x20, 0x40 and 0x0C.
  uint32_t ctrl = mem.readIORegister(kDCtrl) & ~0xFCu;
  ctrl |= mfifoDrainCode(block[2]) << 2;
  ctrl |= stallSourceCode(block[0]) << 4;
  ctrl |= stallDrainCode(block[1]) << 6;
  if (const uint32_t release = block[3]; release != 0) {
    // Release 1 to 6 is stored as 0 to 5 in bits 8 to 10, with bit 1 switching it on: 3 gives
    // 0x202. Release 0 clears only bit 1.
    ctrl = (ctrl & ~0x700u) | ((release - 1) << 8) | 0x2u;
  } else {
    ctrl &= ~0x2u;
  }
  mem.writeIORegister(kDCtrl, ctrl);
  mem.writeIORegister(kDPcr, words[0]);
  mem.writeIORegister(kDSqwc, words[1]);
  mem.writeIORegister(kDRbor, words[2]);
  mem.writeIORegister(kDRbsr, words[3]);
  setResult(ctx, 0);
}

void resetDmaController(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime) {
    PS2Memory& mem = runtime->memory();
    for (uint32_t reg : {kDCtrl, kDPcr, kDSqwc, kDRbor, kDRbsr, kDStadr}) mem.writeIORegister(reg, 0);
    // The enable bit is set only after the other registers have been zeroed.
    mem.writeIORegister(kDCtrl, 1);
  }
  setResult(ctx, 0);
}

void sendDmaChain(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setResult(ctx, sceDmaSend(rdram, ctx, runtime, false));
}

void sendDmaNormal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setResult(ctx, sceDmaSend(rdram, ctx, runtime, true));
}

void syncDmaChannel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t base = runtime ? dmaChannelBase(rdram, arg(ctx, 0)) : 0;
  if (base == 0) return setResult(ctx, -1);
  int32_t result;
  {
    DmaSendRecord& record = dmaSendRecord();
    std::lock_guard<std::mutex> lock(record.mutex);
    result = record.consume(base, arg(ctx, 1) == 0);
  }
  // The value is discarded; the read is made for its side effect of taking a finished VIF1 job's
  // completion.
  runtime->memory().readIORegister(base);
  setResult(ctx, result);
}

void zeroStatusWordStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t request = arg(ctx, 1);
  const uint32_t address = arg(ctx, 2);
  // Other requests, or a null address, succeed without touching guest memory.
  if (request == 1 && address != 0) {
    uint8_t* word = guestSpan(rdram, address, 4);
    if (!word) return setResult(ctx, -1);
    std::memset(word, 0, 4);
  }
  setResult(ctx, 0);
}

}  // namespace ee_dma_library
