/*
 * Tracks the colour targets and depth buffers that draws have named, and records uploads that
 * bring their textures in line with local memory. A target is uploaded when a draw first names it;
 * after that, transfers overlapping a target or depth buffer lead to uploads of the affected part.
 * Memory writes noted since startBatch() collect in a list, from which a write-back mask is built
 * that tells which pixels of a target must not be overwritten.
 */
#include "gs_gl_target_registry.h"

#include <algorithm>
#include <cstring>

#include "gs_local_memory.h"
#include "gs_psm.h"
#include "gs_texture_sampler.h"

namespace {

constexpr uint32_t kTargetSize = 1024;
// Page spans, first uploads and depth bands stop at this row, while explicit rectangles are
// clipped to the full 1024.
constexpr uint32_t kTargetRows = 512;

struct ClippedRect {
  uint32_t x, y, w, h;
  bool empty() const { return w == 0 || h == 0; }
};

// Clamping the origin first keeps the subtractions from wrapping: x = 1000, w = 64 gives w = 24,
// and x = 1030 becomes 1024 with w = 0, an empty rectangle.
ClippedRect clipToTarget(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  x = std::min(x, kTargetSize);
  y = std::min(y, kTargetSize);
  return {x, y, std::min(w, kTargetSize - x), std::min(h, kTargetSize - y)};
}

// A frame pixel as the render target holds it: RGBA8.
uint32_t targetPixel(const uint8_t* vram, uint32_t psm, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  switch (psm) {
    // The mask leaves alpha at 0 for this format.
    case PSMCT24: return readPixel24(vram, bp, bw, x, y) & 0xFFFFFF;
    case PSMCT16: return widen16(readPixel16(vram, bp, bw, x, y));
    case PSMCT16S: return widen16(readPixel16S(vram, bp, bw, x, y));
    default: return readPixel32(vram, bp, bw, x, y);
  }
}

// Z as the depth texture holds it: min(Z, Zmax) / 2^32.
float depthValue(const uint8_t* vram, uint32_t psm, uint32_t bp, uint32_t bw, int32_t x, int32_t y) {
  uint32_t z, zmax;
  switch (psm) {
    case PSMZ24: z = readPixel24Z(vram, bp, bw, x, y), zmax = 0xFFFFFF; break;
    case PSMZ16: z = readPixel16Z(vram, bp, bw, x, y), zmax = 0xFFFF; break;
    case PSMZ16S: z = readPixel16SZ(vram, bp, bw, x, y), zmax = 0xFFFF; break;
    default: z = readPixel32Z(vram, bp, bw, x, y), zmax = 0xFFFFFFFFu; break;
  }
  // The double holds 32 bits of Z exactly, so rounding happens once, in the conversion to float.
  // Narrow formats are not stretched to the full range: a 16-bit Z of 0xFFFF lands just below
  // 2^-16.
  return float(double(std::min(z, zmax)) * 0x1p-32);
}

// Reserves r.w * r.h pool entries for the caller to fill. The offset is taken before the pool
// grows, and callers fetch the data pointer afterwards because the resize may move it. The
// returned reference holds only until the next command is appended.
GlCommand& appendUpload(GlCommandBatch& batch, uint8_t kind, uint32_t handle, const ClippedRect& r) {
  GlCommand command;
  command.kind = kind;
  command.handle = handle;
  command.x = r.x;
  command.y = r.y;
  command.width = r.w;
  command.height = r.h;
  command.poolOffset = batch.pixels.size();
  batch.commands.push_back(command);
  batch.pixels.resize(batch.pixels.size() + size_t(r.w) * r.h);
  return batch.commands.back();
}

}  // namespace

GsPageSpan gsTargetPageSpan(uint32_t fbp, uint32_t fbw, uint32_t psm) {
  // Base pointers count blocks, 32 to a page, and buffer widths count units of 64 pixels.
  return gsPageRange(fbp * 32, fbw, psm, 0, 0, fbw * 64, kTargetRows);
}

