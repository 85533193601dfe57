/*
 * Draws GS primitives into local memory on the CPU, gathering them in a batch where it can and
 * drawing the batch when its pixels are needed. drawPrimitive chooses between queueing, a batch of
 * one and drawing directly; drainDeferredPrimitives then draws a batch on the calling thread or in
 * row bands on the pool. Operations that read or change local memory or the CLUT under the mutex
 * drain first, so they find memory as if each primitive had been drawn on submission. The picture
 * is built from a copy, so the mutex of the drawing instance is held only for the drain and the
 * copy.
 */
#include "gs_cpu_backend.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "gs_band_lists.h"
#include "gs_display_readout.h"
#include "gs_frame_clear.h"
#include "gs_pixel_diagnostics.h"
#include "gs_primitive_log.h"
#include "gs_row_window.h"
#include "gs_texture_sampler.h"

namespace {

// Totals over all instances in the process. They are atomic because each instance has a mutex of
// its own, which does not protect them.
std::atomic<uint64_t> gCheckedDrains{0};
std::atomic<uint64_t> gMismatchedDrains{0};

// present builds its picture from a copy of local memory, through an instance
// of its own thread, so that drawing need not wait for the picture.
struct PresentState {
  std::vector<uint8_t> snapshot;
  // The instance points into the snapshot. Declared after it, the instance is destroyed first.
  std::unique_ptr<GSCpuBackend> instance;
};

PresentState& presentState() {
  // One state per thread, shared by all backends that the thread presents. Threads that present at
  // the same time do not touch each other's copy.
  thread_local PresentState state;
  return state;
}

// Counts whole 4-byte words, so a word with several differing bytes counts once. Up to three bytes
// left over at the end would not be counted.
uint32_t differingWords(const uint8_t* a, const uint8_t* b, size_t bytes) {
  // Whole chunks compare at memory speed; only a differing chunk is counted word by word.
  constexpr size_t kChunk = 4096;
  uint32_t differing = 0;
  for (size_t start = 0; start < bytes; start += kChunk) {
    const size_t length = std::min(kChunk, bytes - start);
    if (std::memcmp(a + start, b + start, length) == 0) continue;
    for (size_t i = start; i + 4 <= start + length; i += 4) differing += std::memcmp(a + i, b + i, 4) != 0;
  }
  return differing;
}

}  // namespace

GsParallelCheckTotals parallelCheckTotals() { return {gCheckedDrains.load(), gMismatchedDrains.load()}; }

GSCpuBackend::GSCpuBackend() : GSCpuBackend(GsCpuSettings::process()) {}

// No raster threads start here. They wait for the first drain, so an instance that only builds
// pictures does not start any. The pool's callback holds this, so the object must stay where it
// is.
GSCpuBackend::GSCpuBackend(const GsCpuSettings& settings)
    : settings_(settings),
      kernels_(spanKernelsFor(settings.spanPath)),
      pool_([this](uint32_t band, const GsBandJob& job) { runRasterBand(band, job); }) {
  ensureSwizzleTables();
  fillPixelFunctionTables(functions_);
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  resetBackendState();
}

GSCpuBackend::~GSCpuBackend() = default;

// Clears the CLUT and transfer state only; local memory keeps its contents. Callers drain first,
// as queued primitives still need the old CLUT.
void GSCpuBackend::resetBackendState() {
  clut_.reset();
  transfer_.reset();
}

