// Channel starts of the DMA controller: a store with STR (bit 8) set to the
// control word of a channel block arrives here from the register write, after
// the word is stored. The controller has no clock: a start's work, and for
// every channel but VIF1 its completion, happen before the store returns.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "dma_tag.h"
#include "ipu_byte_source.h"
#include "ps2_memory.h"
#include "vif1_worker.h"

using namespace ps2_map;
using namespace dma_channel;

namespace {

// Bounds chains that the byte limit cannot catch: tags with a zero count and no tag transfer add
// no bytes, so a loop of them would otherwise run forever.
constexpr uint32_t kChainTagLimit = 0x100000u;
// A chain that loops gathers until this many bytes (twice RDRAM), then ends
// as at the tag limit.
constexpr uint64_t kChainByteLimit = 2ull * kRdramSize;
constexpr int kLongestChainFloor = 2048;
constexpr int kReportLimit = 16;

// fetch_add returns the count before the increment, so the values 0 to 15 pass and each counter
// lets 16 messages through. Relaxed order is enough because nothing else depends on the count.
bool reportAllowed(std::atomic<int>& count) { return count.fetch_add(1, std::memory_order_relaxed) < kReportLimit; }

std::atomic<int> unreadableChainReports{0};
std::atomic<int> outsideDataReports{0};
std::atomic<int> loopingChainReports{0};

// BMQAC_DMALOG: start counts by channel page and mode.
struct DmaStartLog {
  // Read when the log object is built, on the first DMA start that reaches it; setting the
  // variable later has no effect.
  bool enabled = std::getenv("BMQAC_DMALOG") != nullptr;
  uint32_t counts[256][4] = {};
  uint32_t total = 0;
};

DmaStartLog& dmaStartLog() {
  static DmaStartLog log;
  return log;
}

bool isChainChannel(uint32_t base) { return base == kVif0 || base == kVif1 || base == kGif; }

}  // namespace

// The scratchpad is tested on the untranslated address, as in the CPU accesses. Translation may
// throw, memory may be null when the block is not allocated, and the offset is not checked here,
// so callers test the span before they use it.
DmaSpan PS2Memory::dmaSpan(uint32_t address) const {
  if (isScratchpadWindow(address)) return DmaSpan{scratchpad_.get(), kScratchpadSize, scratchpadOffset(address), true};
  return DmaSpan{rdram_.get(), kRdramSize, translateAddress(address), false};
}

// Copies from the span and continues at the start of the same block when it reaches the end. With
// limit 0x4000, offset 0x3FF0 and 0x20 bytes, it copies 0x10 from the end and 0x10 from offset 0.
// The span must be inside its block: a larger offset would make limit - offset wrap around.
void PS2Memory::appendWrapped(std::vector<uint8_t>& out, const DmaSpan& span, uint64_t bytes) {
  uint32_t offset = span.offset;
  while (bytes > 0) {
    const uint64_t piece = std::min<uint64_t>(bytes, span.limit - offset);
    out.insert(out.end(), span.memory + offset, span.memory + offset + piece);
    bytes -= piece;
    offset = 0;
  }
}

void PS2Memory::startDmaChannel(uint32_t chcrAddress, uint32_t value) {
  // Only the ten channel blocks start anything; D_CTRL and the other words
  // of the page with bit 8 set are stored and nothing more.
  if (std::find(std::begin(kBases), std::end(kBases), chcrAddress) == std::end(kBases)) return;
  // Bit 0 of D_CTRL enables the controller. If the register has no stored entry yet, the start
  // goes ahead.
  if (const auto it = ioRegisters.find(kDCtrl); it != ioRegisters.end() && !(it->second & 1u)) return;
  const uint32_t base = chcrAddress;
  const uint32_t madr = ioWord(base + kMadr);
  // QWC is a 16-bit register; the upper half of the stored word is not a count.
  const uint32_t qwc = ioWord(base + kQwc) & 0xFFFFu;
  dmaStartCount.fetch_add(1, std::memory_order_relaxed);
  logDmaStart(base, value);

  // The scratchpad channels get the first look; true means the start has been dealt with and the
  // code below must not run it again.
  if (transferScratchpadDma(base, value)) return;
  if (base == kIpuTo) {
    startIpuFeed(base, value);
    return;
  }
  if (!isChainChannel(base)) return;
  if (base != kVif0 && !vram_) return;

  const uint32_t mode = (value >> 2) & 3u;
  // Mode 1 is a source chain and is gathered into bytes right away. Any other mode queues one
  // block at MADR, whose memory is looked up when the queue runs.
  if (mode != 1) {
    queuePendingTransfer(base, madr, qwc);
  } else {
    std::vector<uint8_t> bytes = walkSourceChain(base, value);
    // An entry without data is later taken for an address transfer, so an empty chain must not be
    // queued.
    if (!bytes.empty()) {
      PendingTransfer t;
      t.data = std::move(bytes);
      (base == kGif ? pendingGifTransfers : base == kVif1 ? pendingVif1Transfers : pendingVif0Transfers)
          .push_back(std::move(t));
    }
  }
  // Without anywhere to send GIF packets they wait for a later call.
  if (base == kGif && !gifSink && !gifQueue) return;
  processPendingTransfers();
}

