// The EE side's record of SIF remote procedure calls: the client bindings,
// the EE-registered servers, the queue list, the client id counter, the
// scratch counters (shared with the IOP host adapter) and the ring of the
// last 256 RPC events. One process-wide record; the first SifInitRpc resets
// it, and nothing else does (tests use restart()).
//
// Two mutexes: the state mutex (plain) guards every field below and the
// ring; it is never held while guest code runs or the IOP library is called.
// The call mutex (recursive) is held by SifCallRpc for the whole of one call,
// up to its return or up to the transfer into a pushed guest call, and never
// during completions that run later. Lock order: call mutex, state mutex.
// Everything runs on the game thread; the debugger copies under the state
// mutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sif_scratch_slots.h"

namespace ps2_syscalls {

struct SifRpcBinding {
  bool busy = false;     // a call on this client has not finished
  uint32_t lastRpc = 0;  // RPC number of the last call
  uint32_t sid = 0;      // the SID given at bind
};

struct SifRpcServerEntry {
  uint32_t sid = 0;
  uint32_t server = 0;  // EE address of the server record
};

// Bits of SifRpcEvent::flags.
enum SifRpcEventFlags : uint32_t {
  kRpcEventNoWait = 0x001,
  kRpcEventReplyHandled = 0x002,
  kRpcEventEndTaken = 0x004,
  kRpcEventNotAddressable = 0x008,
  kRpcEventGuestCall = 0x010,
  kRpcEventUnhandled = 0x040,
  kRpcEventFilledFromSend = 0x080,
  kRpcEventZeroed = 0x100,
};

// One step of the RPC protocol. sequence 0 marks an empty slot.
struct SifRpcEvent {
  static constexpr uint32_t kCaptureBytes = 16;

  uint64_t sequence = 0;
  const char* name = "";  // "InitRpc", "BindRpc", "RegisterRpc" or "CallRpc"
  uint32_t pc = 0;
  uint32_t ra = 0;
  int32_t threadId = 0;
  uint32_t sid = 0;
  uint32_t rpcNumber = 0;
  uint32_t client = 0;
  uint32_t server = 0;
  uint32_t sendAddress = 0;
  uint32_t sendSize = 0;
  uint32_t recvAddress = 0;
  uint32_t recvSize = 0;
  uint32_t resultAddress = 0;
  uint32_t mode = 0;
  uint32_t endFunction = 0;
  uint32_t endParam = 0;
  uint32_t semaphore = 0;
  uint32_t flags = 0;
  uint32_t sendCaptured = 0;
  uint32_t recvCaptured = 0;
  uint8_t sendBytes[kCaptureBytes] = {};
  uint8_t recvBytes[kCaptureBytes] = {};
  int32_t result = 0;
};

class SifRpcState {
 public:
  static constexpr size_t kRingSize = 256;

  static SifRpcState& instance();
  explicit SifRpcState(SifScratchSlots& scratch = SifScratchSlots::instance());

  std::mutex& mutex() { return mutex_; }
  std::recursive_mutex& callMutex() { return callMutex_; }
  SifScratchSlots& scratch() { return *scratch_; }

  // Guarded by mutex().
  bool initialized = false;
  std::unordered_map<uint32_t, SifRpcServerEntry> servers;  // by SID
  std::unordered_map<uint32_t, SifRpcBinding> clients;      // by client record address
  uint32_t nextId = 1;
  uint32_t activeQueue = 0;  // first queue record of the queue list, 0 = empty

  // The first initialisation: maps emptied, nextId 1, the scratch counters,
  // activeQueue and the ring back to their start. `initialized` is the
  // caller's. The caller holds mutex().
  void resetLocked();

  // appendRpcTrace: takes mutex(), gives the event the next sequence number
  // and stores it in slot (sequence mod 256).
  void appendEvent(SifRpcEvent event);
  // Copies under mutex(); the newest event is the one whose sequence is
  // eventSequence().
  std::array<SifRpcEvent, kRingSize> ring() const;
  uint64_t eventSequence() const;

  // Back to the state the process starts in, `initialized` cleared too.
  void restart();

 private:
  mutable std::mutex mutex_;
  std::recursive_mutex callMutex_;
  SifScratchSlots* scratch_;
  std::array<SifRpcEvent, kRingSize> ring_{};
  uint64_t sequence_ = 0;
};

// The process record's appendEvent.
void appendRpcTrace(const SifRpcEvent& event);

// A call refused because its guest record is not addressable: the event is
// traced with kRpcEventNotAddressable added to its flags and result -1.
// Returns the result to give the guest (-1).
int32_t traceUnaddressableRecord(SifRpcEvent& event);

}  // namespace ps2_syscalls
