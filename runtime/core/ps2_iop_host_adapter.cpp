#include "ps2_iop_host_adapter.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "guest_file_path.h"
#include "guest_pointer.h"
#include "memory_card_calls.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"

namespace {

constexpr uint32_t kPacketSlotBase = 0x01F00000u;
constexpr uint32_t kPacketSlotBytes = 64;
constexpr uint32_t kPacketSlots = 1024;
constexpr uint32_t kServerSlotBase = 0x01F10000u;
constexpr uint32_t kServerSlotBytes = 128;
constexpr uint32_t kServerSlots = 512;

// The RDRAM offset the handlers' address rule gives; addresses that name no
// RDRAM give 0.
uint32_t rdramOffsetOf(uint32_t address) {
  uint32_t physical = 0;
  if (address < 0x20000000u) {
    physical = address;
  } else if (address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u)) {
    physical = address & 0x1FFFFFFFu;
  }
  return physical & 0x1FFFFFFu;
}

}  // namespace

// --- IopCallScope -----------------------------------------------------------------

IopCallScope::IopCallScope(IopCallScope&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)),
      owns_(std::exchange(other.owns_, false)),
      adapter_(std::exchange(other.adapter_, nullptr)),
      savedContext_(other.savedContext_),
      savedRdram_(other.savedRdram_),
      savedToken_(other.savedToken_),
      token_(other.token_) {}

IopCallScope::~IopCallScope() {
  if (adapter_ != nullptr) {
    adapter_->endEeCall(*this);
  } else if (owns_ && mutex_ != nullptr) {
    mutex_->unlock();
  }
}

// --- binding ----------------------------------------------------------------------

PS2IopHostAdapter::PS2IopHostAdapter(PS2Runtime* runtime) : runtime_(runtime) {}

IopCallScope PS2IopHostAdapter::beginEeCall(R5900Context* ctx, uint8_t* rdram) {
  callMutex_.lock();
  IopCallScope scope;
  scope.mutex_ = &callMutex_;
  scope.owns_ = true;
  scope.adapter_ = this;
  scope.savedContext_ = boundContext_.load(std::memory_order_relaxed);
  scope.savedRdram_ = boundRdram_.load(std::memory_order_relaxed);
  scope.savedToken_ = boundToken_.load(std::memory_order_relaxed);
  if (nextCallToken_ == 0) nextCallToken_ = 1;
  scope.token_ = nextCallToken_++;
  boundContext_.store(ctx, std::memory_order_release);
  boundRdram_.store(rdram, std::memory_order_release);
  boundToken_.store(scope.token_, std::memory_order_release);
  return scope;
}

void PS2IopHostAdapter::endEeCall(IopCallScope& scope) {
  if (scope.adapter_ == this) {
    boundContext_.store(scope.savedContext_, std::memory_order_release);
    boundRdram_.store(scope.savedRdram_, std::memory_order_release);
    boundToken_.store(scope.savedToken_, std::memory_order_release);
    scope.adapter_ = nullptr;
  }
  if (scope.owns_ && scope.mutex_ != nullptr) {
    scope.owns_ = false;
    scope.mutex_->unlock();
  }
}

void PS2IopHostAdapter::setNextCallToken(uint64_t token) {
  std::lock_guard<std::recursive_mutex> lock(callMutex_);
  nextCallToken_ = token;
}

// --- EE memory ----------------------------------------------------------------------

uint8_t* PS2IopHostAdapter::eeMemory() const {
  if (uint8_t* bound = boundRdram()) return bound;
  return runtime_->memory().rdram();
}

// One piece of RDRAM or of the scratchpad; device and unmapped addresses
// are failures, not RDRAM offset 0.
uint8_t* PS2IopHostAdapter::eeRange(uint32_t address, size_t length) const {
  uint8_t* rdram = eeMemory();
  if (rdram == nullptr) return nullptr;
  if (length == 0) return guestPointer(rdram, address);
  if (length > std::numeric_limits<uint32_t>::max()) return nullptr;
  if (uint64_t(address) + length - 1 > 0xFFFFFFFFull) return nullptr;
  return guestSpan(rdram, address, static_cast<uint32_t>(length));
}

bool PS2IopHostAdapter::readEeMemory(uint32_t address, void* destination, size_t length) {
  if (destination == nullptr && length != 0) return false;
  uint8_t* source = eeRange(address, length);
  if (source == nullptr) return false;
  if (length != 0) std::memcpy(destination, source, length);
  return true;
}

bool PS2IopHostAdapter::writeEeMemory(uint32_t address, const void* source, size_t length) {
  if (source == nullptr && length != 0) return false;
  uint8_t* destination = eeRange(address, length);
  if (destination == nullptr) return false;
  if (length != 0) std::memcpy(destination, source, length);
  return true;
}

bool PS2IopHostAdapter::zeroEeMemory(uint32_t address, size_t length) {
  uint8_t* destination = eeRange(address, length);
  if (destination == nullptr) return false;
  if (length != 0) std::memset(destination, 0, length);
  return true;
}

bool PS2IopHostAdapter::translateEeAddress(uint32_t address, uint32_t* rdramOffset) {
  const bool scratchpad = ps2_map::isScratchpadWindow(address);
  const uint32_t offset = scratchpad ? 0 : rdramOffsetOf(address);
  if (rdramOffset != nullptr) *rdramOffset = offset;
  return !scratchpad;
}

