/*
 * Manages the core's lifetime, its backend and what leaves it: the display picture, the history
 * ring and the state snapshot. Attaching memory publishes the core process-wide, and a reset puts
 * registers, backend, picture and history back together. A refresh copies the display registers
 * into a request under the GS lock, lets the backend turn that into a picture under the backend
 * lock, and stores the result under the display lock, where copyDisplayImage and snapshotState
 * find it. Work that must follow queued packets waits for the stage before it takes the GS lock,
 * because parsing needs that lock.
 */
#include "gs_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gs_cpu_backend.h"
#include "gs_privileged_registers.h"
#include "gs_stage.h"

namespace {

// Stored separately, with the core last on attaching, so a reader that acquires the core also sees
// the memory and block stored before it.
std::atomic<uint8_t*> gCurrentLocalMemory{nullptr};
std::atomic<GsPrivilegedRegisters*> gCurrentPrivileged{nullptr};
std::atomic<GsCore*> gCurrentCore{nullptr};

// The game thread stores the display registers while the main thread builds
// its request; both sides go through atomic accesses of the 64-bit words.
uint64_t loadWord(GsPrivilegedRegisters* block, GsPrivilegedRegisters::Word word) {
  // Relaxed loads keep each word whole but don't tie the words together: a request may mix values
  // from before and after a game thread update.
  return std::atomic_ref<uint64_t>(block->words[word]).load(std::memory_order_relaxed);
}

}  // namespace

uint8_t* currentGsLocalMemory() { return gCurrentLocalMemory.load(std::memory_order_acquire); }
GsPrivilegedRegisters* currentGsPrivileged() { return gCurrentPrivileged.load(std::memory_order_acquire); }
GsCore* currentGsCore() { return gCurrentCore.load(std::memory_order_acquire); }

GsFrontEndSettings GsFrontEndSettings::fromLookup(const std::function<const char*(const char*)>& lookup) {
  GsFrontEndSettings s;
  s.drainEveryPacket = lookup("KILN_GS_DRAIN_PACKET") != nullptr;
  if (const char* log = lookup("BMQAC_GSLOG")) {
    const long n = std::strtol(log, nullptr, 10);
    s.transferLogLines = n > 0 ? uint32_t(std::min<long>(n, 0xFFFFFFFFl)) : 0;
  }
  return s;
}

const GsFrontEndSettings& GsFrontEndSettings::process() {
  static const GsFrontEndSettings settings =
      fromLookup([](const char* name) -> const char* { return std::getenv(name); });
  return settings;
}

GsCore::Registers::Registers() {
  for (GsDrawContext& c : context) {
    // The scissor bounds are inclusive: 640 by 448 pixels, matching an FBW of 10 units of 64
    // pixels.
    c.frame.FBW = 10;
    c.scissor = {0, 639, 0, 447};
  }
}

GsCore::GsCore() : GsCore(std::make_unique<GSCpuBackend>()) {}

GsCore::GsCore(std::unique_ptr<GSRasterBackend> backend, const GsFrontEndSettings& settings)
    : settings_(settings), transferLogLinesLeft_(settings.transferLogLines), backend_(std::move(backend)) {
  if (!backend_) backend_ = std::make_unique<GSCpuBackend>();
  reset();
}

GsCore::~GsCore() {
  // A packet the stage still holds for this core would be parsed into freed
  // memory.
  if (GsStage* stage = stage_.load(std::memory_order_acquire)) stage->waitForCore(*this);
  GsCore* self = this;
  // Clears the process-wide pointers if they still belong to this core; one attached later keeps
  // its own.
  if (gCurrentCore.compare_exchange_strong(self, nullptr)) {
    gCurrentLocalMemory.store(nullptr, std::memory_order_release);
    gCurrentPrivileged.store(nullptr, std::memory_order_release);
  }
}

