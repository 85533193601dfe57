/*
 * Keeps the RPC layer's shared bindings, queue head and event ring behind one mutex. Handlers
 * append events through appendRpcTrace, which must be called without that mutex held.
 */
#include "sif_rpc_state.h"

namespace ps2_syscalls {

SifRpcState& SifRpcState::instance() {
  static SifRpcState state;
  return state;
}

SifRpcState::SifRpcState(SifScratchSlots& scratch) : scratch_(&scratch) {}

// The caller holds the mutex, as restart does; locking here again would deadlock.
void SifRpcState::resetLocked() {
  servers.clear();
  clients.clear();
  nextId = 1;
  activeQueue = 0;
  scratch_->reset();
  ring_.fill(SifRpcEvent{});
  sequence_ = 0;
}

void SifRpcState::appendEvent(SifRpcEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  event.sequence = ++sequence_;
  // Numbering starts at 1, and once the ring is full each event overwrites the oldest.
  ring_[event.sequence % kRingSize] = event;
}

std::array<SifRpcEvent, SifRpcState::kRingSize> SifRpcState::ring() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_;
}

uint64_t SifRpcState::eventSequence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sequence_;
}

void SifRpcState::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  resetLocked();
  initialized = false;
}

void appendRpcTrace(const SifRpcEvent& event) { SifRpcState::instance().appendEvent(event); }

int32_t traceUnaddressableRecord(SifRpcEvent& event) {
  event.flags |= kRpcEventNotAddressable;
  event.result = -1;
  appendRpcTrace(event);
  return event.result;
}

}  // namespace ps2_syscalls
