// The runtime's side of the IOP library's host interface. Around every
// EE-side call into the library that may call back into the EE, the runtime
// binds the adapter to the calling guest context and RDRAM (an
// IopCallScope); the adapter's EE memory slots then work on that RDRAM.
//
// Threads: the library calls the adapter from the game thread and, in
// emulated IOP mode with the IOP thread running, from the IOP thread. The
// call mutex serialises the EE-side entries and their binding; the slots do
// not take it. The file mutex guards the handle table and is never held
// while a file is closed. IOP-to-EE command packets sent on the IOP thread
// are never delivered there: they wait in a queue (queue mutex, then the
// pending flag, then the scheduler's wake-up) until the game thread's
// scheduler pass hands them to the SIF command dispatch.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kiln/iop/iop_host.h"

struct R5900Context;
class PS2Runtime;
class PS2IopHostAdapter;

// One bound call. Ending it restores the binding it replaced and releases
// the call mutex, once; destroying it ends it when that has not happened.
class IopCallScope {
 public:
  IopCallScope(IopCallScope&& other) noexcept;
  IopCallScope& operator=(IopCallScope&&) = delete;
  IopCallScope(const IopCallScope&) = delete;
  ~IopCallScope();

  uint64_t token() const { return token_; }

 private:
  friend class PS2IopHostAdapter;
  IopCallScope() = default;

  std::recursive_mutex* mutex_ = nullptr;
  bool owns_ = false;
  PS2IopHostAdapter* adapter_ = nullptr;
  R5900Context* savedContext_ = nullptr;
  uint8_t* savedRdram_ = nullptr;
  uint64_t savedToken_ = 0;
  uint64_t token_ = 0;
};

class PS2IopHostAdapter final : public kiln::iop::IopHost {
 public:
  // The longest command packet the EE side accepts.
  static constexpr size_t kMaxSifCommandBytes = 112;

  explicit PS2IopHostAdapter(PS2Runtime* runtime);
  // Closes every host file still open.
  ~PS2IopHostAdapter() override;
  PS2IopHostAdapter(const PS2IopHostAdapter&) = delete;
  PS2IopHostAdapter& operator=(const PS2IopHostAdapter&) = delete;

  // Locks the call mutex (recursive: bound calls nest on one thread) until
  // the scope ends, and binds ctx (may be null), rdram and a fresh call
  // token, never 0.
  IopCallScope beginEeCall(R5900Context* ctx, uint8_t* rdram);
  void endEeCall(IopCallScope& scope);

  R5900Context* boundContext() const { return boundContext_.load(std::memory_order_acquire); }
  uint8_t* boundRdram() const { return boundRdram_.load(std::memory_order_acquire); }
  uint64_t boundToken() const { return boundToken_.load(std::memory_order_acquire); }
  std::recursive_mutex& callMutex() { return callMutex_; }
  // The token the next scope takes (a value of 0 is skipped then).
  void setNextCallToken(uint64_t token);

  // Wakes the EE scheduler after a packet was queued on the IOP thread; the
  // kernel installs signalExternalEvent here before the IOP side runs.
  // Empty: the packet waits for the scheduler's next pass.
  void setSchedulerWake(std::function<void()> wake);
  // Which thread is the IOP thread: IopSystem::onIopThread unless a test
  // names another.
  void setIopThreadCheck(bool (*onIopThread)());
  // On the game thread: takes every packet queued from the IOP thread and
  // hands them, in queue order, to the runtime's SIF command dispatch with
  // `rdram`. Results are not kept.
  void deliverQueuedSifCommands(uint8_t* rdram);
  size_t openFileCount() const;

  // kiln::iop::IopHost
  bool readEeMemory(uint32_t address, void* destination, size_t length) override;
  bool writeEeMemory(uint32_t address, const void* source, size_t length) override;
  bool zeroEeMemory(uint32_t address, size_t length) override;
  bool translateEeAddress(uint32_t address, uint32_t* rdramOffset) override;
  bool readIopMemory(uint32_t address, void* destination, size_t length) override;
  bool writeIopMemory(uint32_t address, const void* source, size_t length) override;
  bool zeroIopMemory(uint32_t address, size_t length) override;
  bool translateIopAddress(uint32_t address, uint32_t* physicalAddress) override;
  uint32_t allocateEeScratch(int32_t kind) override;
  uint32_t allocateEeMemory(uint32_t size, uint32_t alignment) override;
  void freeEeMemory(uint32_t address) override;
  void handleSoundRpc(uint32_t sid, uint32_t rpcNumber, kiln::iop::IopEeRange send,
                      kiln::iop::IopEeRange receive) override;
  std::string hostPath(int32_t kind) override;
  std::string resolveHostPath(std::string_view guestPath) override;
  uint64_t openFile(std::string_view hostPath) override;
  bool fileSize(uint64_t handle, uint64_t* size) override;
  bool readFile(uint64_t handle, uint64_t offset, void* destination, size_t length, size_t* bytesRead) override;
  void closeFile(uint64_t handle) override;
  int32_t memoryCardOp(const kiln::iop::IopMemoryCardRequest& request) override;
  bool hasEeFunction(uint32_t address) override;
  bool callEeFunction(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t t0,
                      int32_t* result) override;
  bool sendSifCommand(uint32_t commandId, const void* packet, size_t length) override;
  void log(int32_t level, std::string_view text) override;

 private:
  struct OpenHostFile {
    std::FILE* file = nullptr;
    uint64_t size = 0;
  };
  struct QueuedSifCommand {
    uint32_t commandId = 0;
    std::vector<uint8_t> packet;
  };

  // The bound RDRAM, else the runtime's.
  uint8_t* eeMemory() const;
  uint8_t* eeRange(uint32_t address, size_t length) const;
  bool dispatchSifCommand(uint8_t* rdram, uint32_t commandId, const uint8_t* packet, size_t length);

  PS2Runtime* runtime_;
  std::recursive_mutex callMutex_;
  // Written under the call mutex; the IOP thread reads them without it.
  std::atomic<R5900Context*> boundContext_{nullptr};
  std::atomic<uint8_t*> boundRdram_{nullptr};
  std::atomic<uint64_t> boundToken_{0};
  uint64_t nextCallToken_ = 1;  // under the call mutex

  mutable std::mutex fileMutex_;
  std::unordered_map<uint64_t, OpenHostFile> files_;
  uint64_t nextHandle_ = 1;  // under the file mutex

  std::atomic<bool> sifCommandsPending_{false};
  std::mutex sifQueueMutex_;
  std::vector<QueuedSifCommand> sifQueue_;
  std::function<void()> schedulerWake_;
  bool (*onIopThread_)();
};