void PS2Memory::logDmaStart(uint32_t base, uint32_t value) {
  DmaStartLog& log = dmaStartLog();
  if (!log.enabled) return;
  // The index is the channel page: base 0x10009000 counts under 0x90, which the report prints back
  // as 10009000. Counts add up over the whole run and are printed at every 64th start.
  ++log.counts[(base >> 8) & 0xFFu][(value >> 2) & 3u];
  if (++log.total % 64 != 0) return;
  std::fputs("[dma] starts by channel (base>>8 & 15) and mode:", stderr);
  for (int page = 0; page < 256; ++page) {
    for (int mode = 0; mode < 4; ++mode) {
      if (log.counts[page][mode]) std::fprintf(stderr, " 1000%02x00.%d=%u", page, mode, log.counts[page][mode]);
    }
  }
  std::fputs("\n", stderr);
}

// Moves no data: it copies the channel registers into ipuFeed and marks the source active. The
// decoder then pulls bytes through toIpuDmaFeed, which also completes the channel.
void PS2Memory::startIpuFeed(uint32_t base, uint32_t value) {
  if (!rdram_) return;
  if (!ipuSourceInstalled_) {
    ipuSourceSlot().setSource([this](std::vector<uint8_t>& out, uint64_t maxBytes) { return toIpuDmaFeed(out, maxBytes); },
                              this);
    ipuSourceInstalled_ = true;
  }
  ipuFeed = ToIpuFeed{};
  ipuFeed.chain = ((value >> 2) & 3u) == 1;
  if (ipuFeed.chain) {
    ipuFeed.tadr = ioWord(base + kTadr);
  } else {
    ipuFeed.madr = ioWord(base + kMadr);
    ipuFeed.qwc = ioWord(base + kQwc) & 0xFFFFu;
    // With done set, the feed ends when the count runs out instead of reading a tag.
    ipuFeed.done = true;
  }
  // Comes last, so the source becomes active with its state already filled in.
  ipuSourceSlot().setActive(true);
}

