// Running queued DMA transfers: GIF packets to the GIF path, VIF0 data to its
// stream on this thread, VIF1 data to the VIF1 worker (or to its stream here
// when the batch also carries GIF data), then the completions. The IPU_TO
// feed, which the MPEG decoder pulls, is here too.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "dma_tag.h"
#include "gif_queue.h"
#include "ipu_byte_source.h"
#include "ps2_memory.h"
#include "vif1_worker.h"
#include "vif_stream.h"

using namespace ps2_map;
using namespace dma_channel;

namespace {

constexpr int kReportLimit = 16;
std::atomic<int> outsideTransferReports{0};

// All channels share one counter, so after 16 messages in total every further one is suppressed.
void reportOutside(int channel, uint32_t address) {
  if (outsideTransferReports.fetch_add(1, std::memory_order_relaxed) >= kReportLimit) return;
  std::fprintf(stderr, "[dma] channel %d: transfer at 0x%08x lies outside memory; skipped\n", channel, address);
}

}  // namespace

void PS2Memory::queuePendingTransfer(uint32_t channelBase, uint32_t address, uint32_t qwc) {
  // A zero count queues nothing. Otherwise data is left empty, which is how the code that runs the
  // queue recognises an address transfer.
  if (qwc == 0) return;
  PendingTransfer t;
  t.fromScratchpad = isScratchpadWindow(address);
  t.address = address;
  t.qwordCount = qwc;
  switch (channelBase) {
    case kGif: pendingGifTransfers.push_back(std::move(t)); break;
    case kVif1: pendingVif1Transfers.push_back(std::move(t)); break;
    case kVif0: pendingVif0Transfers.push_back(std::move(t)); break;
    default: break;
  }
}

// The span may be used only when this returns true. An address outside its block is reported,
// unlike one without a mapping.
bool PS2Memory::locateAddressTransfer(const PendingTransfer& t, int channel, DmaSpan& span) const {
  try {
    span = dmaSpan(t.address);
  } catch (const std::exception&) {
    return false;  // an address without a mapping is dropped quietly
  }
  if (!span.inside()) {
    reportOutside(channel, t.address);
    return false;
  }
  return true;
}

void PS2Memory::processVif0Rdram(uint32_t offset, uint32_t bytes) {
  if (bytes == 0 || offset >= kRdramSize || !rdram_) return;
  processVif0Stream(*this, rdram_.get() + offset, std::min(bytes, kRdramSize - offset));
}

void PS2Memory::processVif1Rdram(uint32_t offset, uint32_t bytes) {
  if (bytes == 0 || offset >= kRdramSize || !rdram_) return;
  processVif1Stream(*this, rdram_.get() + offset, std::min(bytes, kRdramSize - offset));
}

void PS2Memory::runGifTransfers() {
  uint32_t fifo = 0;
  for (const PendingTransfer& t : pendingGifTransfers) {
    fifo += t.data.empty() ? t.qwordCount : uint32_t(t.data.size() / 16);
    // The FIFO field holds at most 16, so counting further is pointless. The count goes into bits
    // 24 to 28 of GIF_STAT: five queued quadwords store 0x05000000.
    if (fifo >= 16) break;
  }
  if (fifo > 0) {
    uint32_t& stat = ioWord(kGifStat);
    stat = (stat & ~0x1F000000u) | (std::min(fifo, 16u) << 24);
  }

  for (const PendingTransfer& t : pendingGifTransfers) {
    if (!t.data.empty()) {
      gifPacketCount.fetch_add(1, std::memory_order_relaxed);
      // Data shorter than a quadword is counted as a packet but not sent.
      if (t.data.size() >= 16) submitGifPacket(3, t.data.data(), uint32_t(t.data.size()), false, false);
      continue;
    }
    uint64_t left = std::min<uint64_t>(uint64_t(t.qwordCount) * 16, 0xFFFFFFFFull);
    DmaSpan span;
    if (left < 16 || !locateAddressTransfer(t, 2, span)) continue;
    uint32_t offset = span.offset;
    while (left >= 16) {
      // A transfer that reaches the end of its block is sent as two packets, the second from the
      // start of the block, because each packet must be contiguous memory.
      const uint32_t piece = uint32_t(std::min<uint64_t>(left, span.limit - offset));
      if (piece == 0) break;
      gifPacketCount.fetch_add(1, std::memory_order_relaxed);
      if (piece >= 16) submitGifPacket(3, span.memory + offset, piece, false, false);
      left -= piece;
      offset += piece;
      if (offset >= span.limit) offset = 0;
    }
  }
  pendingGifTransfers.clear();
}