void GsGlTargetRegistry::registerDraw(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t zbp, uint32_t zpsm,
                                      const GsGlUploadSink& sink) {
  auto found = targets_.find(fbp);
  if (found == targets_.end()) {
    // The entry must exist before the upload, which looks the target up and does nothing when it
    // is not found.
    targets_[fbp] = GsGlRenderTarget{fbw, psm, true};
    uploadTargetRegion(fbp, 0, 0, fbw * 64, kTargetRows, sink);
  } else {
    found->second.width = fbw;
    found->second.psm = psm;
    found->second.active = true;
  }
  depthBuffers_[zbp] = GsGlDepthBuffer{fbw, zpsm};
}

void GsGlTargetRegistry::uploadTargetRegion(uint32_t fbp, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                            const GsGlUploadSink& sink) {
  if (sink.localMemory == nullptr) return;
  auto found = targets_.find(fbp);
  if (found == targets_.end()) return;
  const ClippedRect r = clipToTarget(x, y, w, h);
  if (r.empty()) return;
  const GsGlRenderTarget& target = found->second;
  GlCommand& command = appendUpload(*sink.batch, kGlTargetUpload, fbp, r);
  command.frameWidth = target.width;
  command.format = target.psm;
  uint32_t* out = sink.batch->pixels.data() + command.poolOffset;
  for (uint32_t row = 0; row < r.h; ++row)
    for (uint32_t column = 0; column < r.w; ++column)
      *out++ = targetPixel(sink.localMemory, target.psm, fbp * 32, target.width, int32_t(r.x + column),
                           int32_t(r.y + row));
  if (sink.statistics != nullptr) ++sink.statistics->rtUploads;
}

void GsGlTargetRegistry::uploadDepthRegion(uint32_t zbp, const GsGlDepthBuffer& buffer, uint32_t x, uint32_t y,
                                           uint32_t w, uint32_t h, const GsGlUploadSink& sink) {
  if (sink.localMemory == nullptr) return;
  const ClippedRect r = clipToTarget(x, y, w, h);
  if (r.empty()) return;
  GlCommand& command = appendUpload(*sink.batch, kGlDepthUpload, zbp, r);
  uint32_t* out = sink.batch->pixels.data() + command.poolOffset;
  for (uint32_t row = 0; row < r.h; ++row)
    for (uint32_t column = 0; column < r.w; ++column) {
      const float depth = depthValue(sink.localMemory, buffer.psm, zbp * 32, buffer.width, int32_t(r.x + column),
                                     int32_t(r.y + row));
      // The pool holds 32-bit words, so the float's bit pattern is stored rather than a converted
      // integer.
      std::memcpy(out++, &depth, 4);
    }
}

void GsGlTargetRegistry::refreshAfterTransfer(const GsTransferSetup& t, const GsGlUploadSink& sink) {
  const GsPageSpan written = gsPageRange(t.DBP, t.DBW, t.DPSM, t.DSAX, t.DSAY, t.RRW, t.RRH);
  for (const auto& [fbp, target] : targets_) {
    if (t.DBP == fbp * 32 && t.DBW == target.width && t.DPSM == target.psm) {
      // Same base, width and format: transfer coordinates are target coordinates.
      uploadTargetRegion(fbp, t.DSAX, t.DSAY, t.RRW, t.RRH, sink);
    } else if (t.DBW == target.width && t.DPSM == target.psm && t.DBP > fbp * 32 && (t.DBP - fbp * 32) % 32 == 0 &&
               written.overlaps(gsTargetPageSpan(fbp, target.width, target.psm))) {
      // A base a whole number of pages into the target, in its width and
      // format (a picture put into a corner of the frame): the same memory
      // as the target's own pixels that many pages on.
      const GsPageSize page = gsPageSize(target.psm);
      const uint32_t pageIndex = (t.DBP - fbp * 32) / 32;
      const uint32_t perRow = std::max<uint32_t>(target.width * 64 / page.width, 1);
      // For example, with 64 x 32 pages and a width of 10 (640 pixels), a row has 10 pages; a base
      // 736 blocks on is page 23, which shifts the rectangle by 3 * 64 = 192 across and 2 * 32 =
      // 64 down.
      uploadTargetRegion(fbp, t.DSAX + (pageIndex % perRow) * page.width, t.DSAY + (pageIndex / perRow) * page.height,
                         t.RRW, t.RRH, sink);
    } else if (written.overlaps(gsTargetPageSpan(fbp, target.width, target.psm))) {
      // The rectangle has no simple equivalent in this layout, so the overlap is counted and no
      // upload is recorded.
      if (sink.statistics != nullptr) ++sink.statistics->layoutMismatch;
    }
  }
  for (const auto& [zbp, buffer] : depthBuffers_) {
    const GsPageSpan span = gsTargetPageSpan(zbp, buffer.width, buffer.psm);
    if (!written.overlaps(span)) continue;
    if (sink.statistics != nullptr) ++sink.statistics->depthUploads;
    if (t.DBP == zbp * 32 && t.DBW == buffer.width) {
      uploadDepthRegion(zbp, buffer, t.DSAX, t.DSAY, t.RRW, t.RRH, sink);
      continue;
    }
    // The band of whole rows the overlapped pages cover.
    const GsPageSize page = gsPageSize(buffer.psm);
    const uint32_t perRow = std::max<uint32_t>(buffer.width * 64 / page.width, 1);
    // With 10 pages of 64 x 32 to a row, a buffer starting at page 140 and a write to pages 163 to
    // 178 give y0 = 32 * (23 / 10) = 64 and y1 = 32 * (38 / 10 + 1) = 128.
    const uint32_t y0 = page.height * ((std::max(written.first, span.first) - span.first) / perRow);
    const uint32_t y1 = page.height * ((std::min(span.last, written.last) - span.first) / perRow + 1);
    const uint32_t top = std::min(y0, kTargetRows), bottom = std::min(y1, kTargetRows);
    // Taking the smaller of top and bottom keeps the height from wrapping below zero; a height of
    // 0 is dropped by the upload.
    uploadDepthRegion(zbp, buffer, 0, top, buffer.width * 64, bottom - std::min(top, bottom), sink);
  }
}

