#include "gs_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gs_cpu_backend.h"
#include "gs_privileged_registers.h"

namespace {

// The game thread stores the display registers while the main thread builds
// its request; both sides go through atomic accesses of the 64-bit words.
uint64_t loadWord(GsPrivilegedRegisters* block, GsPrivilegedRegisters::Word word) {
  return std::atomic_ref<uint64_t>(block->words[word]).load(std::memory_order_relaxed);
}

}  // namespace

GsCore::GsCore() : GsCore(std::make_unique<GSCpuBackend>()) {}

GsCore::GsCore(std::unique_ptr<GSRasterBackend> backend) : backend_(std::move(backend)) {}

GsCore::~GsCore() = default;

void GsCore::attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes, GsPrivilegedRegisters* privileged) {
  std::lock_guard<std::mutex> lock(mutex_);
  localMemory_ = localMemory;
  localMemorySize_ = sizeBytes;
  privileged_ = privileged;
  if (!backend_) backend_ = std::make_unique<GSCpuBackend>();
  backend_->attachLocalMemory(localMemory, sizeBytes);
  backend_->reset();
  image_ = GsDisplayImage{};
  imageValid_ = false;
}

void GsCore::setBackend(std::unique_ptr<GSRasterBackend> backend) {
  if (!backend) backend = std::make_unique<GSCpuBackend>();
  std::lock_guard<std::mutex> lock(mutex_);
  if (backend_) {
    backend_->flush();
    backend_->syncPoint(4);
    // A backend that keeps local memory elsewhere hands it back here, so the
    // next one starts from the same contents.
    if (localMemory_ != nullptr) {
      std::vector<uint8_t> contents;
      backend_->copyLocalMemory(contents);
      if (!contents.empty()) {
        std::memmove(localMemory_, contents.data(), std::min<size_t>(contents.size(), localMemorySize_));
      }
    }
    backend_.reset();
  }
  if (localMemory_ != nullptr) backend->attachLocalMemory(localMemory_, localMemorySize_);
  backend_ = std::move(backend);
}

bool GsCore::hasLocalMemory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localMemory_ != nullptr;
}

GsDisplayRequest GsCore::displayRequest(uint64_t vblankCount) const {
  GsDisplayRequest request;
  request.vblankCount = vblankCount;
  if (privileged_ == nullptr) return request;
  using W = GsPrivilegedRegisters;
  request.PMODE = loadWord(privileged_, W::PMODE);
  request.SMODE2 = loadWord(privileged_, W::SMODE2);
  request.DISPFB1 = loadWord(privileged_, W::DISPFB1);
  request.DISPLAY1 = loadWord(privileged_, W::DISPLAY1);
  request.DISPFB2 = loadWord(privileged_, W::DISPFB2);
  request.DISPLAY2 = loadWord(privileged_, W::DISPLAY2);
  request.BGCOLOR = loadWord(privileged_, W::BGCOLOR);
  return request;
}

void GsCore::refreshDisplay(uint64_t vblankCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  const GsDisplayRequest request = displayRequest(vblankCount);
  backend_->flush();
  backend_->syncPoint(2);
  image_ = backend_->present(request);
  imageValid_ = image_.width != 0 && image_.height != 0 && !image_.pixels.empty();
  refreshes_.fetch_add(1, std::memory_order_relaxed);
}

bool GsCore::copyDisplayImage(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height, uint32_t& displayFbp,
                              uint32_t& sourceFbp, bool& preferred) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!imageValid_) return false;
  constexpr size_t kSourceRowBytes = 2560;
  width = image_.width;
  height = image_.height;
  displayFbp = image_.displayFBP;
  sourceFbp = image_.sourceFBP;
  preferred = image_.preferred != 0;
  // Source rows are 2560 bytes whatever the width; a width past 640 has no
  // more than 640 pixels a row to give.
  const uint32_t rowPixels = std::min<uint32_t>(width, kSourceRowBytes / 4);
  pixels.assign(size_t(width) * height, 0u);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t from = size_t(y) * kSourceRowBytes;
    if (from + size_t(rowPixels) * 4 > image_.pixels.size()) break;
    std::memcpy(pixels.data() + size_t(y) * width, image_.pixels.data() + from, size_t(rowPixels) * 4);
  }
  return true;
}

void GsCore::submitPacket(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(length, std::memory_order_relaxed);
}

void submitToGsStage(GsCore& gs, const uint8_t* data, uint32_t length) { gs.submitPacket(data, length); }