void PS2Memory::runVifAddressTransfer(int vif, const PendingTransfer& t) {
  DmaSpan span;
  if (!locateAddressTransfer(t, vif, span)) return;
  uint64_t left = uint64_t(t.qwordCount) * 16;
  uint32_t offset = span.offset;
  while (left > 0) {
    const uint32_t piece = uint32_t(std::min<uint64_t>(left, span.limit - offset));
    // Scratchpad pieces go straight to the stream, since the RDRAM helpers take RDRAM offsets. The
    // pieces are cut at the end of the block, so a transfer that wraps arrives as consecutive
    // stream calls.
    if (span.scratchpad) {
      (vif ? processVif1Stream : processVif0Stream)(*this, span.memory + offset, piece);
    } else if (vif) {
      processVif1Rdram(offset, piece);
    } else {
      processVif0Rdram(offset, piece);
    }
    left -= piece;
    offset += piece;
    if (offset >= span.limit) offset = 0;
  }
}

void PS2Memory::handOverVif1Transfers() {
  Vif1Worker& worker = *vif1Worker_;
  // The worker's callbacks capture this, so they are bound again when another object owned the
  // worker before.
  if (worker.boundOwner != this) {
    worker.bind(this, [this] { runVif1Job(); }, [this] { completeVif1Channel(); });
  } else {
    worker.start();
  }
  // The job owns copies of its data, so the guest may change memory behind it.
  std::vector<std::vector<uint8_t>> chunks;
  chunks.reserve(pendingVif1Transfers.size());
  for (PendingTransfer& t : pendingVif1Transfers) {
    if (!t.data.empty()) {
      chunks.push_back(std::move(t.data));
      continue;
    }
    DmaSpan span;
    if (!locateAddressTransfer(t, 1, span)) continue;
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(t.qwordCount) * 16);
    appendWrapped(bytes, span, uint64_t(t.qwordCount) * 16);
    chunks.push_back(std::move(bytes));
  }
  // Has to be empty on return: processPendingTransfers takes whatever is still queued as work to
  // run on its own thread, and would run and complete the same transfers twice.
  pendingVif1Transfers.clear();
  if (vif1HandOffNote) vif1HandOffNote();
  worker.handOver(std::move(chunks));
}

// The job half of a hand-over: it plays the copied chunks in queue order, then flushes the GIF
// packets they produced while holding the GIF path. Clearing the channel's start bit is left to
// completeVif1Channel.
void PS2Memory::runVif1Job() {
  for (const std::vector<uint8_t>& chunk : vif1Worker_->chunks) {
    processVif1Stream(*this, chunk.data(), uint32_t(chunk.size()));
  }
  reportCarriedVifCommand(*this, 1);
  if (gifQueue) {
    std::unique_lock<std::mutex> gifPath = enterGifPath();
    gifQueue->flush();
  }
}

// Raises the channel's status, records the completion, then clears the start bit and the count so
// the guest sees an idle channel. Call it after the data has been processed; the address registers
// are left as they are.
void PS2Memory::finishChannel(uint32_t base, int channel) {
  setDmaChannelStatus(channel);
  pushCompletedChannel(channel);
  ioWord(base) &= ~kStr;
  ioWord(base + kQwc) = 0;
}

void PS2Memory::completeVif1Channel() {
  finishChannel(kVif1, 1);
  if (vif1CompletionNote) vif1CompletionNote();
}

// Runs one batch: GIF, then VIF0, then VIF1, then a flush, then the completions. The flags are
// taken first because the queues are cleared along the way, while the completions still need to
// know which channels had work.
void PS2Memory::processPendingTransfers() {
  Vif1Worker& worker = *vif1Worker_;
  const bool onWorker = worker.onWorkerThread();
  const bool hadGif = !pendingGifTransfers.empty();
  const bool hadVif0 = !pendingVif0Transfers.empty();

  // The previous VIF1 job's packets and completion come before this batch.
  if (!onWorker && worker.isJobPending() && (hadGif || hadVif0 || !pendingVif1Transfers.empty())) {
    worker.waitIdle();
    worker.completeFinishedJob();
  }

  if (hadGif) runGifTransfers();

  if (hadVif0) {
    for (const PendingTransfer& t : pendingVif0Transfers) {
      if (!t.data.empty()) {
        processVif0Stream(*this, t.data.data(), uint32_t(t.data.size()));
      } else {
        runVifAddressTransfer(0, t);
      }
    }
    pendingVif0Transfers.clear();
    reportCarriedVifCommand(*this, 0);
  }

  // A hand-over needs the worker enabled, a caller that is not the worker, and no GIF data in the
  // batch. It empties the queue, so the code below finds nothing and leaves the completion to the
  // worker's callback.
  if (!onWorker && worker.threadEnabled && !hadGif && !pendingVif1Transfers.empty()) handOverVif1Transfers();

  const bool vif1Inline = !pendingVif1Transfers.empty();
  if (vif1Inline) {
    for (const PendingTransfer& t : pendingVif1Transfers) {
      if (!t.data.empty()) {
        processVif1Stream(*this, t.data.data(), uint32_t(t.data.size()));
      } else {
        runVifAddressTransfer(1, t);
      }
    }
    pendingVif1Transfers.clear();
    reportCarriedVifCommand(*this, 1);
  }

  // With a job outstanding the worker flushes at the end of its job.
  if (gifQueue && (onWorker || !worker.isJobPending())) {
    std::unique_lock<std::mutex> gifPath = enterGifPath();
    gifQueue->flush();
  }

  // Completions follow the flush, so the queued packets have gone out before a channel shows as
  // finished. A VIF1 transfer that was handed over is not completed here.
  if (hadGif) finishChannel(kGif, 2);
  if (hadVif0) finishChannel(kVif0, 0);
  if (vif1Inline) finishChannel(kVif1, 1);
}

