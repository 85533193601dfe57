#pragma once
// The GS front end as the runtime holds it: the local memory and the
// privileged register block it reads, the backend that turns work into
// pixels, and the picture the display circuits last showed.
//
// What stands here is the display side. GIF packets reach submitPacket, which
// counts them; their parsing into registers, primitives and transfers belongs
// to the front end's packet decoder, which takes its place in submitPacket.
// The picture comes from the privileged registers (PMODE, SMODE2, DISPFB1/2,
// DISPLAY1/2, BGCOLOR) through the backend's present, so a guest that draws
// into local memory by other means, or a backend that records and replays,
// shows through here unchanged.
//
// Threads: the main thread refreshes and copies the picture and installs
// backends; the thread that flushes the GIF queue (the game thread or the
// VIF1 worker) submits packets. Every entry takes the GS lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gs_raster_backend.h"
#include "gs_records.h"

struct GsPrivilegedRegisters;

class GsCore {
 public:
  // With the default software rasterizer; starts no thread.
  GsCore();
  explicit GsCore(std::unique_ptr<GSRasterBackend> backend);
  ~GsCore();
  GsCore(const GsCore&) = delete;
  GsCore& operator=(const GsCore&) = delete;

  // Keeps the three, makes a software rasterizer when there is no backend,
  // hands the local memory to the backend and resets the GS state.
  void attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes, GsPrivilegedRegisters* privileged);

  // Replaces the backend (a null one by a new software rasterizer): the old
  // one flushes, syncs (reason 4) and hands its copy of local memory back
  // before it goes; the new one receives the attached local memory.
  void setBackend(std::unique_ptr<GSRasterBackend> backend);

  // Builds the display request from the privileged registers, has the
  // backend flush, sync (reason 2) and present, and keeps the picture.
  // vblankCount is the kernel's count, for the field of interlaced pictures.
  void refreshDisplay(uint64_t vblankCount);

  // The last kept picture, width x height pixels packed row after row (R in
  // bits 0-7 through A in bits 24-31); false when there is none (no refresh
  // yet, or the circuits showed nothing).
  bool copyDisplayImage(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height, uint32_t& displayFbp,
                        uint32_t& sourceFbp, bool& preferred) const;

  // One GIF packet from the queue.
  void submitPacket(const uint8_t* data, uint32_t length);

  // The display request the registers make now (also for tests and tools).
  GsDisplayRequest displayRequest(uint64_t vblankCount) const;

  uint64_t packetsReceived() const { return packets_.load(std::memory_order_relaxed); }
  uint64_t bytesReceived() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t refreshCount() const { return refreshes_.load(std::memory_order_relaxed); }
  bool hasLocalMemory() const;

  // Runs `operation` on the backend under the GS lock (tools, tests).
  template <class Operation>
  void withBackend(Operation&& operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    operation(*backend_);
  }

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<GSRasterBackend> backend_;
  uint8_t* localMemory_ = nullptr;
  uint32_t localMemorySize_ = 0;
  GsPrivilegedRegisters* privileged_ = nullptr;
  GsDisplayImage image_;
  bool imageValid_ = false;
  std::atomic<uint64_t> packets_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> refreshes_{0};
};

// The body of the GIF queue's submit callback: hands one packet to the GS
// front end. There is no separate GS stage thread yet, so the packet is
// taken on the calling thread.
void submitToGsStage(GsCore& gs, const uint8_t* data, uint32_t length);
