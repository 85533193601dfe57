/*
 * Serves the IOP side's requests to the host: EE and IOP memory, paths, files, sound, the memory
 * card and SIF commands. beginEeCall takes a recursive mutex and binds a context and an RDRAM
 * pointer until its scope ends; the EE memory calls prefer that pointer to the runtime's own.
 * Commands sent on the IOP thread wait in a queue until deliverQueuedSifCommands runs, while those
 * from other threads are dispatched at once. The file table and the command queue each have a lock
 * of their own, separate from the call mutex.
 */
#include "ps2_iop_host_adapter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "guest_file_path.h"
#include "guest_pointer.h"
#include "kiln/iop/iop_system.h"
#include "memory_card_calls.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"
#include "sif_scratch_slots.h"

namespace {

// The RDRAM offset the handlers' address rule gives; addresses that name no
// RDRAM give 0.
uint32_t rdramOffsetOf(uint32_t address) {
  // Stays 0 for an address in neither branch, such as 0x50000000.
  uint32_t physical = 0;
  if (address < 0x20000000u) {
    physical = address;
  } else if (address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u)) {
    physical = address & 0x1FFFFFFFu;
  }
  // Wraps the result to 32 MB: 0xA2000010 loses its top three bits to become 0x02000010, and this
  // mask leaves 0x10.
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

// A scope that was moved from or already ended has no adapter and owns nothing, so it does nothing
// here. endEeCall also unlocks, which is why the two branches exclude each other.
IopCallScope::~IopCallScope() {
  if (adapter_ != nullptr) {
    adapter_->endEeCall(*this);
  } else if (owns_ && mutex_ != nullptr) {
    mutex_->unlock();
  }
}

// --- binding ----------------------------------------------------------------------

PS2IopHostAdapter::PS2IopHostAdapter(PS2Runtime* runtime)
    : runtime_(runtime), onIopThread_(&kiln::iop::IopSystem::onIopThread) {}

// Closes the files whose handles were never given to closeFile.
PS2IopHostAdapter::~PS2IopHostAdapter() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  for (auto& [handle, open] : files_) std::fclose(open.file);
  files_.clear();
}

IopCallScope PS2IopHostAdapter::beginEeCall(R5900Context* ctx, uint8_t* rdram) {
  // The mutex is recursive, so a call begun inside another on the same thread gets through, while
  // other threads wait. The scope must end on the thread that began it, since only the owner may
  // unlock.
  callMutex_.lock();
  IopCallScope scope;
  scope.mutex_ = &callMutex_;
  scope.owns_ = true;
  scope.adapter_ = this;
  // Relaxed loads are enough, because beginEeCall and endEeCall change the bindings only with this
  // mutex held.
  scope.savedContext_ = boundContext_.load(std::memory_order_relaxed);
  scope.savedRdram_ = boundRdram_.load(std::memory_order_relaxed);
  scope.savedToken_ = boundToken_.load(std::memory_order_relaxed);
  // A counter that is 0, by wrapping or through setNextCallToken, moves on to 1, so no call is
  // given token 0.
  if (nextCallToken_ == 0) nextCallToken_ = 1;
  scope.token_ = nextCallToken_++;
  boundContext_.store(ctx, std::memory_order_release);
  boundRdram_.store(rdram, std::memory_order_release);
  // Stored last, so that whoever sees this token through an acquire load also sees the context and
  // RDRAM stored before it.
  boundToken_.store(scope.token_, std::memory_order_release);
  return scope;
}

void PS2IopHostAdapter::endEeCall(IopCallScope& scope) {
  if (scope.adapter_ == this) {
    // Puts back what was bound before, not null: when a nested call ends, the outer one finds its
    // own context, RDRAM and token again. Nested scopes must therefore end in reverse order.
    boundContext_.store(scope.savedContext_, std::memory_order_release);
    boundRdram_.store(scope.savedRdram_, std::memory_order_release);
    boundToken_.store(scope.savedToken_, std::memory_order_release);
    scope.adapter_ = nullptr;
  }
  // Unlocks only after the bindings are restored, or the next caller could save this call's values
  // as its own. Clearing the flag first keeps the destructor from unlocking a second time.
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
  // Outside an EE call that bound a pointer, the runtime's RDRAM is used.
  if (uint8_t* bound = boundRdram()) return bound;
  return runtime_->memory().rdram();
}