void GsGlTargetRegistry::startBatch() {
  // Targets stay registered, so transfers still refresh them; only the mark of being drawn in this
  // batch goes.
  for (auto& [fbp, target] : targets_) target.active = false;
  freshWrites_.clear();
}

void GsGlTargetRegistry::noteMemoryWrite(const GsGlMemoryWrite& write) {
  // Only an immediate repeat is dropped; the same write after a different one is stored again.
  if (!freshWrites_.empty() && freshWrites_.back() == write) return;
  freshWrites_.push_back(write);
}

const GsGlRenderTarget* GsGlTargetRegistry::activeTarget(uint32_t fbp) const {
  auto found = targets_.find(fbp);
  return found != targets_.end() && found->second.active ? &found->second : nullptr;
}

GsGlWriteBackMask GsGlTargetRegistry::writeBackMask(uint32_t fbp, uint32_t fbw, uint32_t psm) const {
  return GsGlWriteBackMask(fbp, fbw, psm, freshWrites_);
}

// Writes in the target's own layout are kept as exact half-open rectangles. Others, and matching
// ones beyond the limit, mark whole pages, which also shields neighbouring pixels on those pages
// from the write-back. A width of 0 counts as 1.
GsGlWriteBackMask::GsGlWriteBackMask(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                     const std::vector<GsGlMemoryWrite>& writes)
    : fbp_(fbp), page_(gsPageSize(psm)) {
  perRow_ = std::max<uint32_t>(std::max<uint32_t>(fbw, 1) * 64 / page_.width, 1);
  // Beyond this many rectangles the pixel test would cost more than the pages lose.
  constexpr size_t kMaxRects = 64;
  for (const GsGlMemoryWrite& w : writes) {
    if (w.w == 0 || w.h == 0) continue;
    if (w.bp == fbp * 32 && std::max<uint32_t>(w.bw, 1) == std::max<uint32_t>(fbw, 1) && w.psm == psm &&
        rects_.size() < kMaxRects)
      rects_.push_back({w.x, w.y, w.x + w.w, w.y + w.h});
    else
      pages_ |= gsTouchedPages(w.bp, w.bw, w.psm, w.x, w.y, w.w, w.h);
  }
}

bool GsGlWriteBackMask::skips(uint32_t x, uint32_t y) const {
  for (const Rect& r : rects_)
    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
  if (pages_.none()) return false;
  // With fbp 140, 10 pages to a row and 64 x 32 pages, pixel (200, 70) is in page 140 + 2 * 10 + 3
  // = 163. The modulo below wraps targets that run past the end of memory.
  const uint32_t page = fbp_ + (y / page_.height) * perRow_ + x / page_.width;
  return pages_.test(page % kGsPageCount);
}