void GsCore::attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes, GsPrivilegedRegisters* privileged) {
  {
    std::lock_guard<std::recursive_mutex> lock(gsMutex_);
    localMemory_ = localMemory;
    localMemorySize_ = sizeBytes;
    privileged_ = privileged;
    gCurrentLocalMemory.store(localMemory, std::memory_order_release);
    gCurrentPrivileged.store(privileged, std::memory_order_release);
    gCurrentCore.store(this, std::memory_order_release);
    if (!backend_) backend_ = std::make_unique<GSCpuBackend>();
    backend_->attachLocalMemory(localMemory, sizeBytes);
  }
  reset();
}

void GsCore::reset() {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  resetRegistersLocked();
  if (backend_) {
    backend_->flush();
    backend_->syncPoint(4);
    backend_->reset();
  }
  emptyDisplayImage();
  history_.clear();
}

void GsCore::resetRegistersLocked() {
  regs_ = Registers();
  for (GsVertex& v : vertexQueue_) v = GsVertex{};
  vertexCount_ = 0;
  preferred_ = GsPreferredSource{};
}

void GsCore::setBackend(std::unique_ptr<GSRasterBackend> backend) {
  if (!backend) backend = std::make_unique<GSCpuBackend>();
  std::lock_guard<std::recursive_mutex> gsLock(gsMutex_);
  std::lock_guard<std::mutex> backendLock(backendMutex_);
  if (backend_) {
    backend_->flush();
    backend_->syncPoint(4);
    // A backend that keeps local memory elsewhere hands it back here, so the
    // next one starts from the same contents.
    if (localMemory_ != nullptr) {
      std::vector<uint8_t> contents;
      backend_->copyLocalMemory(contents);
      if (!contents.empty()) {
        // The smaller size wins: a longer copy can't run past the attached memory, and a shorter
        // one leaves the tail as it was.
        std::memmove(localMemory_, contents.data(), std::min<size_t>(contents.size(), localMemorySize_));
      }
    }
    // Destroyed after its contents are back, so the old backend is gone by the time the new one is
    // given the memory.
    backend_.reset();
  }
  if (localMemory_ != nullptr) backend->attachLocalMemory(localMemory_, localMemorySize_);
  backend_ = std::move(backend);
}

void GsCore::setIdleWait(std::function<void()> wait) {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  idleWait_ = std::move(wait);
}

void GsCore::idleWait() {
  std::function<void()> wait;
  {
    std::lock_guard<std::recursive_mutex> lock(gsMutex_);
    // Copied so that the callback runs with the lock released; the stage needs the GS lock to
    // parse, and waiting for it while holding that lock would deadlock.
    wait = idleWait_;
  }
  if (wait) {
    wait();
  } else if (GsStage* stage = stage_.load(std::memory_order_acquire)) {
    stage->waitIdle();  // at once on the stage's own thread
  }
}

bool GsCore::clearFrame(bool secondContext, uint32_t colour) {
  // Waits before locking, for the reason given in idleWait, and then reads the context as the
  // earlier packets left it.
  idleWait();
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  if (!backend_) return false;
  return backend_->clearFrame(regs_.context[secondContext ? 1 : 0], colour);
}

bool GsCore::hasLocalMemory() const {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  return localMemory_ != nullptr;
}

bool GsCore::copyLocalMemory(std::vector<uint8_t>& destination) {
  if (GsStage* stage = stage_.load(std::memory_order_acquire)) stage->waitIdle();
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  if (localMemory_ == nullptr || !backend_) {
    destination.clear();
    return false;
  }
  backend_->flush();
  backend_->copyLocalMemory(destination);
  return !destination.empty();
}

// --- display -------------------------------------------------------------------

