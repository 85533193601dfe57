// The GIF path's entries: where packets of PATH1, PATH2 and PATH3 enter the
// GIF queue (or the direct sink), and where PATH3 is held while VIF1 masks it.
//
// The VIF1 worker submits PATH1 and PATH2 packets during its job while the
// game thread, the movie player and the DMA channels submit PATH3 ones. The
// held packets, the mask and the queue have no lock of their own, so every
// entry goes through enterGifPath: a thread other than the worker first lets
// an outstanding job finish (its packets come first, and the worker is never
// kept waiting by a thread that waits for it), then the entries exclude each
// other.
#include "ps2_memory.h"

#include "gif_queue.h"
#include "vif1_worker.h"

std::unique_lock<std::mutex> PS2Memory::enterGifPath() {
  vif1Worker_->waitIdle();  // returns at once on the worker and without a job
  return std::unique_lock<std::mutex>(gifPathMutex_);
}

void PS2Memory::submitGifPacket(uint8_t path, const uint8_t* bytes, uint32_t length, bool flushAfter,
                                bool directHL) {
  if (!bytes || length < 16) return;
  std::unique_lock<std::mutex> gifPath = enterGifPath();
  submitGifPacketLocked(path, bytes, length, flushAfter, directHL);
}

void PS2Memory::submitGifPacketLocked(uint8_t path, const uint8_t* bytes, uint32_t length, bool flushAfter,
                                      bool directHL) {
  if (path == 3) {
    if (path3Masked) {
      heldPath3Packets.emplace_back(bytes, bytes + length);
      return;
    }
    releaseHeldPath3Locked(false);  // what was held goes ahead of this packet
  }
  if (gifQueue) {
    gifQueue->queuePacket(path, bytes, length, directHL);
  } else if (gifSink) {
    gifSink(bytes, length);
  }
  if (gifQueue && flushAfter) gifQueue->flush();
}

void PS2Memory::sendPath3Packet(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length < 16) return;
  std::unique_lock<std::mutex> gifPath = enterGifPath();
  if (gifQueue) {
    submitGifPacketLocked(3, bytes, length, true, false);
  } else if (gifSink) {
    // The direct route has no ordering to keep, so the mask does not hold
    // host-built packets back there.
    gifSink(bytes, length);
  }
}

void PS2Memory::releaseHeldPath3(bool flush) {
  std::unique_lock<std::mutex> gifPath = enterGifPath();
  releaseHeldPath3Locked(flush);
}

void PS2Memory::releaseHeldPath3Locked(bool flush) {
  if (path3Masked || heldPath3Packets.empty()) return;
  std::vector<std::vector<uint8_t>> held;
  held.swap(heldPath3Packets);
  for (const std::vector<uint8_t>& packet : held) {
    if (packet.size() < 16) continue;
    const auto length = uint32_t(packet.size());
    if (gifQueue) {
      gifQueue->queuePacket(3, packet.data(), length, false);
    } else if (gifSink) {
      gifSink(packet.data(), length);
    }
  }
  if (gifQueue && flush) gifQueue->flush();
}