// One piece of RDRAM or of the scratchpad; device and unmapped addresses
// are failures, not RDRAM offset 0.
uint8_t* PS2IopHostAdapter::eeRange(uint32_t address, size_t length) const {
  uint8_t* rdram = eeMemory();
  if (rdram == nullptr) return nullptr;
  // Answered before the sum below, which for address 0 and length 0 would wrap to a huge value and
  // be refused.
  if (length == 0) return guestPointer(rdram, address);
  if (length > std::numeric_limits<uint32_t>::max()) return nullptr;
  // Added in 64 bits so that the end can't wrap to low memory: 0xFFFFFFF0 with 16 bytes ends at
  // 0xFFFFFFFF and passes, with 17 it fails.
  if (uint64_t(address) + length - 1 > 0xFFFFFFFFull) return nullptr;
  return guestSpan(rdram, address, static_cast<uint32_t>(length));
}

bool PS2IopHostAdapter::readEeMemory(uint32_t address, void* destination, size_t length) {
  // A null buffer is accepted for an empty transfer, but the address must still resolve for the
  // call to succeed.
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
  // True means only that the address lies outside the scratchpad; one that names no RDRAM also
  // gives true, with offset 0.
  return !scratchpad;
}

uint32_t PS2IopHostAdapter::allocateEeScratch(int32_t kind) {
  return SifScratchSlots::instance().take(eeMemory(), kind);
}

uint32_t PS2IopHostAdapter::allocateEeMemory(uint32_t size, uint32_t alignment) {
  return runtime_->guestMalloc(size, alignment);
}

void PS2IopHostAdapter::freeEeMemory(uint32_t address) { runtime_->guestFree(address); }

// --- IOP memory, through the runtime's facade -------------------------------------

bool PS2IopHostAdapter::readIopMemory(uint32_t address, void* destination, size_t length) {
  // The facade takes 32-bit lengths. Without this check the cast would cut 0x100000004 down to 4
  // and report success for a partial transfer.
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
  // The zero length asks about the address alone, so a true answer says nothing of the bytes after
  // it.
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
    // Any other kind gets the executable's directory rather than an empty path.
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
  // The text need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "%s %.*s\n", prefix, static_cast<int>(text.size()), text.data());
}

// --- sound RPCs ------------------------------------------------------------------

// The voice player takes the server, the function and the send data; the
// sound library's reply data is left to the caller (the receive buffer).
void PS2IopHostAdapter::handleSoundRpc(uint32_t sid, uint32_t rpcNumber, kiln::iop::IopEeRange send,
                                       kiln::iop::IopEeRange) {
  const uint8_t* sendBytes = send.address != 0 ? eeRange(send.address, send.size) : nullptr;
  // Address 0 and a range that does not resolve both arrive as null with size 0, so the player
  // never gets a length without data.
  runtime_->vagPlayer.onSoundRpc(sid, rpcNumber, sendBytes, sendBytes != nullptr ? send.size : 0);
}

std::string PS2IopHostAdapter::resolveHostPath(std::string_view path) {
  // The same confinement as the guest's own file calls: an empty answer fails.
  std::filesystem::path host;
  if (!mapGuestPathToHost(path, guestHostRoots(runtimePaths()), host)) return {};
  return host.string();
}

// --- read-only host files ------------------------------------------------------------

uint64_t PS2IopHostAdapter::openFile(std::string_view hostPath) {
  // A path that resolveHostPath refused arrives empty and becomes handle 0, the failure value.
  if (hostPath.empty()) return 0;
  const std::string path(hostPath);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::error_code error;
  // Taken once at opening; fileSize later reports this stored value, even if the file has changed
  // since.
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    std::fclose(file);
    return 0;
  }
  // Locked only for the table, so reads on other handles don't wait while the host opens a file.
  std::lock_guard<std::mutex> lock(fileMutex_);
  // Skips 0 when the counter wraps, since callers take it for failure.
  if (nextHandle_ == 0) nextHandle_ = 1;
  const uint64_t handle = nextHandle_++;
  files_[handle] = OpenHostFile{file, static_cast<uint64_t>(size)};
  return handle;
}

bool PS2IopHostAdapter::fileSize(uint64_t handle, uint64_t* size) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  const auto it = files_.find(handle);
  if (size != nullptr) *size = it != files_.end() ? it->second.size : 0;
  return it != files_.end();
}

