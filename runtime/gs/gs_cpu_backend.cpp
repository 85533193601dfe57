#include "gs_cpu_backend.h"

#include <cstring>
#include <stdexcept>

#include "gs_frame_clear.h"
#include "gs_primitive_log.h"
#include "gs_rasterizer.h"
#include "gs_row_window.h"
#include "gs_texture_sampler.h"

GSCpuBackend::GSCpuBackend() {
  ensureSwizzleTables();
  fillPixelFunctionTables(functions_);
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  resetBackendState();
}

GSCpuBackend::~GSCpuBackend() = default;

void GSCpuBackend::resetBackendState() {
  clut_.reset();
  transfer_.reset();
}

void GSCpuBackend::attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) {
  if (localMemory && sizeBytes < kGsLocalMemorySize)
    throw std::invalid_argument("GS CPU backend requires at least 4 MiB of VRAM");
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  vram_ = localMemory;
  vramSize_ = localMemory ? sizeBytes : 0;
  resetBackendState();
}

void GSCpuBackend::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  resetBackendState();
}

void GSCpuBackend::drainDeferredPrimitives() {
  if (batch_.primitives.empty()) return;
  // Drawn serially, in submission order, with the row window unbounded.
  resetRowWindow();
  for (const GsPrimitive& p : batch_.primitives) rasterizeOnCallingThread(p);
  batch_.clear();
}

void GSCpuBackend::rasterizeOnCallingThread(const GsPrimitive& primitive) {
  const GsRasterTarget target{vram_, &functions_, clut_.entries()};
  rasterizePrimitive(target, primitive);
}

void GSCpuBackend::drawPrimitive(const GsPrimitive& primitive) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!vram_ || primitive.vertexCount == 0) return;
  GsPrimitiveLog::process().maybeLog(primitive);
  drainDeferredPrimitives();
  int32_t rowLo, rowHi;
  if (threadCount_ != 1 && largePrimitiveRows(primitive, rowLo, rowHi)) {
    // A large primitive becomes a batch of its own, so that the drain can
    // spread its rows over the raster threads.
    batch_.primitives.push_back(primitive);
    batch_.key = 0;
    batch_.rowLo = rowLo;
    batch_.rowHi = rowHi;
    drainDeferredPrimitives();
    return;
  }
  rasterizeOnCallingThread(primitive);
}

void GSCpuBackend::loadClut(const GsTex0& tex0, const GsTexClut& texclut) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  clut_.load(vram_, tex0, texclut);
}

void GSCpuBackend::beginTransfer(const GsTransferSetup& setup) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  transfer_.begin(vram_, functions_, setup);
}

void GSCpuBackend::writeTransferData(const uint8_t* data, uint32_t byteCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  transfer_.write(vram_, functions_, data, byteCount);
}

uint32_t GSCpuBackend::readTransferData(void* destination, uint32_t byteCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  return transfer_.read(destination, byteCount);
}

GsTransferStatus GSCpuBackend::transferStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfer_.status();
}

void GSCpuBackend::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
}

void GSCpuBackend::textureFlush() { flush(); }

void GSCpuBackend::syncPoint(uint8_t) { flush(); }

GsDisplayImage GSCpuBackend::present(const GsDisplayRequest&) {
  // The display readout of this backend is not built yet: every primitive
  // handed over is drawn, and no circuit is shown.
  flush();
  return GsDisplayImage{};
}

bool GSCpuBackend::clearFrame(const GsDrawContext& context, uint32_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  return clearFrameBuffer(vram_, functions_, context, colour);
}

uint32_t GSCpuBackend::readPixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  if (!vram_) return 0;
  return functions_.read[psm & 0x3F](vram_, blockPointer, bufferWidth, int32_t(x), int32_t(y));
}

void GSCpuBackend::writePixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                              uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  if (!vram_) return;
  functions_.write[psm & 0x3F](vram_, blockPointer, bufferWidth, int32_t(x), int32_t(y), value);
}

void GSCpuBackend::copyLocalMemory(std::vector<uint8_t>& destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  if (!vram_ || vramSize_ == 0) {
    destination.clear();
    return;
  }
  destination.resize(vramSize_);
  std::memcpy(destination.data(), vram_, vramSize_);
}

uint32_t GSCpuBackend::readTexel(const GsPrimitive& primitive, int32_t x, int32_t y) const {
  if (!vram_) return 0;
  return GsTextureSampler(vram_, clut_.entries(), primitive).readTexel(x, y);
}

uint64_t GSCpuBackend::clutHash() const { return clut_.hash(); }