// Follows the tags from TADR and copies their data into one buffer, so later guest writes cannot
// change what is sent. Afterwards it writes TADR, the return addresses and the control word back,
// as a later start continues from them.
std::vector<uint8_t> PS2Memory::walkSourceChain(uint32_t base, uint32_t value) {
  using namespace dma_tag_id;
  uint32_t tadr = ioWord(base + kTadr);
  uint32_t asr[2] = {ioWord(base + kAsr0), ioWord(base + kAsr1)};
  uint32_t asp = (value >> 4) & 3u;
  const bool tie = (value & 0x80u) != 0;
  const bool tte = base != kGif && (value & 0x40u) != 0;
  uint32_t tagBits = value >> 16;

  std::vector<uint8_t> out = vif1Worker_->takeSpareBuffer();
  out.clear();
  const size_t largest = chainBookkeeping.largestTransferBytes;
  // Reserves an eighth more than the largest chain so far, for example 9000 bytes after one of
  // 8000, so that a typical chain does not reallocate.
  out.reserve(largest + largest / 8);

  int tags = 0;
  while (uint32_t(tags) < kChainTagLimit) {
    DmaSpan tagSpan;
    try {
      tagSpan = dmaSpan(tadr);
    } catch (const std::exception&) {
      break;
    }
    if (!tagSpan.memory || uint64_t(tagSpan.offset) + 16 > tagSpan.limit) {
      if (tags == 0 && reportAllowed(unreadableChainReports)) {
        std::fprintf(stderr, "[dma] channel %08x: no tag can be read at 0x%08x; nothing transferred\n", base, tadr);
      }
      break;
    }
    const uint8_t* tagBytes = tagSpan.memory + tagSpan.offset;
    DmaTag tag;
    std::memcpy(&tag.word, tagBytes, 8);
    const uint64_t dataBytes = uint64_t(tag.qwc()) * 16;
    // Tested before anything is copied, so the buffer stays within the limit. The tag that would
    // pass it is neither counted nor followed.
    if (out.size() + dataBytes + (tte ? 8 : 0) > kChainByteLimit) {
      if (reportAllowed(loopingChainReports)) {
        std::fprintf(stderr,
                     "[dma] channel %08x: chain stopped after %zu bytes at the tag at 0x%08x; it does not end\n",
                     base, out.size(), tadr);
      }
      break;
    }
    ++tags;
    tagBits = tag.upper();

    const uint32_t afterTag = tadr + 16;
    uint32_t dataAddress = afterTag;
    uint32_t next = afterTag;
    bool ends = false;
    switch (tag.id()) {
      case kRefe:
        dataAddress = tag.addr();
        ends = true;
        break;
      // The data lies right behind the tag and the next tag behind the data: a tag at 0x1000 with
      // count 2 has data at 0x1010 and its successor at 0x1030.
      case kCnt: next = afterTag + tag.qwc() * 16; break;
      case kNext: next = tag.addr(); break;
      case kRef:
      case kRefs: dataAddress = tag.addr(); break;
      case kCall:
        next = tag.addr();
        // Saves the address behind this tag's data for the matching ret. There are two slots; a
        // deeper call still jumps but saves nothing.
        if (asp < 2) asr[asp++] = afterTag + tag.qwc() * 16;
        break;
      case kRet:
        // Takes back the latest saved address. With nothing saved the chain ends, and TADR stays
        // on this tag.
        if (asp == 2 || asp == 1) {
          next = asr[--asp];
        } else {
          next = tadr;
          ends = true;
        }
        break;
      default:  // end
        next = tadr;
        ends = true;
        break;
    }

    // With TTE set, the upper eight bytes of the tag go out ahead of its data, so the VIF finds
    // the codes stored there first.
    if (tte) out.insert(out.end(), tagBytes + 8, tagBytes + 16);
    if (dataBytes > 0) {
      const DmaSpan data = dmaSpan(dataAddress);  // a TLB miss leaves the store as an address error
      if (data.inside()) {
        appendWrapped(out, data, dataBytes);
      } else if (reportAllowed(outsideDataReports)) {
        std::fprintf(stderr, "[dma] channel %08x: tag at 0x%08x points at 0x%08x outside memory; its data is skipped\n",
                     base, tadr, dataAddress);
      }
    }
    tadr = next;
    // Checked after the data is copied and TADR has moved on, so a chain stopped by an interrupt
    // tag can be started again at the following tag.
    if ((tag.irq() && tie) || ends) break;
  }

  if (tags > chainBookkeeping.longestChainTags && tags > kLongestChainFloor) {
    chainBookkeeping.longestChainTags = tags;
    std::fprintf(stderr, "[dma] longest chain so far: %d tags (channel %08x)\n", tags, base);
  }
  ioWord(base + kTadr) = tadr;
  ioWord(base + kAsr0) = asr[0];
  ioWord(base + kAsr1) = asr[1];
  // Keeps the low half except the stack depth in bits 4 and 5, and puts the last tag's upper bits
  // on top: 0x10000105 with depth 1 and tag bits 0x7000 becomes 0x70000115. The start bit
  // survives; finishing the channel clears it.
  ioWord(base) = (value & 0xFFCFu) | (asp << 4) | (tagBits << 16);
  chainBookkeeping.largestTransferBytes = std::max(chainBookkeeping.largestTransferBytes, out.size());
  if (out.empty()) std::vector<uint8_t>().swap(out);
  return out;
}