GsDisplayRequest GsCore::displayRequestLocked() const {
  GsDisplayRequest request;
  using W = GsPrivilegedRegisters;
  // privileged_ must not be null here: loadWord dereferences it, and refreshDisplay checks it
  // first.
  request.PMODE = loadWord(privileged_, W::PMODE);
  request.SMODE2 = loadWord(privileged_, W::SMODE2);
  request.DISPFB1 = loadWord(privileged_, W::DISPFB1);
  request.DISPLAY1 = loadWord(privileged_, W::DISPLAY1);
  request.DISPFB2 = loadWord(privileged_, W::DISPFB2);
  request.DISPLAY2 = loadWord(privileged_, W::DISPLAY2);
  request.BGCOLOR = loadWord(privileged_, W::BGCOLOR);
  request.vblankCount = loadWord(privileged_, W::VBLANK_COUNT);
  request.frame1 = regs_.context[0].frame;
  request.frame2 = regs_.context[1].frame;
  request.preferred = preferred_;
  return request;
}

void GsCore::emptyDisplayImage() {
  // This mutex isn't recursive, so callers may hold the GS lock but not the display lock.
  std::lock_guard<std::mutex> lock(displayMutex_);
  image_.pixels.clear();
  image_.width = image_.height = 0;
  image_.displayFBP = image_.sourceFBP = 0;
  image_.preferred = 0;
  imageValid_ = false;
}

void GsCore::refreshDisplay() {
  GsDisplayRequest request;
  {
    std::lock_guard<std::recursive_mutex> lock(gsMutex_);
    if (!backend_ || privileged_ == nullptr) {
      emptyDisplayImage();
      return;
    }
    // A copy by value, so the present below uses these registers however parsing changes them
    // afterwards.
    request = displayRequestLocked();
  }
  GsDisplayImage picture;
  {
    // Packets go on being parsed and drawn meanwhile; only a backend swap
    // waits for the present.
    std::lock_guard<std::mutex> lock(backendMutex_);
    // A swap may have come between the two locks, but setBackend installs its replacement before
    // letting go, so backend_ isn't null here.
    backend_->flush();
    backend_->syncPoint(2);
    picture = backend_->present(request);
  }
  GsHistoryEntry entry;
  bool valid;
  {
    std::lock_guard<std::mutex> lock(displayMutex_);
    image_ = std::move(picture);
    // A picture needs bytes and both dimensions to count; otherwise copyDisplayImage reports none
    // and no history entry is made.
    imageValid_ = !image_.pixels.empty() && image_.width != 0 && image_.height != 0;
    valid = imageValid_;
    // Taken out under the display lock because the GS lock, needed for the history, comes before
    // it in the lock order and can't be acquired while holding it.
    entry.displayFBP = image_.displayFBP;
    entry.sourceFBP = image_.sourceFBP;
    entry.width = image_.width;
    entry.height = image_.height;
    entry.preferred = image_.preferred;
  }
  if (!valid) return;
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  if (history_.paused()) return;
  // Built under the GS lock, since historyEntry reads the registers and the backend's transfer
  // status; the picture's fields are then laid over it.
  GsHistoryEntry e = historyEntry(kGsHistoryDisplayRefresh);
  e.displayFBP = entry.displayFBP;
  e.sourceFBP = entry.sourceFBP;
  e.width = entry.width;
  e.height = entry.height;
  e.preferred = entry.preferred;
  recordHistoryLocked(e);
}

bool GsCore::copyDisplayImage(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height, uint32_t& displayFbp,
                              uint32_t& sourceFbp, bool& preferred) const {
  std::lock_guard<std::mutex> lock(displayMutex_);
  // Used for a failure partway too, so the caller doesn't get some rows of an incomplete picture.
  const auto nothing = [&] {
    pixels.clear();
    width = height = displayFbp = sourceFbp = 0;
    preferred = false;
    return false;
  };
  if (!imageValid_) return nothing();
  constexpr size_t kSourceRowBytes = 2560;
  width = image_.width;
  height = image_.height;
  displayFbp = image_.displayFBP;
  sourceFbp = image_.sourceFBP;
  preferred = image_.preferred != 0;
  // Source rows are 2560 bytes whatever the width; a width past 640 has no
  // more than 640 pixels a row to give.
  const uint32_t rowPixels = std::min<uint32_t>(width, kSourceRowBytes / 4);
  // A width of 720 gives 640 copied pixels a row and leaves the last 80 at zero.
  pixels.assign(size_t(width) * height, 0u);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t from = size_t(y) * kSourceRowBytes;
    // Checks the bytes copied, not a full source row: 512 by 2 needs 2560 + 2048 = 4608 bytes, not
    // 5120.
    if (from + size_t(rowPixels) * 4 > image_.pixels.size()) return nothing();
    std::memcpy(pixels.data() + size_t(y) * width, image_.pixels.data() + from, size_t(rowPixels) * 4);
  }
  return true;
}

