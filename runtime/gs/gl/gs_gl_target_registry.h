#pragma once
// The recording side of the OpenGL backend's render targets: which frame
// buffers (by FBP) and Z buffers (by ZBP) the draws use, the uploads that
// copy local memory into them (the whole 512-row area of a new target, the
// rectangle of a transfer or a clear that lands in one), and the writes that
// reached local memory after the last batch was taken, which the write-back
// must not overwrite.
//
// Runs under the backend's mutex; records commands, touches nothing of GL.

#include <cstdint>
#include <map>
#include <vector>

#include "gs_gl_pages.h"
#include "gs_gl_records.h"
#include "gs_gl_statistics.h"
#include "gs_records.h"

struct GsGlRenderTarget {
  uint32_t width = 1;  // FBW
  uint32_t psm = 0;
  bool active = false;  // drawn to since the last batch was taken
};

struct GsGlDepthBuffer {
  uint32_t width = 1;
  uint32_t psm = 0;
};

// Where the registry reads and records.
struct GsGlUploadSink {
  const uint8_t* localMemory = nullptr;  // null: nothing is recorded
  GlCommandBatch* batch = nullptr;
  GsGlStatistics* statistics = nullptr;
};

// A rectangle of a buffer that was written in local memory.
struct GsGlMemoryWrite {
  uint32_t bp = 0, bw = 0, psm = 0;
  uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const GsGlMemoryWrite&) const = default;
};

// The pixels of one target that the write-back leaves alone: rectangles
// written in the target's own layout, and pages written in another one.
class GsGlWriteBackMask {
 public:
  GsGlWriteBackMask() = default;
  GsGlWriteBackMask(uint32_t fbp, uint32_t fbw, uint32_t psm, const std::vector<GsGlMemoryWrite>& writes);
  bool empty() const { return rects_.empty() && pages_.none(); }
  bool skips(uint32_t x, uint32_t y) const;

 private:
  struct Rect {
    uint32_t x0, y0, x1, y1;  // exclusive ends
  };
  std::vector<Rect> rects_;
  GsPageSet pages_;
  uint32_t fbp_ = 0, perRow_ = 1;
  GsPageSize page_;
};

class GsGlTargetRegistry {
 public:
  // A draw to (FBP, FBW, PSM) with (ZBP, Z PSM): a new target records the
  // upload of its whole FBW x 64 by 512 area; the target becomes active.
  void registerDraw(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t zbp, uint32_t zpsm, const GsGlUploadSink& sink);
  // An "rtupload" of the rectangle of a registered target, read in its
  // registered layout, clipped to 1024 x 1024.
  void uploadTargetRegion(uint32_t fbp, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const GsGlUploadSink& sink);
  // A "depthupload" of the rectangle of a Z buffer.
  void uploadDepthRegion(uint32_t zbp, const GsGlDepthBuffer& buffer, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         const GsGlUploadSink& sink);
  // After a transfer into local memory completed: targets of the same base,
  // width and PSM receive the rectangle; others it overlaps only count a
  // layout mismatch; Z buffers it touches receive the rows it covers.
  void refreshAfterTransfer(const GsTransferSetup& transfer, const GsGlUploadSink& sink);

  // When a batch is taken: no target is active any more, no write is fresh.
  void startBatch();
  // A write that reached local memory after the batch was taken (a transfer
  // arriving piece by piece notes the same rectangle once).
  void noteMemoryWrite(const GsGlMemoryWrite& write);
  GsGlWriteBackMask writeBackMask(uint32_t fbp, uint32_t fbw, uint32_t psm) const;

  const std::map<uint32_t, GsGlRenderTarget>& targets() const { return targets_; }
  const std::map<uint32_t, GsGlDepthBuffer>& depthBuffers() const { return depthBuffers_; }
  // The active target at FBP, or null.
  const GsGlRenderTarget* activeTarget(uint32_t fbp) const;

 private:
  std::map<uint32_t, GsGlRenderTarget> targets_;
  std::map<uint32_t, GsGlDepthBuffer> depthBuffers_;
  std::vector<GsGlMemoryWrite> freshWrites_;
};

// The page span of a whole target: its FBW x 64 by 512 area.
GsPageSpan gsTargetPageSpan(uint32_t fbp, uint32_t fbw, uint32_t psm);
