// The queue that orders the GIF packets of the three paths before the GS.
//
// PATH1 (VU1 XGKICK), PATH2 (VIF1 DIRECT/DIRECTHL) and PATH3 (GIF DMA and
// packets built by the host) all arrive here. A packet either goes straight
// to the submit callback or is held until the next flush, which puts the held
// packets into path order first. The queue copies what it holds; callers keep
// their bytes.
//
// The queue is never entered by two threads at once: every entry takes its
// lock, and the callbacks run under it, so that packets leave in one order.
// A callback must therefore not call back into the same queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct GifQueueSettings {
  bool inPlace = true;     // BMQAC_GIF_INPLACE: submit at once while nothing is held
  bool keepOrder = false;  // KILN_GIF_KEEP_ORDER: flush in arrival order

  static GifQueueSettings fromLookup(const std::function<const char*(const char*)>& lookup);
  // The process's settings, read from the environment on first use.
  static const GifQueueSettings& fromEnvironment();
};

struct GifHeldPacket {
  uint8_t path = 0;        // 1, 2 or 3
  uint8_t directHL = 0;    // a PATH2 packet from VIF1 DIRECTHL
  uint8_t path3Image = 0;  // a PATH3 packet whose first GIF tag is IMAGE (FLG 2 or 3)
  std::vector<uint8_t> bytes;
};

// The path-order comparison of the flush: true when a goes before b.
bool gifPathOrderBefore(const GifHeldPacket& a, const GifHeldPacket& b);

class GifQueue {
 public:
  using SubmitCallback = std::function<void(const uint8_t* data, uint32_t length)>;
  // Sees every packet the queue submits, with its path, just before the
  // callback does; the GS dump attaches here.
  using DumpHook = std::function<void(int path, const uint8_t* data, uint32_t length)>;

  GifQueue();
  explicit GifQueue(const GifQueueSettings& settings);
  GifQueue(const GifQueue&) = delete;
  GifQueue& operator=(const GifQueue&) = delete;

  void setSubmitCallback(SubmitCallback callback);
  void setDumpHook(DumpHook hook);
  bool hasSubmitCallback() const;

  // Ignores null data, packets under 16 bytes and a queue without a callback.
  void queuePacket(uint8_t path, const uint8_t* data, uint32_t length, bool directHL);
  // Submits the held packets in path order and empties the queue; nothing
  // without a callback.
  void flush();

  size_t heldPacketCount() const;

 private:
  void submitLocked(int path, const uint8_t* data, uint32_t length);

  const GifQueueSettings settings_;
  mutable std::mutex mutex_;
  SubmitCallback submit_;
  DumpHook dump_;
  std::vector<GifHeldPacket> held_;
  std::vector<GifHeldPacket> sortScratch_;
};