// --- history and snapshot ---------------------------------------------------------

uint64_t GsCore::historyTick() const {
  // Before a block is attached, entries are stamped with tick 0.
  return privileged_ != nullptr ? loadWord(privileged_, GsPrivilegedRegisters::VBLANK_COUNT) : 0;
}

GsHistoryEntry GsCore::historyEntry(uint8_t kind) const {
  GsHistoryEntry e;
  e.kind = kind;
  regs_.attributes.copyTo(e);
  // CTXT selects which context's registers are recorded; the other context is left out of the
  // entry.
  const GsDrawContext& c = regs_.context[regs_.attributes.CTXT ? 1 : 0];
  e.frameRegister = c.frame;
  e.zbuf = c.zbuf;
  e.tex0 = c.tex0;
  e.scissor = c.scissor;
  e.TEST = c.TEST;
  e.ALPHA = c.ALPHA;
  e.transfer = regs_.transfer;
  if (backend_) {
    const GsTransferStatus status = backend_->transferStatus();
    e.transferDirection = status.direction;
    e.transferTotalPixels = status.total;
  }
  return e;
}

void GsCore::recordHistoryLocked(const GsHistoryEntry& entry) { history_.record(entry, historyTick()); }

void GsCore::recordHistory(const GsHistoryEntry& entry) {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  recordHistoryLocked(entry);
}

std::vector<GsHistoryEntry> GsCore::copyHistory() const {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  // A copy, so the reader can go through it after the lock is released while packets add new
  // entries.
  return history_.copy();
}

void GsCore::clearHistory() {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  history_.clear();
}

bool GsCore::isHistoryPaused() const {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  return history_.paused();
}

void GsCore::setHistoryPaused(bool paused) {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  history_.setPaused(paused);
}

GsStateSnapshot GsCore::snapshotState() const {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  GsStateSnapshot s;
  s.context1 = regs_.context[0];
  s.context2 = regs_.context[1];
  regs_.attributes.copyTo(s);
  s.TA0 = regs_.TA0;
  s.AEM = regs_.AEM;
  s.TA1 = regs_.TA1;
  s.texclut = regs_.texclut;
  s.SCANMSK = regs_.SCANMSK;
  s.DIMX = regs_.DIMX;
  s.DTHE = regs_.DTHE;
  s.COLCLAMP = regs_.COLCLAMP;
  s.transfer = regs_.transfer;
  if (backend_) {
    // One status object supplies all six fields, so they belong to the same moment of the
    // transfer.
    const GsTransferStatus status = backend_->transferStatus();
    s.transferDirection = status.direction;
    s.transferX = status.x;
    s.transferY = status.y;
    s.transferTotalPixels = status.total;
    s.transferDonePixels = status.done;
    s.localToHostBytesPending = status.unreadBytes;
  }
  s.preferred = preferred_;
  // Taken while the GS lock is held, in the documented order. The picture dates from the last
  // refresh, so it can be older than the registers beside it.
  std::lock_guard<std::mutex> displayLock(displayMutex_);
  s.displayWidth = image_.width;
  s.displayHeight = image_.height;
  s.displayFBP = image_.displayFBP;
  s.displaySourceFBP = image_.sourceFBP;
  s.displayPreferred = image_.preferred;
  s.hasPicture = imageValid_ ? 1 : 0;
  return s;
}