// The memory stays the caller's and must outlive its use here; null detaches it. A size that is
// too small throws before anything has changed.
void GSCpuBackend::attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) {
  if (localMemory && sizeBytes < kGsLocalMemorySize)
    throw std::invalid_argument("GS CPU backend requires at least 4 MiB of VRAM");
  std::lock_guard<std::mutex> lock(mutex_);
  // Must come before vram_ changes, or primitives queued for the old memory would be drawn into
  // the new.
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

void GSCpuBackend::queueDeferredPrimitive(const GsPrimitive& primitive) {
  // A batch can only hold primitives that it accepts together. One that does not fit has the
  // earlier ones drawn first and then opens a new batch.
  if (!batch_.primitives.empty() && !batch_.accepts(primitive)) drainDeferredPrimitives();
  batch_.append(primitive);
}

void GSCpuBackend::startRasterThreads() {
  threadCount_ = resolveRasterThreadCount(settings_, std::thread::hardware_concurrency());
  try {
    pool_.start(threadCount_);
  } catch (...) {
    // The bands are shared among the threads that did start.
    threadCount_ = pool_.bandCount();
    throw;
  }
}

void GSCpuBackend::drainDeferredPrimitives() {
  if (batch_.primitives.empty()) return;
  // The threads start before the guard below exists, so if starting them throws, the batch stays
  // queued for the next drain.
  if (threadCount_ == 0) startRasterThreads();
  // The batch is drawn once, whatever happens while it is drawn.
  struct ClearAtEnd {
    GsDeferredBatch& batch;
    // Runs when drawing throws as well, so that no primitive is blended into memory twice.
    ~ClearAtEnd() { batch.clear(); }
  } clearAtEnd{batch_};
  ++drains_;
  batch_.primitives.publish();
  batchPlans_.reset(batch_.primitives.size(), threadCount_);
  // Both ends count: rows 10 to 41 are 32 rows, the fewest that are drawn in parallel. Smaller
  // batches are drawn on the calling thread.
  const int64_t rows = int64_t(batch_.rowHi) - int64_t(batch_.rowLo) + 1;
  if (threadCount_ < 2 || rows < 32 || settings_.deferOnly)
    drawBatchSerially();
  else
    drawBatchInParallel();
}

void GSCpuBackend::drawBatchSerially() {
  // In submission order, with the row window unbounded.
  resetRowWindow();
  const GsRasterTarget target = rasterTarget();
  batchPlans_.planAll(target, batch_.primitives);
  for (size_t i = 0; i < batch_.primitives.size(); ++i)
    drawPlannedPrimitive(target, batch_.primitives[i], batchPlans_[i]);
}

void GSCpuBackend::drawBatchInParallel() {
  thread_local std::vector<uint8_t> before;
  // The copy has to be taken before the pool draws, because the check starts its second drawing
  // from it.
  if (settings_.parallelCheck) before.assign(vram_, vram_ + vramSize_);
  pool_.run(batch_.rowLo, batch_.rowHi);
  ++parallelDrains_;
  if (settings_.parallelCheck) checkParallelDrain(before);
}

// Runs on each thread of the pool while the draining thread holds the mutex, so it must not lock
// it. The batch is only read here. Threads draw at the same time without locks because each one
// keeps to its own rows through its row window.
void GSCpuBackend::runRasterBand(uint32_t bandIndex, const GsBandJob& job) {
  const GsRasterTarget target = rasterTarget();
  GsRowWindow& window = currentRowWindow();
  const uint32_t count = uint32_t(batch_.primitives.size());
  // The threads share the planning. It comes before the sorting into bands, which needs each
  // primitive's reach.
  batchPlans_.planChunks(target, batch_.primitives);
  GsBatchPlans::Reader plans(batchPlans_);
  // A primitive that cannot reach a band's rows would draw nothing in them:
  // each band draws only those that can, still in submission order.
  thread_local GsBandLists lists;
  lists.start(job, bandIndex);
  for (uint32_t i = 0; i < count; ++i) lists.add(i, plans.reachOf(i));
  for (size_t j = 0; j < lists.bands(); ++j) {
    // The window is a reference to this thread's current one. drawPlannedPrimitive is not passed
    // any rows, so they must be set here before the band is drawn.
    window.low = lists.bandLow(j);
    window.high = lists.bandHigh(j);
    const std::span<const uint32_t> band = lists.band(j);
    for (size_t n = 0; n < band.size(); ++n) {
      // The next plan this band draws was likely written by another thread:
      // fetch it while this one draws.
      if (n + 1 < band.size()) prefetchPlan(plans.waitFor(band[n + 1]));
      drawPlannedPrimitive(target, batch_.primitives[band[n]], plans.waitFor(band[n]));
    }
  }
  // The same thread may next draw a batch serially or a single primitive, which must not be cut to
  // this band's rows.
  resetRowWindow();
}

// Keeps the parallel result, puts the earlier memory back, draws the same batch serially and
// compares the two. The serial result is what stays in local memory. The batch is still complete
// here, since the drain clears it only at its end.
void GSCpuBackend::checkParallelDrain(const std::vector<uint8_t>& before) {
  thread_local std::vector<uint8_t> parallel;
  parallel.assign(vram_, vram_ + vramSize_);
  std::memcpy(vram_, before.data(), vramSize_);
  {
    // Without the pause, the second drawing would report the same pixels again.
    const GsPixelDiagnosticsPause pause;
    drawBatchSerially();
  }
  const uint32_t differing = differingWords(vram_, parallel.data(), vramSize_);
  const uint64_t drains = gCheckedDrains.fetch_add(1) + 1;
  // The mismatch counter goes up only when words differ, and only the first 20 mismatches are
  // printed.
  if (differing != 0 && gMismatchedDrains.fetch_add(1) + 1 <= 20)
    std::fprintf(stderr, "[gs-parallel] drain %llu: %zu primitives, %u VRAM words differ\n", (unsigned long long)drains,
                 batch_.primitives.size(), differing);
  if (drains % 1024 == 0)
    std::fprintf(stderr, "[gs-parallel] drains checked=%llu mismatched=%llu\n", (unsigned long long)drains,
                 (unsigned long long)gMismatchedDrains.load());
}

void GSCpuBackend::rasterizeOnCallingThread(const GsPrimitive& primitive) {
  rasterizePrimitive(rasterTarget(), primitive);
}

// Does not drain, so that the number of waiting primitives can be seen.
GsRasterPoolState GSCpuBackend::rasterPoolState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {threadCount_, pool_.bandCount() - 1, batch_.primitives.size(), drains_, parallelDrains_};
}

