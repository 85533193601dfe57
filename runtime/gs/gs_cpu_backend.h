#pragma once
// The software rasterizer: draws primitives, transfers, CLUT loads and clears
// straight into the GS local memory that the front end owns, and reads the
// displayed picture back out of it.
//
// Every operation holds the backend mutex and first draws whatever primitives
// the instance still holds, so each operation sees the result of every
// primitive handed over before it. Independent primitives may be held back in
// a batch (KILN_GS_DEFER) and a batch, or one large primitive, is drawn over
// several raster threads by 16-row bands; the result is byte for byte that of
// drawing serially.

#include <cstdint>
#include <mutex>
#include <vector>

#include "gs_clut.h"
#include "gs_batch_plans.h"
#include "gs_cpu_settings.h"
#include "gs_deferred_batch.h"
#include "gs_local_memory.h"
#include "gs_primitive_plan.h"
#include "gs_raster_backend.h"
#include "gs_raster_pool.h"
#include "gs_rasterizer.h"
#include "gs_transfer.h"

// What a rasterizer has done with its batches, for tests and diagnostics.
struct GsRasterPoolState {
  uint32_t threadCount = 0;     // 0 until the first drain that found work
  uint32_t workerThreads = 0;   // started raster workers
  uint64_t pendingPrimitives = 0;
  uint64_t drains = 0;          // non-empty batches drawn
  uint64_t parallelDrains = 0;  // of those, split over the raster threads
};

// Totals of the parallel self-check (KILN_GS_PARALLEL_CHECK), process-wide.
struct GsParallelCheckTotals {
  uint64_t drains = 0;
  uint64_t mismatched = 0;
};
GsParallelCheckTotals parallelCheckTotals();

class GSCpuBackend final : public GSRasterBackend {
 public:
  // The process's switches (read from the environment once).
  GSCpuBackend();
  // Switches given by the owner: tests and benchmarks choose threads and deferral.
  explicit GSCpuBackend(const GsCpuSettings& settings);
  // Stops and joins the raster workers; primitives still held are dropped.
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
  // The picture of the display circuits. Holds the backend mutex only while it
  // copies local memory; the picture is built from that copy by a second
  // instance of the calling thread, so drawing may go on meanwhile.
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
  // Texels (0..width-1, 0..height-1) as readTexel decodes them, row by row into
  // out (width x height words). Takes no lock.
  void readTexels(const GsPrimitive& primitive, uint32_t width, uint32_t height, uint32_t* out) const;
  // Hash of the 512 CLUT entries. Takes no lock.
  uint64_t clutHash() const;

  GsRasterPoolState rasterPoolState();

 private:
  // The callers below hold mutex_.
  void queueDeferredPrimitive(const GsPrimitive& primitive);
  void drainDeferredPrimitives();
  void startRasterThreads();
  void drawBatchSerially();
  void drawBatchInParallel();
  void checkParallelDrain(const std::vector<uint8_t>& before);
  void rasterizeOnCallingThread(const GsPrimitive& primitive);
  void resetBackendState();
  GsRasterTarget rasterTarget() const { return GsRasterTarget{vram_, &functions_, clut_.entries(), kernels_}; }
  GsDisplayImage buildDisplayImage(const GsDisplayRequest& request, bool fieldBob);

  // Runs on the drain's thread and on the raster workers, between the start
  // of a parallel drain and its end; reads only the batch and local memory.
  void runRasterBand(uint32_t bandIndex, const GsBandJob& job);

  const GsCpuSettings settings_;
  std::mutex mutex_;
  uint8_t* vram_ = nullptr;
  uint32_t vramSize_ = 0;
  GsPixelFunctionTables functions_{};
  GsClut clut_;
  GsTransferEngine transfer_;
  const GsSpanKernels* const kernels_;
  GsDeferredBatch batch_;
  // The plan and row reach of each batch primitive, made at the drain by the
  // threads that draw it: every band that draws the primitive reads the same one.
  GsBatchPlans batchPlans_{GsDeferredBatch::kMaxPrimitives};
  // Raster threads; 0 until the first drain that finds work decides it.
  uint32_t threadCount_ = 0;
  uint64_t drains_ = 0, parallelDrains_ = 0;
  // Last: its workers are joined before anything they read goes away.
  GsRasterPool pool_;
};