// Appends up to maxBytes to out and returns how many bytes were added. The position lives in
// ipuFeed, so the next call resumes where this one stopped, even in the middle of a block.
uint64_t PS2Memory::toIpuDmaFeed(std::vector<uint8_t>& out, uint64_t maxBytes) {
  using namespace dma_tag_id;
  ToIpuFeed& f = ipuFeed;
  uint64_t sum = 0;
  auto storeRegisters = [&] {
    ioWord(kIpuTo + kMadr) = f.madr;
    ioWord(kIpuTo + kQwc) = f.qwc;
    ioWord(kIpuTo + kTadr) = f.tadr;
  };
  // The step bound ends a pull that circles through tags without data. A request below 16 bytes
  // returns 0 at once, since the feed moves whole quadwords.
  for (int step = 0; step < 8192 && sum + 16 <= maxBytes; ++step) {
    if (f.qwc != 0) {
      // With 100 bytes wanted and 10 quadwords left, n is 6: 96 bytes are copied, 4 quadwords
      // remain, and the loop ends because another 16 would not fit.
      const uint32_t n = uint32_t(std::min<uint64_t>((maxBytes - sum) / 16, f.qwc));
      const uint32_t length = n * 16;
      // Drops the low four bits and everything above 32 MB, so 0x80123456 becomes 0x123450.
      const uint32_t offset = f.madr & 0x1FFFFF0u;
      // Data that would pass the end of RDRAM is skipped; the count runs on.
      if (rdram_ && uint64_t(offset) + length <= kRdramSize) {
        out.insert(out.end(), rdram_.get() + offset, rdram_.get() + offset + length);
        sum += length;
      }
      f.qwc -= n;
      f.madr += length;
      storeRegisters();
      continue;
    }
    // Reached once the count is down to zero. If a pull took exactly the last bytes, the channel
    // stays active until the next pull comes through here and completes it.
    if (f.done || !f.chain) {
      f.qwc = 0;
      storeRegisters();
      ipuSourceSlot().setActive(false);
      completeDmaChannel(kIpuTo, 4);
      return sum;
    }
    DmaTag tag;
    if (!rdram_) break;
    std::memcpy(&tag.word, rdram_.get() + (f.tadr & 0x1FFFFF0u), 8);
    // The count is consumed by the next steps before another tag is read, so f.tadr can already
    // point at the following tag.
    f.qwc = tag.qwc();
    const uint32_t a = tag.addr() & 0x7FFFFFF0u;
    switch (tag.id()) {
      case kRefe:
        f.madr = a;
        f.tadr += 16;
        f.done = true;
        break;
      case kCnt:
        // A tag at 0x2000 with count 3 puts the data at 0x2010 and the next tag at 0x2040.
        f.madr = f.tadr + 16;
        f.tadr = f.madr + f.qwc * 16;
        break;
      case kNext:
        f.madr = f.tadr + 16;
        f.tadr = a;
        break;
      case kRef:
      case kRefs:
        f.madr = a;
        f.tadr += 16;
        break;
      case kCall:
      case kRet:
        // This feed keeps no return addresses: a call or ret tag ends it, and its data is not
        // sent.
        f.qwc = 0;
        f.done = true;
        break;
      default:  // end
        f.madr = f.tadr + 16;
        f.tadr = f.madr + f.qwc * 16;
        f.done = true;
        break;
    }
  }
  return sum;
}