void GSCpuBackend::drawPrimitive(const GsPrimitive& primitive) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!vram_ || primitive.vertexCount == 0) return;
  GsPrimitiveLog::process().maybeLog(primitive);
  // A thread count of 0 means that the threads have not started yet, so deferring is still
  // worthwhile. Only a known count of 1 rules it out.
  if (settings_.defer && threadCount_ != 1) {
    // A repeat skips the target tests below, because the last primitive in the batch has already
    // passed them.
    if (batch_.repeatsLast(primitive)) {
      batch_.appendRepeat(primitive);
      return;
    }
    // A primitive that samples its own targets reads pixels that it also writes. In bands, the
    // result could depend on which thread came first.
    if (hasBandableTargets(primitive.context) && !samplesOwnTargets(primitive)) {
      queueDeferredPrimitive(primitive);
      return;
    }
  }
  // This primitive is not going to be queued, so the earlier ones must be drawn now to keep
  // submission order.
  drainDeferredPrimitives();
  int32_t rowLo, rowHi;
  // The two rows have no value until largePrimitiveRows returns true.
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
  // Queued primitives may write the memory that the CLUT is read from, and they must themselves be
  // drawn with the old entries.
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
  // Queued primitives were submitted before this data, so they have to sample and draw over memory
  // as it was before the upload.
  drainDeferredPrimitives();
  transfer_.write(vram_, functions_, data, byteCount);
}

uint32_t GSCpuBackend::readTransferData(void* destination, uint32_t byteCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
  return transfer_.read(destination, byteCount);
}

// Reports the transfer's own state, which does not depend on queued primitives, so no drain is
// needed.
GsTransferStatus GSCpuBackend::transferStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfer_.status();
}

void GSCpuBackend::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeferredPrimitives();
}

void GSCpuBackend::textureFlush() { flush(); }

// The argument makes no difference: on return, everything queued has been drawn.
void GSCpuBackend::syncPoint(uint8_t) { flush(); }

GsDisplayImage GSCpuBackend::present(const GsDisplayRequest& request) {
  PresentState& state = presentState();
  copyLocalMemory(state.snapshot);
  // An empty copy means that no local memory is attached, and the result is an empty image.
  if (state.snapshot.empty()) return GsDisplayImage{};
  // The trace report reads the copy: local memory itself belongs to whoever
  // is drawing now.
  const GsCpuSettings& process = GsCpuSettings::process();
  if (process.pixTraceX >= 0)
    GsPixelTraceList::process().reportDisplayedPixel(state.snapshot.data(), uint32_t(request.DISPFB1 & 0x1FF),
                                                     uint32_t((request.DISPFB1 >> 9) & 0x3F), process.pixTraceX,
                                                     process.pixTraceY);
  // The second instance is made once per thread, with the process settings. The fieldBob choice is
  // therefore passed along from this instance.
  if (!state.instance) state.instance = std::make_unique<GSCpuBackend>();
  // Attached anew each time, because resizing the snapshot may have moved it.
  state.instance->attachLocalMemory(state.snapshot.data(), uint32_t(state.snapshot.size()));
  return state.instance->buildDisplayImage(request, settings_.fieldBob);
}

GsDisplayImage GSCpuBackend::buildDisplayImage(const GsDisplayRequest& request, bool fieldBob) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The leading :: picks the free function; without it the name would mean this member.
  return ::buildDisplayImage(vram_, request, fieldBob);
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
  // The mask keeps the index within 64 table entries. Without local memory the result is 0, which
  // a real pixel can hold too.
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
  // A vector keeps its capacity, so repeated copies of the same size need no new allocation.
  destination.resize(vramSize_);
  std::memcpy(destination.data(), vram_, vramSize_);
}

// Neither locks nor drains: primitives still queued do not show in the texel, and the caller must
// keep others from changing memory or CLUT meanwhile. The same holds for readTexels.
uint32_t GSCpuBackend::readTexel(const GsPrimitive& primitive, int32_t x, int32_t y) const {
  if (!vram_) return 0;
  return GsTextureSampler(vram_, clut_.entries(), primitive).readTexel(x, y);
}

// Out must have room for width * height words, which are filled row by row from texel (0, 0). One
// sampler serves them all.
void GSCpuBackend::readTexels(const GsPrimitive& primitive, uint32_t width, uint32_t height, uint32_t* out) const {
  if (!vram_) {
    std::fill(out, out + size_t(width) * height, 0u);
    return;
  }
  const GsTextureSampler sampler(vram_, clut_.entries(), primitive);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) *out++ = sampler.readTexel(int32_t(x), int32_t(y));
}

// Takes no lock, so the caller must make sure that no CLUT load runs at the same time.
uint64_t GSCpuBackend::clutHash() const { return clut_.hash(); }