bool PS2IopHostAdapter::readFile(uint64_t handle, uint64_t offset, void* destination, size_t length,
                                 size_t* bytesRead) {
  // Set before any check, so that each early return leaves a count of 0.
  if (bytesRead != nullptr) *bytesRead = 0;
  if (destination == nullptr && length != 0) return false;
  // Held through the seek and the read: both use the stream's one position, and closeFile must not
  // close the stream between them.
  std::lock_guard<std::mutex> lock(fileMutex_);
  const auto it = files_.find(handle);
  if (it == files_.end() || it->second.file == nullptr) return false;
  const int64_t position = static_cast<int64_t>(offset);
  // An offset of 0x8000000000000000 or more turns negative in the cast and is refused.
  if (position < 0) return false;
  std::FILE* file = it->second.file;
  if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) return false;
  if (length == 0) return true;
  const size_t count = std::fread(destination, 1, length, file);
  if (bytesRead != nullptr) *bytesRead = count;
  // A short read at the end of the file is a success: 20 bytes asked at offset 90 of a 100-byte
  // file give a count of 10 and true. The error mark outlasts a seek, so it is cleared, or a later
  // short read would look like a failure.
  if (count < length && std::ferror(file)) {
    std::clearerr(file);
    return false;
  }
  return true;
}

void PS2IopHostAdapter::closeFile(uint64_t handle) {
  std::FILE* file = nullptr;
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    const auto it = files_.find(handle);
    if (it == files_.end()) return;
    file = it->second.file;
    // Once erased, the handle can't be found by a new read, and a running read would still hold
    // the lock, so the stream can be closed after the lock is released. A second close finds
    // nothing and returns.
    files_.erase(it);
  }
  if (file != nullptr) std::fclose(file);
}

size_t PS2IopHostAdapter::openFileCount() const {
  std::lock_guard<std::mutex> lock(fileMutex_);
  return files_.size();
}

// --- the memory card -------------------------------------------------------------------

int32_t PS2IopHostAdapter::memoryCardOp(const kiln::iop::IopMemoryCardRequest& request) {
  return ps2_stubs::memoryCardOp(eeMemory(), request);
}

// --- IOP-to-EE SIF commands --------------------------------------------------------------

void PS2IopHostAdapter::setSchedulerWake(std::function<void()> wake) { schedulerWake_ = std::move(wake); }

void PS2IopHostAdapter::setIopThreadCheck(bool (*onIopThread)()) {
  // Null brings back the default check, so the pointer can be called without a test.
  onIopThread_ = onIopThread != nullptr ? onIopThread : &kiln::iop::IopSystem::onIopThread;
}

bool PS2IopHostAdapter::dispatchSifCommand(uint8_t* rdram, uint32_t commandId, const uint8_t* packet,
                                           size_t length) {
  const auto& dispatch = runtime_->sifLinks().dispatchCommand;
  if (!dispatch || length > kMaxSifCommandBytes) return false;
  return dispatch(rdram, commandId, packet, static_cast<uint32_t>(length));
}

bool PS2IopHostAdapter::sendSifCommand(uint32_t commandId, const void* packet, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(packet);
  // Here the result is the dispatcher's own answer; on the IOP thread, true means only that the
  // command was queued.
  if (!onIopThread_()) return dispatchSifCommand(eeMemory(), commandId, bytes, length);
  // Nothing longer than the EE side accepts is copied into the queue.
  if (bytes == nullptr || length > kMaxSifCommandBytes) return false;
  {
    std::lock_guard<std::mutex> lock(sifQueueMutex_);
    // The bytes are copied, so the sender may reuse its packet as soon as this returns.
    sifQueue_.push_back(QueuedSifCommand{commandId, std::vector<uint8_t>(bytes, bytes + length)});
  }
  // Set after the push. Set earlier, a delivery could clear it, find the queue still empty and
  // leave the command waiting until another one is sent.
  sifCommandsPending_.store(true, std::memory_order_release);
  // Called after the flag is set and with the queue lock released, so a woken scheduler can
  // collect the command at once.
  if (schedulerWake_) schedulerWake_();
  return true;
}

void PS2IopHostAdapter::deliverQueuedSifCommands(uint8_t* rdram) {
  // Cleared before the queue is taken: a command pushed later sets it again for the next delivery.
  // One that slips in between goes out now, and the next delivery may then find an empty queue.
  if (!sifCommandsPending_.exchange(false, std::memory_order_acq_rel)) return;
  std::vector<QueuedSifCommand> queued;
  {
    std::lock_guard<std::mutex> lock(sifQueueMutex_);
    // Swapping keeps the lock short, so the IOP thread can go on queuing while handlers run, and
    // the commands keep their order.
    queued.swap(sifQueue_);
  }
  for (const QueuedSifCommand& command : queued) {
    // The result is dropped, as the sender was already told true; a refused command does not hold
    // up those behind it.
    dispatchSifCommand(rdram, command.commandId, command.packet.data(), command.packet.size());
  }
}