uint32_t PS2IopHostAdapter::allocateEeScratch(int32_t kind) {
  uint8_t* rdram = eeMemory();
  if (rdram == nullptr) return 0;
  uint32_t address = 0;
  uint32_t bytes = 0;
  if (kind == 1) {
    address = kPacketSlotBase + kPacketSlotBytes * (packetIndex_++ % kPacketSlots);
    bytes = kPacketSlotBytes;
  } else {
    address = kServerSlotBase + kServerSlotBytes * (serverIndex_++ % kServerSlots);
    bytes = kServerSlotBytes;
  }
  std::memset(rdram + address, 0, bytes);
  return address;
}

uint32_t PS2IopHostAdapter::allocateEeMemory(uint32_t size, uint32_t alignment) {
  return runtime_->guestMalloc(size, alignment);
}

void PS2IopHostAdapter::freeEeMemory(uint32_t address) { runtime_->guestFree(address); }

// --- IOP memory, through the runtime's facade -------------------------------------

bool PS2IopHostAdapter::readIopMemory(uint32_t address, void* destination, size_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  return runtime_->readIopMemory(address, destination, static_cast<uint32_t>(length));
}

bool PS2IopHostAdapter::writeIopMemory(uint32_t address, const void* source, size_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  return runtime_->writeIopMemory(address, source, static_cast<uint32_t>(length));
}

bool PS2IopHostAdapter::zeroIopMemory(uint32_t address, size_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  return runtime_->clearIopMemory(address, static_cast<uint32_t>(length));
}

bool PS2IopHostAdapter::translateIopAddress(uint32_t address, uint32_t* physicalAddress) {
  const bool valid = runtime_->isIopRangeValid(address, 0);
  if (physicalAddress != nullptr) *physicalAddress = valid ? (address & 0x1FFFFFFFu) : 0;
  return valid;
}

// --- paths, guest functions, log ------------------------------------------------------

std::string PS2IopHostAdapter::hostPath(int32_t kind) {
  const RuntimePaths& paths = runtimePaths();
  switch (kind) {
    case kiln::iop::kHostPathCdRoot: return paths.cdRoot.string();
    case kiln::iop::kHostPathCdImage: return paths.cdImage.string();
    case kiln::iop::kHostPathHostRoot: return paths.hostRoot.string();
    case kiln::iop::kHostPathMemoryCardRoot: return paths.mcRoot.string();
    default: return paths.elfDirectory.string();
  }
}

bool PS2IopHostAdapter::hasEeFunction(uint32_t address) { return runtime_->hasFunction(address); }

bool PS2IopHostAdapter::callEeFunction(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                       int32_t* result) {
  // The IOP side never runs EE code directly; EE callbacks go through SIF.
  if (result != nullptr) *result = 0;
  return false;
}

void PS2IopHostAdapter::log(int32_t level, std::string_view text) {
  const char* prefix = level == kiln::iop::kIopLogWarning ? "[kilnIOP:warning]"
                       : level == kiln::iop::kIopLogError ? "[kilnIOP:error]"
                                                          : "[kilnIOP]";
  std::fprintf(stderr, "%s %.*s\n", prefix, static_cast<int>(text.size()), text.data());
}

// --- slots of units that are not connected yet --------------------------------------

void PS2IopHostAdapter::noteUnconnected(UnconnectedSlot slot, const char* name) {
  const uint32_t bit = 1u << static_cast<unsigned>(slot);
  if ((unconnectedNoted_.fetch_or(bit) & bit) != 0) return;
  std::fprintf(stderr, "[kilnIOP:warning] host adapter: %s is not connected yet; answering failure\n", name);
}

void PS2IopHostAdapter::handleSoundRpc(uint32_t, uint32_t, kiln::iop::IopEeRange, kiln::iop::IopEeRange) {
  noteUnconnected(UnconnectedSlot::kSoundRpc, "handleSoundRpc");
}

std::string PS2IopHostAdapter::resolveHostPath(std::string_view path) {
  // The same confinement as the guest's own file calls: an empty answer fails.
  std::filesystem::path host;
  if (!mapGuestPathToHost(path, guestHostRoots(runtimePaths()), host)) return {};
  return host.string();
}

uint64_t PS2IopHostAdapter::openFile(std::string_view) {
  noteUnconnected(UnconnectedSlot::kOpenFile, "openFile");
  return 0;
}

bool PS2IopHostAdapter::fileSize(uint64_t, uint64_t* size) {
  if (size != nullptr) *size = 0;
  return false;
}

bool PS2IopHostAdapter::readFile(uint64_t, uint64_t, void*, size_t, size_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  return false;
}

void PS2IopHostAdapter::closeFile(uint64_t) {}

int32_t PS2IopHostAdapter::memoryCardOp(const kiln::iop::IopMemoryCardRequest& request) {
  return ps2_stubs::memoryCardOp(eeMemory(), request);
}

bool PS2IopHostAdapter::sendSifCommand(uint32_t, const void*, size_t) {
  noteUnconnected(UnconnectedSlot::kSifCommand, "sendSifCommand");
  return false;
}
