#pragma once
// The software rasterizer: draws primitives, transfers, CLUT loads and clears
// straight into the GS local memory that the front end owns.
//
// Every operation holds the backend mutex and first draws whatever primitives
// the instance still holds, so each operation sees the result of every
// primitive handed over before it.

#include <cstdint>
#include <mutex>
#include <vector>

#include "gs_clut.h"
#include "gs_deferred_batch.h"
#include "gs_local_memory.h"
#include "gs_raster_backend.h"
#include "gs_transfer.h"

class GSCpuBackend final : public GSRasterBackend {
 public:
  GSCpuBackend();
  ~GSCpuBackend() override;
  GSCpuBackend(const GSCpuBackend&) = delete;
  GSCpuBackend& operator=(const GSCpuBackend&) = delete;

  // Throws std::invalid_argument for a non-null buffer under 4 MiB.
  void attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) override;
  void reset() override;
  void drawPrimitive(const GsPrimitive& primitive) override;
  void loadClut(const GsTex0& tex0, const GsTexClut& texclut) override;
  void beginTransfer(const GsTransferSetup& setup) override;
  void writeTransferData(const uint8_t* data, uint32_t byteCount) override;
  void flush() override;
  void textureFlush() override;
  void syncPoint(uint8_t reason) override;
  GsDisplayImage present(const GsDisplayRequest& request) override;
  bool clearFrame(const GsDrawContext& context, uint32_t colour) override;
  uint32_t readTransferData(void* destination, uint32_t byteCount) override;
  uint32_t readPixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y) override;
  void writePixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                  uint32_t value) override;
  void copyLocalMemory(std::vector<uint8_t>& destination) override;
  GsTransferStatus transferStatus() override;

  // Texel (x, y) of the primitive's texture without wrapping, decoded with this
  // instance's CLUT. Takes no lock.
  uint32_t readTexel(const GsPrimitive& primitive, int32_t x, int32_t y) const;
  // Hash of the 512 CLUT entries. Takes no lock.
  uint64_t clutHash() const;

 private:
  // The callers below hold mutex_.
  void drainDeferredPrimitives();
  void rasterizeOnCallingThread(const GsPrimitive& primitive);
  void resetBackendState();

  std::mutex mutex_;
  uint8_t* vram_ = nullptr;
  uint32_t vramSize_ = 0;
  GsPixelFunctionTables functions_{};
  GsClut clut_;
  GsTransferEngine transfer_;
  GsDeferredBatch batch_;
  // Raster threads; 0 until the first drain that finds work decides it.
  uint32_t threadCount_ = 0;
};
